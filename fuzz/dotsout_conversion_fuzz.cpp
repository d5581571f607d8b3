// A whole dotsout run on a fuzzed BID file, in memory: header check, row
// buffer, output header and the reversed row transfer, through the same
// functions run_conversion() calls. An accepted file's BMP is then converted
// back by dotsin, which must give the BID rows again.
//
// Input: the BID file. Long row loops are cut as convert_in_memory() says.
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
using dots::fuzz::ConversionResult;

// BID row `row` of the file as the row loop reads it (rows past the end of
// the file are white), inverted or as it is.
std::vector<std::uint8_t> bid_row(const std::uint8_t* data, std::size_t size,
                                  std::uint32_t row_length, std::int64_t row, bool invert) {
    std::vector<std::uint8_t> bytes(row_length);
    fuzz::input_bytes(data, size,
                      kBidHeaderSize + static_cast<std::uint64_t>(row) * row_length, row_length,
                      kDotsoutProfile.missing_input_byte, invert, bytes.data());
    return bytes;
}

void check_bmp_output(const std::uint8_t* data, std::size_t size, const ConversionResult& run) {
    const RowGeometry& g = run.facts.geometry;
    const std::vector<std::uint8_t>& bmp = run.output;
    FUZZ_CHECK(run.written);
    FUZZ_CHECK(bmp.size() ==
               kMonoBmpHeaderSize + std::size_t{g.output_length} * std::size_t(g.row_count));

    const MonoBmpHeader expected_header =
        build_mono_bmp_header(run.facts.width, run.facts.height, g.output_length);
    FUZZ_CHECK(std::equal(expected_header.begin(), expected_header.end(), bmp.begin()));

    // BMP row k holds the inverted BID row (rows - 1 - k) of the file, then
    // zeros up to the stride.
    const auto row_length = static_cast<std::uint32_t>((run.facts.width + 7) / 8);
    FUZZ_CHECK(g.source_stride == row_length);
    const std::int64_t rows = g.row_count;
    for (std::int64_t k = 0; k < rows; ++k) {
        std::vector<std::uint8_t> expected = bid_row(data, size, row_length, rows - 1 - k, true);
        expected.resize(g.output_length, 0);
        const std::uint8_t* out =
            bmp.data() + kMonoBmpHeaderSize + static_cast<std::size_t>(k) * g.output_length;
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), out));
    }
}

// dotsin on the BMP that dotsout wrote reproduces the BID file: the header as
// format_bid_header() lays it out and every row as the file held it.
void check_round_trip(const std::uint8_t* data, std::size_t size, const ConversionResult& run) {
    const ConversionResult back =
        fuzz::convert_in_memory(run.output.data(), run.output.size(), kDotsinProfile);
    FUZZ_CHECK(back.prepared == Prepared::ready && back.written);
    FUZZ_CHECK(back.facts.width == run.facts.width && back.facts.height == run.facts.height);
    FUZZ_CHECK(back.facts.geometry.row_count == run.facts.geometry.row_count);

    const std::uint32_t row_length = run.facts.geometry.source_stride;
    const auto rows = static_cast<std::size_t>(run.facts.geometry.row_count);
    const std::vector<std::uint8_t>& bid = back.output;
    FUZZ_CHECK(bid.size() == kBidHeaderSize + rows * row_length);
    BidHeader header;
    FUZZ_CHECK(format_bid_header(run.facts.width, run.facts.height, header));
    FUZZ_CHECK(std::equal(header.begin(), header.end(), bid.begin()));
    for (std::size_t row = 0; row < rows; ++row) {
        const std::vector<std::uint8_t> expected =
            bid_row(data, size, row_length, static_cast<std::int64_t>(row), false);
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(),
                              bid.begin() + static_cast<std::ptrdiff_t>(kBidHeaderSize + row * row_length)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The header check sees zeros where the file is shorter than its header.
    BidHeader header{};
    std::copy(data, data + std::min(size, header.size()), header.begin());
    HeaderFacts facts;
    const bool accepted = check_bid_input(header.data(), facts);

    const ConversionResult run = fuzz::convert_in_memory(data, size, kDotsoutProfile);
    FUZZ_CHECK((run.prepared == Prepared::ready) == accepted);
    if (!accepted) {
        return 0;
    }
    FUZZ_CHECK(run.header_rows == facts.height);
    check_bmp_output(data, size, run);
    // A cut row loop wrote fewer rows than its header claims; only a complete
    // BMP makes sense to convert back.
    if (run.facts.geometry.row_count == run.header_rows) {
        check_round_trip(data, size, run);
    }
    return 0;
}
