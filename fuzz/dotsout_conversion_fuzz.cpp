// A whole dotsout run on a fuzzed BID file: dots::convert() with dotsout's
// profile on a real file, as the program runs it. A refused file must be
// refused for the reason dotsout's header check gives; an accepted file's BMP
// must hold the expected header and every BID row, and dotsin must convert
// it back into the BID file.
//
// Input: the BID file. A header whose rows would move more than
// fuzz::kRowWorkLimit bytes is only checked, not converted.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "bid_format.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "fuzz_support.h"
#include "mono_bmp.h"

namespace {

using namespace dots;
using dots::fuzz::ConversionRun;

// BID row `row` of the file as the row loop reads it (rows past the end of
// the file are white), inverted or as it is, into the first row_length bytes
// of `to`.
void bid_row(const std::uint8_t* data, std::size_t size, std::uint32_t row_length, std::int64_t row,
             bool invert, std::vector<std::uint8_t>& to) {
    fuzz::input_bytes(data, size, kBidHeaderSize + static_cast<std::uint64_t>(row) * row_length,
                      row_length, kDotsoutProfile.missing_input_byte, invert, to.data());
}

void check_bmp_output(const std::uint8_t* data, std::size_t size, const ConversionRun& run) {
    const RowGeometry& g = run.facts.geometry;
    const std::vector<std::uint8_t>& bmp = run.output;
    const std::uint32_t stride = fuzz::expected_bmp_stride(run.facts.width);
    FUZZ_CHECK(g.output_length == stride);
    FUZZ_CHECK(bmp.size() == 62 + std::size_t{stride} * std::size_t(g.row_count));

    const std::vector<std::uint8_t> expected_header =
        fuzz::expected_bmp_header(run.facts.width, run.facts.height);
    FUZZ_CHECK(std::equal(expected_header.begin(), expected_header.end(), bmp.begin()));

    // BMP row k holds the inverted BID row (rows - 1 - k) of the file, then
    // zeros up to the stride.
    const auto row_length = static_cast<std::uint32_t>((run.facts.width + 7) / 8);
    FUZZ_CHECK(g.source_stride == row_length);
    const std::int64_t rows = g.row_count;
    // Zeros behind the row, which bid_row() never overwrites.
    std::vector<std::uint8_t> expected(g.output_length, 0);
    for (std::int64_t k = 0; k < rows; ++k) {
        bid_row(data, size, row_length, rows - 1 - k, true, expected);
        const std::uint8_t* out =
            bmp.data() + kMonoBmpHeaderSize + static_cast<std::size_t>(k) * g.output_length;
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), out));
    }
}

// dotsin on the BMP that dotsout wrote reproduces the BID file: the header
// spelt out from the picture's size and every row as the file held it.
void check_round_trip(const std::uint8_t* data, std::size_t size, const ConversionRun& run) {
    const ConversionRun back =
        fuzz::convert_file(run.output.data(), run.output.size(), kDotsinProfile);
    FUZZ_CHECK(back.check_refusal == Refusal::none && back.converted);
    fuzz::check_outcome(back);
    FUZZ_CHECK(back.facts.width == run.facts.width && back.facts.height == run.facts.height);
    FUZZ_CHECK(back.facts.geometry.row_count == run.facts.geometry.row_count);

    const std::uint32_t row_length = run.facts.geometry.source_stride;
    const auto rows = static_cast<std::size_t>(run.facts.geometry.row_count);
    const std::vector<std::uint8_t>& bid = back.output;
    FUZZ_CHECK(bid.size() == kBidHeaderSize + rows * row_length);
    const std::vector<std::uint8_t> header =
        fuzz::expected_bid_header(run.facts.width, run.facts.height);
    FUZZ_CHECK(std::equal(header.begin(), header.end(), bid.begin()));
    std::vector<std::uint8_t> expected(row_length);
    for (std::size_t row = 0; row < rows; ++row) {
        bid_row(data, size, row_length, static_cast<std::int64_t>(row), false, expected);
        FUZZ_CHECK(std::equal(
            expected.begin(), expected.end(),
            bid.begin() + static_cast<std::ptrdiff_t>(kBidHeaderSize + row * row_length)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ConversionRun run = fuzz::convert_file(data, size, kDotsoutProfile);
    if (!run.converted) {
        return 0;
    }
    fuzz::check_outcome(run);
    if (run.check_refusal == Refusal::none) {
        check_bmp_output(data, size, run);
        check_round_trip(data, size, run);
    }
    return 0;
}
