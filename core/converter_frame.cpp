#include "converter_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace dots {

namespace {

bool fits_buffer(const RowGeometry& g) {
    return g.source_stride <= g.buffer_size && g.invert_length <= g.buffer_size &&
           g.output_length <= g.buffer_size;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Removes the output after a failed write, but only when the name still is
// the file that was written: a name that links elsewhere (to a device, or to
// a file the user keeps) is left alone.
void remove_written_output(const char* name, const FileIdentity& written) {
    struct stat st;
    if (written.regular && ::lstat(name, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == written.device && st.st_ino == written.inode) {
        ::unlink(name);
    }
}

struct NameParts {
    bool terminated = false;     // a zero lies inside the buffer
    std::size_t length = 0;      // bytes before the zero
    std::size_t first_dot = 0;   // offset of the first '.', or length if none
};

NameParts split_name(const NameBuffer& name) {
    NameParts parts;
    const void* end = std::memchr(name.data(), '\0', name.size());
    if (end == nullptr) {
        return parts;
    }
    parts.terminated = true;
    parts.length = static_cast<std::size_t>(static_cast<const char*>(end) - name.data());
    const void* dot = std::memchr(name.data(), '.', parts.length);
    parts.first_dot = dot == nullptr
                          ? parts.length
                          : static_cast<std::size_t>(static_cast<const char*>(dot) - name.data());
    return parts;
}

// Writes the extension and the terminating zero at offset `at`, if they fit.
bool put_extension(NameBuffer& name, std::size_t at, const char* extension) {
    const std::size_t extension_length = std::strlen(extension);
    if (at + extension_length + 1 > name.size()) {
        return false;
    }
    std::memcpy(name.data() + at, extension, extension_length + 1);
    return true;
}

[[noreturn]] void fail_write(OutputStream& out, const char* name, const FileIdentity& written,
                             InputStream& in) {
    discard_output(out);
    remove_written_output(name, written);
    report_failure(kCannotWriteText, name, &in);
}

}  // namespace

bool load_argument(NameBuffer& name, const char* argument) {
    const std::size_t length = std::strlen(argument);
    if (length > kLongestArgument) {
        return false;
    }
    std::memcpy(name.data(), argument, length + 1);
    return true;
}

bool complete_input_name(NameBuffer& name, const char* extension) {
    const NameParts parts = split_name(name);
    if (!parts.terminated) {
        return false;
    }
    return parts.first_dot < parts.length || put_extension(name, parts.length, extension);
}

bool derive_output_name(NameBuffer& name, const char* extension) {
    const NameParts parts = split_name(name);
    if (!parts.terminated || parts.first_dot == parts.length) {
        return false;
    }
    return put_extension(name, parts.first_dot, extension);
}

void report_failure(const char* text, const char* name, InputStream* input) {
    // The name is data, never part of a format: the text is split at its
    // "%s" and printed in one call, so the message leaves in one piece.
    const char* slot = name != nullptr ? std::strstr(text, "%s") : nullptr;
    if (slot != nullptr) {
        std::fprintf(stderr, "%.*s%s%s", static_cast<int>(slot - text), text, name, slot + 2);
    } else {
        std::fputs(text, stderr);
    }
    if (input != nullptr) {
        close_input(*input);
    }
    std::exit(EXIT_FAILURE);
}

void invert_bytes(std::uint8_t* bytes, std::size_t count) {
    // Blocks of a fixed length first: a loop with a constant trip count is
    // vectorised at -O2 as well as at -O3, where a loop over `count` bytes
    // is left byte by byte at -O2. The rest of the row goes byte by byte.
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; count - i >= kBlock; i += kBlock) {
        std::uint8_t* block = bytes + i;
        for (std::size_t j = 0; j < kBlock; ++j) {
            block[j] = static_cast<std::uint8_t>(~block[j]);
        }
    }
    for (; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    }
}

Prepared prepare_rows(InputStream& in, const ToolProfile& profile, PreparedRun& run) {
    std::array<std::uint8_t, kLongestInputHeader> header{};
    const std::size_t length = std::min(profile.input_header_length, header.size());
    const std::size_t got = read_bytes(in, header.data(), length);
    // A short header leaves the position short of its end; the rows are
    // located from where the header ends, not from where the file did.
    seek_relative(in, static_cast<std::int64_t>(length - got));

    run.facts = HeaderFacts{};
    if (!profile.check_header(header.data(), run.facts) || !fits_buffer(run.facts.geometry)) {
        return Prepared::rejected;
    }
    run.row.reset(new (std::nothrow) std::uint8_t[run.facts.geometry.buffer_size]());
    return run.row ? Prepared::ready : Prepared::no_memory;
}

bool write_converted(InputStream& in, OutputStream& out, const ToolProfile& profile,
                     PreparedRun& run) {
    if (!profile.write_output_header(out, run.facts)) {
        return false;
    }
    return transfer_rows_reversed(in, out, run.row.get(), run.facts.geometry,
                                  profile.missing_input_byte) &&
           !out.failed;
}

bool transfer_rows_reversed(InputStream& in, OutputStream& out, std::uint8_t* buffer,
                            const RowGeometry& geometry, std::uint8_t missing_byte) {
    if (!fits_buffer(geometry)) {
        return false;
    }
    const auto stride = static_cast<std::int64_t>(geometry.source_stride);
    const std::int64_t rows = geometry.row_count;
    // To the start of the last stored row, the first to be written. With no
    // rows this lands one stride before the first row and nothing is read.
    seek_relative(in, static_cast<std::int64_t>(geometry.rows_gap) + (rows - 1) * stride);

    for (std::int64_t row = 0; row < rows; ++row) {
        const std::size_t got = read_bytes(in, buffer, geometry.source_stride);
        if (got < geometry.source_stride) {
            std::memset(buffer + got, missing_byte, geometry.source_stride - got);
        }
        invert_bytes(buffer, geometry.invert_length);
        write_bytes(out, buffer, geometry.output_length);
        if (out.failed) {
            return false;
        }
        // Back over what this read delivered and one more row: the start of
        // the row above, even when the read came back short.
        seek_relative(in, -(static_cast<std::int64_t>(got) + stride));
    }
    return true;
}

void run_conversion(int argc, const char* const* argv, const ToolProfile& profile) {
    if (argc != 2) {
        report_failure(profile.usage_text, nullptr, nullptr);
    }
    NameBuffer name;
    if (!load_argument(name, argv[1]) ||
        !complete_input_name(name, profile.default_input_extension)) {
        report_failure(kNotFoundText, argv[1], nullptr);
    }

    InputStream in;
    if (!open_input(in, name.data())) {
        report_failure(kNotFoundText, name.data(), nullptr);
    }
    PreparedRun run;
    switch (prepare_rows(in, profile, run)) {
        case Prepared::ready:
            break;
        case Prepared::rejected:
            report_failure(profile.rejection_text, name.data(), &in);
        case Prepared::no_memory:
            report_failure(kNoMemoryText, nullptr, &in);
    }

    // A completed name always has a dot and room for the extension.
    derive_output_name(name, profile.output_extension);

    // The output is opened without truncation first: if it is the input
    // itself (same name, a link, a case-insensitive file system), cutting it
    // would destroy the picture before it is read.
    OutputStream out;
    FileIdentity input_id;
    FileIdentity output_id;
    if (!open_output(out, name.data())) {
        report_failure(kCannotCreateText, name.data(), &in);
    }
    if (!identify(in.fd, input_id) || !identify(out.fd, output_id) ||
        same_file(input_id, output_id) || !truncate_output(out)) {
        discard_output(out);
        report_failure(kCannotCreateText, name.data(), &in);
    }

    if (!write_converted(in, out, profile, run)) {
        fail_write(out, name.data(), output_id, in);
    }
    run.row.reset();
    if (!close_output(out)) {
        fail_write(out, name.data(), output_id, in);
    }
    close_input(in);
    std::exit(EXIT_SUCCESS);
}

}  // namespace dots
