#include "dotsin_profile.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "bid_format.h"

namespace dots {

namespace {

bool fits_bid_header(std::int32_t value) {
    return value >= 0 && value <= kBidMaxDimension;
}

}  // namespace

Refusal check_bmp_input(std::span<const std::uint8_t> header, HeaderFacts& facts) {
    if (header.size() < kMonoBmpHeaderSize) {
        return Refusal::wrong_type;
    }
    const MonoBmpInfo info = accept_mono_bmp_header(header.first<kMonoBmpHeaderSize>());
    if (info.refusal != Refusal::none) {
        return info.refusal;
    }
    // Neither number may exceed what the four columns of a BID header hold,
    // and a negative height is a top-down picture.
    if (!fits_bid_header(info.width)) {
        return Refusal::width_range;
    }
    if (!fits_bid_header(info.height)) {
        return Refusal::height_range;
    }
    const std::uint16_t row_length = bid_row_length(info.width);

    // The stride comes from the image size. A picture of height 0 has no rows
    // to divide it among, and an image size too small for the rows (0 is
    // allowed for uncompressed pictures) falls back to the format's own stride.
    std::uint32_t stride = natural_mono_bmp_stride(info.width);
    if (info.height > 0) {
        const std::uint32_t quotient = info.image_size / static_cast<std::uint32_t>(info.height);
        if (quotient > kLongestSourceStride) {
            return Refusal::stride_too_long;
        }
        if (quotient >= row_length) {
            stride = quotient;
        }
    }

    // The rows start at bfOffBits when a longer information header or a gap
    // comes first, and directly behind the header otherwise. The end of the
    // last row must stay within a signed 32-bit file offset, as BMP offsets are.
    const std::uint32_t rows_offset =
        std::max(info.pixel_offset, static_cast<std::uint32_t>(kMonoBmpHeaderSize));
    const std::uint64_t rows_end =
        static_cast<std::uint64_t>(rows_offset) +
        static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(info.height);
    if (rows_end > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return Refusal::rows_beyond_offsets;
    }

    facts.width = info.width;
    facts.height = info.height;
    RowGeometry& g = facts.geometry;
    g.source_stride = static_cast<std::uint16_t>(stride);
    g.invert_length = row_length;
    g.output_length = row_length;
    g.row_count = info.height;
    g.rows_gap = rows_offset - static_cast<std::uint32_t>(kMonoBmpHeaderSize);
    return Refusal::none;
}

bool write_bid_output_header(const HeaderFacts& facts, OutputHeader& out) {
    BidHeader header;
    if (!format_bid_header(facts.width, facts.height, header)) {
        return false;
    }
    static_assert(std::tuple_size_v<BidHeader> <= kLongestOutputHeader);
    std::copy(header.begin(), header.end(), out.bytes.begin());
    out.length = header.size();
    return true;
}

}  // namespace dots
