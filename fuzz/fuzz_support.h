// What the fuzz targets share: a check that holds in every build, files in
// memory that the core opens by name, and one whole conversion run in-process
// the way run_conversion() runs it, but without ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter_frame.h"

namespace dots::fuzz {

// Reports the broken condition on standard error and aborts, so that
// libFuzzer keeps the input and a replay fails. Unlike assert(), it is never
// compiled out.
[[noreturn]] void check_failed(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::dots::fuzz::check_failed(#condition, __FILE__, __LINE__))

// An anonymous file in memory, reachable by a path (/proc/self/fd/N) so that
// open_input() and open_output() see it as an ordinary regular file.
struct MemoryFile {
    int fd = -1;
    char path[32] = {};
};

// Creates the file with the given content; aborts when the system refuses,
// since a fuzz run cannot go on without it.
void create_memory_file(MemoryFile& file, const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> read_memory_file(const MemoryFile& file);
void close_memory_file(MemoryFile& file);

// Bytes that one run may read, invert and write in its row loop. A header can
// ask for up to 9999 rows of up to 32767 bytes, some 327 MB; a run whose rows
// would move more than this has its row count cut so that it still passes
// through the whole loop, and its output still fills the output stream's
// buffer twice, without any one run taking long.
inline constexpr std::size_t kRowWorkLimit = std::size_t{256} * 1024;

struct ConversionResult {
    Prepared prepared = Prepared::rejected;
    HeaderFacts facts;              // the geometry the rows were moved with
    std::int32_t header_rows = 0;   // the row count the header asked for
    bool written = false;           // write_converted() and close_output() succeeded
    std::vector<std::uint8_t> output;
};

// Converts `data` as an input file with the profile's header check and row
// geometry, into a fresh file in memory.
ConversionResult convert_in_memory(const std::uint8_t* data, std::size_t size,
                                   const ToolProfile& profile);

// Loops of the checks that run over every byte of a row teach the fuzzer
// nothing and would take most of its time: they are kept out of the coverage
// instrumentation.
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

// Bytes [offset, offset + count) of the input as the row loop sees them,
// each inverted; bytes beyond the end of the file are the profile's missing
// byte. With `invert` false, the bytes as they are.
void input_bytes(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                 std::size_t count, std::uint8_t missing, bool invert, std::uint8_t* to);

}  // namespace dots::fuzz
