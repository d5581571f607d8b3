/*
 * Checks a BID header, derives the row geometry from its width and height, and writes the matching
 * BMP header. The check has to succeed first, since the header writer takes its stride from the
 * facts filled in there. A refusal leaves those facts untouched.
 */
#include "dotsout_profile.h"

#include "mono_bmp.h"

namespace dots {

Refusal check_bid_input(std::span<const std::uint8_t> header, HeaderFacts& facts) {
    if (header.size() < kBidHeaderSize) {
        return Refusal::no_signature;
    }
    const BidDimensions dims = parse_bid_header(header.first<kBidHeaderSize>());
    if (dims.refusal != Refusal::none) {
        return dims.refusal;
    }
    // A negative number has no picture behind it, and its row length would
    // wrap around 16 bits.
    if (dims.width < 0 || dims.height < 0) {
        return Refusal::negative_size;
    }
    const std::uint16_t row_length = bid_row_length(dims.width);
    // Rounds up to the next multiple of 4: 5 bytes become 8, while 8 stay 8.
    const auto stride = static_cast<std::uint16_t>((row_length + 3u) & ~3u);

    facts.width = dims.width;
    facts.height = dims.height;
    RowGeometry& g = facts.geometry;
    g.source_stride = row_length;
    g.invert_length = row_length;
    g.output_length = stride;
    g.row_count = dims.height;
    g.rows_gap = 0;
    return Refusal::none;
}

bool write_bmp_output_header(OutputStream& out, const HeaderFacts& facts) {
    const MonoBmpHeader header =
        build_mono_bmp_header(facts.width, facts.height, facts.geometry.output_length);
    write_bytes(out, header.data(), header.size());
    return true;
}

}  // namespace dots
