#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dots::fuzz {

void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

void create_memory_file(MemoryFile& file, const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("dots-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            std::perror("write to memory file");
            std::abort();
        }
        done += static_cast<std::size_t>(put);
    }
    file.fd = fd;
    std::snprintf(file.path, sizeof file.path, "/proc/self/fd/%d", fd);
}

std::vector<std::uint8_t> read_memory_file(const MemoryFile& file) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        std::perror("fstat of memory file");
        std::abort();
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(file.fd, bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            std::perror("read of memory file");
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

void close_memory_file(MemoryFile& file) {
    if (file.fd >= 0) {
        ::close(file.fd);
        file.fd = -1;
    }
}

FUZZ_NO_COVERAGE void input_bytes(const std::uint8_t* data, std::size_t size,
                                   std::uint64_t offset, std::size_t count, std::uint8_t missing,
                                   bool invert, std::uint8_t* to) {
    const std::uint8_t mask = invert ? 0xFF : 0x00;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t index = offset + i;
        to[i] = static_cast<std::uint8_t>((index < size ? data[index] : missing) ^ mask);
    }
}

ConversionResult convert_in_memory(const std::uint8_t* data, std::size_t size,
                                   const ToolProfile& profile) {
    ConversionResult result;
    MemoryFile input_file;
    create_memory_file(input_file, data, size);

    // The streams hold 128 KiB buffers each: on the heap, fresh for every run.
    const auto in = std::make_unique<InputStream>();
    FUZZ_CHECK(open_input(*in, input_file.path));

    PreparedRun run;
    result.prepared = prepare_rows(*in, profile, run);
    if (result.prepared == Prepared::ready) {
        // Cut the row count so that the loop moves at most kRowWorkLimit
        // bytes; the output header still describes the picture of the input
        // header, and the rows written are the last `row_count` ones stored.
        RowGeometry& g = run.facts.geometry;
        result.header_rows = g.row_count;
        const std::size_t row_work =
            std::max<std::size_t>({g.source_stride, g.invert_length, g.output_length});
        if (row_work > 0 && g.row_count > 0 &&
            static_cast<std::size_t>(g.row_count) > kRowWorkLimit / row_work) {
            g.row_count = static_cast<std::int32_t>(kRowWorkLimit / row_work);
        }

        MemoryFile output_file;
        create_memory_file(output_file, nullptr, 0);
        const auto out = std::make_unique<OutputStream>();
        FUZZ_CHECK(open_output(*out, output_file.path));
        FUZZ_CHECK(truncate_output(*out));
        const bool converted = write_converted(*in, *out, profile, run);
        run.row.reset();
        const bool closed = close_output(*out);
        result.written = converted && closed;
        result.facts = run.facts;
        result.output = read_memory_file(output_file);
        close_memory_file(output_file);
    }
    close_input(*in);
    close_memory_file(input_file);
    return result;
}

}  // namespace dots::fuzz
