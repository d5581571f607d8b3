// The run that the netpbm-style filters follow: the picture comes from the
// file named on the command line or, without a name or with "-", from
// standard input, and goes to standard output. Both are read and written
// once, forwards, one row at a time, so pipes work and memory stays the same
// whatever the size of the picture.
//
// A program gives run_filter() its FilterProfile: the usage text, how its
// input header is read and its output header written, and what its refusals
// say. The rows are the frame's: a raw row is the same bytes in both
// formats (a BID row is a raw PBM row), a plain PBM row is decoded into one.
// filter() is the whole run without its ending, for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter_frame.h"
#include "file_stream.h"
#include "pbm_format.h"
#include "refusal.h"

namespace dots {

// The longest row: 9999 pixels, the widest picture a BID header holds.
inline constexpr std::size_t kLongestFilterRow = (kBidMaxDimension + 7) / 8;

// What a header reader learns from an accepted input header.
struct FilterFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PbmCoding coding = PbmCoding::raw;  // how the input's rows are coded
};

// Reads the input header from the current position, leaving the stream at
// the first row; Refusal::none to accept. A read failure is in.failed.
using FilterHeaderReader = Refusal (*)(InputStream& in, FilterFacts& facts);
// Writes the output header; the row bytes follow it.
using FilterHeaderWriter = void (*)(OutputStream& out, const FilterFacts& facts);

struct FilterProfile {
    const char* usage_text;
    FilterHeaderReader read_header;
    FilterHeaderWriter write_header;
    // The message of a refusal, with "%s" for the input name.
    const char* (*refusal_text)(Refusal refusal);
    // Bits beyond the width are cleared in each row written.
    bool clear_padding;
};

// How the two standard streams are named in messages.
inline constexpr char kStandardInputName[] = "(standard input)";
inline constexpr char kStandardOutputName[] = "(standard output)";

// Rows that the input does not hold (a truncated file, a pipe that ends
// early) are white. A plain PBM raster that holds anything but '0', '1' and
// whitespace is refused (Failure::refused, Refusal::not_pbm) once the rows
// before it are written.
[[nodiscard]] Outcome filter(int argc, const char* const* argv, const FilterProfile& profile);

// The message of an outcome, with "%s" where the name goes; null for none.
[[nodiscard]] const char* filter_failure_text(const Outcome& outcome, const FilterProfile& profile);

// filter(), then the message (report_failure()) and the exit status.
[[noreturn]] void run_filter(int argc, const char* const* argv, const FilterProfile& profile);

}  // namespace dots
