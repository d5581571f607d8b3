// A whole dotsin run on a fuzzed BMP file: dots::convert() with dotsin's
// profile on a real file, as the program runs it. A refused file must be
// refused for the reason dotsin's header check gives; an accepted file's BID
// must hold the expected header and every row.
//
// Input: the BMP file. A header whose rows would move more than
// fuzz::kRowWorkLimit bytes is only checked, not converted.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "bid_format.h"
#include "dotsin_profile.h"
#include "fuzz_support.h"
#include "mono_bmp.h"

namespace {

using namespace dots;
using dots::fuzz::ConversionRun;

void check_bid_output(const std::uint8_t* data, std::size_t size, const ConversionRun& run) {
    const RowGeometry& g = run.facts.geometry;
    const std::vector<std::uint8_t>& bid = run.output;
    FUZZ_CHECK(bid.size() ==
               kBidHeaderSize + std::size_t{g.output_length} * std::size_t(g.row_count));

    const std::vector<std::uint8_t> header =
        fuzz::expected_bid_header(run.facts.width, run.facts.height);
    FUZZ_CHECK(header.size() == kBidHeaderSize);
    FUZZ_CHECK(std::equal(header.begin(), header.end(), bid.begin()));
    // The BID row is the picture's width in whole bytes.
    FUZZ_CHECK(g.output_length == (static_cast<std::uint32_t>(run.facts.width) + 7) / 8);

    // BID row k holds the first row-length bytes of the BMP row
    // (rows - 1 - k), inverted; the rows start rows_gap bytes behind the
    // header, and bytes past the end of the file count as white.
    const std::int64_t rows = g.row_count;
    const std::uint64_t rows_start = kMonoBmpHeaderSize + std::uint64_t{g.rows_gap};
    std::vector<std::uint8_t> expected(g.output_length);
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::uint64_t source =
            rows_start + static_cast<std::uint64_t>(rows - 1 - k) * g.source_stride;
        fuzz::input_bytes(data, size, source, expected.size(), kDotsinProfile.missing_input_byte,
                          true, expected.data());
        const std::uint8_t* out =
            bid.data() + kBidHeaderSize + static_cast<std::size_t>(k) * g.output_length;
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), out));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ConversionRun run = fuzz::convert_file(data, size, kDotsinProfile);
    if (!run.converted) {
        return 0;
    }
    fuzz::check_outcome(run);
    if (run.check_refusal == Refusal::none) {
        check_bid_output(data, size, run);
    }
    return 0;
}
