/*
 * Checks a BID header and derives the row geometry of the conversion, then builds the BMP header
 * from the same facts. check_dotsout_header() has to succeed first, because
 * write_bmp_output_header() takes its stride from the geometry filled in there.
 */
#include "dotsout_profile.h"

#include <algorithm>
#include <tuple>

#include "mono_bmp.h"

namespace dots {

Refusal check_dotsout_header(std::span<const std::uint8_t> header, HeaderFacts& facts) {
    // The frame hands over the whole header; a shorter one is no header.
    if (header.size() < kBidHeaderSize) {
        return Refusal::no_signature;
    }
    const BidInput input = check_bid_input(header);
    if (input.refusal != Refusal::none) {
        return input.refusal;
    }
    const std::uint16_t row_length = input.row_length;
    // Rounds up to a multiple of 4: 5 bytes give (5 + 3) & ~3 = 8, while 8 stay 8.
    const auto stride = static_cast<std::uint16_t>((row_length + 3u) & ~3u);

    facts.width = input.width;
    facts.height = input.height;
    RowGeometry& g = facts.geometry;
    g.source_stride = row_length;
    g.invert_length = row_length;
    g.output_length = stride;
    g.row_count = input.height;
    // Counted from the end of the header, not from the file's start.
    g.rows_gap = input.rows_offset - static_cast<std::uint32_t>(kBidHeaderSize);
    return Refusal::none;
}

bool write_bmp_output_header(const HeaderFacts& facts, OutputHeader& out) {
    const MonoBmpHeader header =
        build_mono_bmp_header(facts.width, facts.height, facts.geometry.output_length);
    static_assert(std::tuple_size_v<MonoBmpHeader> <= kLongestOutputHeader);
    std::copy(header.begin(), header.end(), out.bytes.begin());
    out.length = header.size();
    return true;
}

}  // namespace dots
