// A whole dotsin run on a fuzzed BMP file, in memory: header check, row
// buffer, output header and the reversed row transfer, through the same
// functions run_conversion() calls.
//
// Input: the BMP file. Long row loops are cut as convert_in_memory() says.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "bid_format.h"
#include "dotsin_profile.h"
#include "fuzz_support.h"
#include "mono_bmp.h"

namespace {

using namespace dots;
using dots::fuzz::ConversionResult;

void check_bid_output(const std::uint8_t* data, std::size_t size, const ConversionResult& run) {
    const RowGeometry& g = run.facts.geometry;
    const std::vector<std::uint8_t>& bid = run.output;
    FUZZ_CHECK(run.written);
    FUZZ_CHECK(bid.size() == kBidHeaderSize + std::size_t{g.output_length} * std::size_t(g.row_count));

    BidHeader header;
    FUZZ_CHECK(format_bid_header(run.facts.width, run.facts.height, header));
    FUZZ_CHECK(std::equal(header.begin(), header.end(), bid.begin()));

    // BID row k holds the first row-length bytes of the BMP row
    // (rows - 1 - k), inverted; the rows start rows_gap bytes behind the
    // header, and bytes past the end of the file count as white.
    const std::int64_t rows = g.row_count;
    const std::uint64_t rows_start = kMonoBmpHeaderSize + std::uint64_t{g.rows_gap};
    std::vector<std::uint8_t> expected(g.output_length);
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::uint64_t source =
            rows_start + static_cast<std::uint64_t>(rows - 1 - k) * g.source_stride;
        fuzz::input_bytes(data, size, source, expected.size(),
                          kDotsinProfile.missing_input_byte, true, expected.data());
        const std::uint8_t* out =
            bid.data() + kBidHeaderSize + static_cast<std::size_t>(k) * g.output_length;
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), out));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The header check sees zeros where the file is shorter than its header.
    MonoBmpHeader header{};
    std::copy(data, data + std::min(size, header.size()), header.begin());
    HeaderFacts facts;
    const bool accepted = check_bmp_input(header.data(), facts);

    const ConversionResult run = fuzz::convert_in_memory(data, size, kDotsinProfile);
    FUZZ_CHECK((run.prepared == Prepared::ready) == accepted);
    if (accepted) {
        FUZZ_CHECK(run.header_rows == facts.height);
        FUZZ_CHECK(run.facts.geometry.source_stride == facts.geometry.source_stride &&
                   run.facts.geometry.rows_gap == facts.geometry.rows_gap);
        check_bid_output(data, size, run);
    }
    return 0;
}
