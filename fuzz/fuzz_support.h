// What the fuzz targets share: a check that holds in every build, and whole
// conversions through dots::convert() itself, on real files in a scratch
// folder of the process, so that a fuzz run goes through exactly the
// sequence the programs run: names, opening, header check, row buffer, the
// temporary output beside the final one, the row loop and the rename.
//
// Only the C++ standard library is used here, so that the targets build
// wherever the core does (Linux, macOS and the BSDs, Windows with mingw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter_frame.h"

namespace dots::fuzz {

// Reports the broken condition on standard error and aborts, so that
// libFuzzer keeps the input and a replay fails. Unlike assert(), it is never
// compiled out. The scratch folder is removed first.
[[noreturn]] void check_failed(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition)           \
    ((condition) ? static_cast<void>(0) \
                 : ::dots::fuzz::check_failed(#condition, __FILE__, __LINE__))

// Bytes that one run may move in its row loop. convert() writes whole
// outputs, and a header can ask for up to 9999 rows of up to 32767 bytes,
// some 327 MB: an accepted input whose rows would move more than this
// (max(source stride, output length) times the rows, as the profile's header
// check gives them) is not converted at all; only its header check is
// exercised. Below the limit an output still fills the output stream's
// buffer twice, without any one run taking long.
inline constexpr std::uint64_t kRowWorkLimit = std::uint64_t{256} * 1024;

// The bytes an accepted header's row loop reads or writes, whichever is more.
std::uint64_t row_work(const RowGeometry& geometry);

struct ConversionRun {
    // The profile's header check on the input's first input_header_length
    // bytes, zeros where the input is shorter, as the frame hands them over.
    Refusal check_refusal = Refusal::none;
    HeaderFacts facts;  // what that check learned, for an accepted header
    // Whether convert() ran: false only for an accepted header over
    // kRowWorkLimit.
    bool converted = false;
    Outcome outcome;                   // what convert() gave back
    std::optional<std::string> name;   // a copy of outcome.name, if it had one
    std::string input_path;            // the argument convert() was given
    std::vector<std::uint8_t> output;  // the output file, when the run made one
};

// The scratch folder lies in the system's temporary folder (TMPDIR on POSIX
// systems): most of a small run's time goes to creating and removing its
// files, so a temporary folder on a file system in memory speeds fuzzing up.
//
// Writes `data` into the scratch folder as "in" plus the profile's default
// input extension and runs convert(2, {"fuzz", path}, profile) on it. Checks
// that the output file exists exactly when the run succeeded, that the input
// file still holds `data`, and that the folder holds nothing else (no
// temporary file left behind); both files are then removed again.
ConversionRun convert_file(const std::uint8_t* data, std::size_t size, const ToolProfile& profile);

// A file of the scratch folder: `data` written as `leaf`, its path given;
// and read back and removed, the folder then checked to hold nothing else.
std::string put_scratch_file(const char* leaf, const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> take_scratch_file(const char* leaf);
void remove_scratch_file(const char* leaf);
void check_scratch_folder_empty();

// The outcome that the header check's verdict calls for: a refused header is
// Failure::refused for exactly that refusal, with the input path as the
// message's name, and no output; an accepted one converts.
void check_outcome(const ConversionRun& run);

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

// The headers that the programs write, built here byte by byte from their
// fields, apart from the core's header writers, so that a wrong field in
// those is caught rather than repeated. Widths and heights of 0 or more.
std::uint32_t expected_bmp_stride(std::int32_t width);  // BID row rounded up to 4 bytes
std::vector<std::uint8_t> expected_bmp_header(std::int32_t width, std::int32_t height);
std::vector<std::uint8_t> expected_bid_header(std::int32_t width, std::int32_t height);

}  // namespace dots::fuzz
