/*
 * Runs a whole conversion on real files in a per-process scratch folder and builds, apart from the
 * converter, the bytes its output is compared with. A conversion first checks the header in
 * memory, then writes the input, calls convert(), collects and removes the output, and ends with
 * the folder empty, because the next run uses the same file names. The folder is created on first
 * use, and a global pointer to its path lets a failed check delete it before aborting. Trouble
 * with the file system aborts too, so callers get no error to handle.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <system_error>

namespace dots::fuzz {

namespace {

namespace fs = std::filesystem;

// Set while the scratch folder exists, so that a failed check can remove it.
const fs::path* g_scratch = nullptr;

[[noreturn]] void give_up(const char* what, const fs::path& path) {
    std::fprintf(stderr, "fuzz support: %s: %s\n", what, path.string().c_str());
    std::abort();
}

// A folder of this process's own under the system's temporary folder, made
// on first use and removed, with whatever it holds, when the process exits.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) {
            give_up("no temporary folder", base);
        }
        std::random_device random;
        constexpr int kAttempts = 100;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            // Each random() value fills eight hex digits, so a name takes 10 + 16 characters plus
            // the terminator, 27 of the 40 bytes.
            char leaf[40];
            std::snprintf(leaf, sizeof leaf, "dots-fuzz-%08x%08x", random(), random());
            path_ = base / leaf;
            // False without an error when the name is taken: another try.
            if (fs::create_directory(path_, error)) {
                // Points into this object, which works because the object is never copied and the
                // destructor clears the pointer. It is set only once the folder exists.
                g_scratch = &path_;
                return;
            }
            if (error) {
                give_up("cannot create the scratch folder", path_);
            }
        }
        give_up("no free scratch folder name", base);
    }
    // The pointer is cleared first so that nothing uses a path about to be destroyed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~ScratchFolder() {
        g_scratch = nullptr;
        std::error_code error;
        fs::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The function-local static creates the folder on the first call and removes it at normal exit.
// abort() skips that destructor, which is why check_failed() removes the folder itself.
const fs::path& scratch_folder() {
    static const ScratchFolder folder;
    return folder.path();
}

void write_whole_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered bytes, so the stream is tested afterwards; a test before it
    // could miss a write that fails only at the flush.
    file.close();
    if (!file) {
        give_up("cannot write", path);
    }
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t length = fs::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    // Must come before `length` is used: on failure file_size() returns the largest uintmax_t
    // value, which would become the vector's size.
    if (error || !file) {
        give_up("cannot open", path);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Exactly `length` bytes, then the end of the file.
    if (static_cast<std::size_t>(file.gcount()) != bytes.size() || file.peek() != EOF) {
        give_up("cannot read", path);
    }
    return bytes;
}

// A missing file is an ordinary false here, not an error; only a failed lookup aborts.
bool file_exists(const fs::path& path) {
    std::error_code error;
    const bool found = fs::exists(path, error);
    if (error) {
        give_up("cannot look for", path);
    }
    return found;
}

void remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        give_up("cannot remove", path);
    }
}

// Whether the folder is empty; names what it holds otherwise.
bool holds_nothing(const fs::path& folder) {
    std::error_code error;
    bool empty = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::fprintf(stderr, "fuzz support: left behind: %s\n", entry.path().string().c_str());
        empty = false;
    }
    // A folder that cannot be opened yields an end iterator, so the loop sees no entries. Without
    // this test it would pass as empty.
    if (error) {
        give_up("cannot list", folder);
    }
    return empty;
}

}  // namespace

void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    if (g_scratch != nullptr) {
        std::error_code error;
        fs::remove_all(*g_scratch, error);
    }
    std::abort();
}

std::uint64_t row_work(const RowGeometry& g) {
    const std::uint64_t row = std::max(g.source_stride, g.output_length);
    // A negative row count is raised to 0 before the cast, since -1 would turn into a huge
    // unsigned number. With a stride of 10, an output length of 12 and 100 rows the result is 12 *
    // 100 = 1200.
    return row * static_cast<std::uint64_t>(std::max(g.row_count, std::int32_t{0}));
}

ConversionRun convert_file(const std::uint8_t* data, std::size_t size, const ToolProfile& profile) {
    ConversionRun run;

    run.check_refusal = check_input_header(std::span(data, size), profile, run.facts);
    // The geometry is consulted only for an accepted header. Refused input goes on to convert(),
    // so that check_outcome() can compare its refusal with this one. Exactly 262144 bytes of work
    // still converts.
    if (run.check_refusal == Refusal::none && row_work(run.facts.geometry) > kRowWorkLimit) {
        return run;
    }

    const fs::path& folder = scratch_folder();
    const fs::path input = folder / (std::string("in") + profile.default_input_extension);
    const fs::path output = folder / (std::string("in") + profile.output_extension);
    write_whole_file(input, data, size);
    run.input_path = input.string();

    const char* const argv[] = {"fuzz", run.input_path.c_str(), nullptr};
    run.outcome = convert(2, argv, profile);
    run.converted = true;
    // The copy owns its characters, so the name can be compared after `run` is returned, whatever
    // storage the pointer referred to.
    if (run.outcome.name != nullptr) {
        run.name = run.outcome.name;
    }

    const bool made = file_exists(output);
    // Works both ways: a success without an output file fails, and so does a failure that leaves
    // one.
    FUZZ_CHECK(made == (run.outcome.failure == Failure::none));
    if (made) {
        run.output = read_whole_file(output);
        remove_file(output);
    }
    const std::vector<std::uint8_t> input_after = read_whole_file(input);
    // The size comparison comes first and short-circuits, which keeps std::equal from reading
    // beyond `data`.
    FUZZ_CHECK(input_after.size() == size &&
               std::equal(input_after.begin(), input_after.end(), data));
    remove_file(input);
    // Both known files are gone by now, so whatever is still listed was left by the run.
    FUZZ_CHECK(holds_nothing(folder));
    return run;
}

std::string put_scratch_file(const char* leaf, const std::uint8_t* data, std::size_t size) {
    const fs::path path = scratch_folder() / leaf;
    write_whole_file(path, data, size);
    return path.string();
}

std::vector<std::uint8_t> take_scratch_file(const char* leaf) {
    const fs::path path = scratch_folder() / leaf;
    std::vector<std::uint8_t> bytes = read_whole_file(path);
    remove_file(path);
    return bytes;
}

void remove_scratch_file(const char* leaf) {
    remove_file(scratch_folder() / leaf);
}

// Call it only after the files put in the folder have been taken or removed, as any remaining
// entry fails the check.
void check_scratch_folder_empty() {
    FUZZ_CHECK(holds_nothing(scratch_folder()));
}

void check_outcome(const ConversionRun& run) {
    // An accepted header over the work limit has no outcome to judge, so callers test `converted`
    // before calling.
    FUZZ_CHECK(run.converted);
    if (run.check_refusal != Refusal::none) {
        FUZZ_CHECK(run.outcome.failure == Failure::refused);
        FUZZ_CHECK(run.outcome.refusal == run.check_refusal);
        FUZZ_CHECK(run.name.has_value() && *run.name == run.input_path);
        FUZZ_CHECK(run.output.empty());
    } else {
        FUZZ_CHECK(run.outcome.failure == Failure::none);
        FUZZ_CHECK(run.outcome.refusal == Refusal::none);
    }
}

FUZZ_NO_COVERAGE void input_bytes(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                                  std::size_t count, std::uint8_t missing, bool invert,
                                  std::uint8_t* to) {
    // XOR with 0xFF flips every bit (0xA5 becomes 0x5A) and XOR with 0 changes none. The missing
    // byte passes through the same mask, so a missing 0xFF comes out as 0x00 when inverting.
    const std::uint8_t mask = invert ? 0xFF : 0x00;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t index = offset + i;
        to[i] = static_cast<std::uint8_t>((index < size ? data[index] : missing) ^ mask);
    }
}

std::uint32_t expected_bmp_stride(std::int32_t width) {
    const auto bits = static_cast<std::uint32_t>(width);
    // Rounds up to whole 32-bit groups of four bytes each: width 32 gives 4, width 33 gives 64 /
    // 32 * 4 = 8, and width 0 gives 0.
    return (bits + 31) / 32 * 4;
}

// The order of the calls is the file layout: 14 bytes of file header, 40 of info header and 8 of
// palette make the 62 used below. Width 33 and height 2 give an image size of 8 * 2 = 16 and a
// file size of 78.
std::vector<std::uint8_t> expected_bmp_header(std::int32_t width, std::int32_t height) {
    const std::uint32_t image_size =
        expected_bmp_stride(width) * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> h;
    // Low byte first, whatever the host's byte order: 0x0102 is stored as 02 01. put32 sends its
    // low half first for the same reason.
    const auto put16 = [&](std::uint32_t v) {
        h.push_back(static_cast<std::uint8_t>(v));
        h.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFFu);
        put16(v >> 16);
    };
    h.push_back('B');
    h.push_back('M');
    put32(62 + image_size);                     // bfSize
    put32(0);                                   // bfReserved1, bfReserved2
    put32(62);                                  // bfOffBits
    put32(40);                                  // biSize
    put32(static_cast<std::uint32_t>(width));   // biWidth
    put32(static_cast<std::uint32_t>(height));  // biHeight
    put16(1);                                   // biPlanes
    put16(1);                                   // biBitCount
    put32(0);                                   // biCompression
    put32(image_size);                          // biSizeImage
    put32(0);                                   // biXPelsPerMeter
    put32(0);                                   // biYPelsPerMeter
    put32(2);                                   // biClrUsed
    put32(2);                                   // biClrImportant
    put32(0x00000000u);                         // palette[0], black
    put32(0x00FFFFFFu);                         // palette[1], white
    return h;
}

std::vector<std::uint8_t> expected_bid_header(std::int32_t width, std::int32_t height) {
    // Each number right-aligned in four columns, then the signature and the
    // end-of-file mark.
    const auto columns = [](std::int32_t value) {
        const std::string digits = std::to_string(value);
        // The size test guards an unsigned subtraction that would wrap for five digits or more;
        // such numbers are kept whole and lengthen the header.
        return std::string(digits.size() < 4 ? 4 - digits.size() : 0, ' ') + digits;
    };
    // For 640 by 200 the text starts " 640x 200". Numbers of up to four digits give 9 characters,
    // and the fixed tail adds 23, 32 bytes in all.
    const std::string text =
        columns(width) + "x" + columns(height) + " Bit Image Data     \r\n\x1a";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace dots::fuzz
