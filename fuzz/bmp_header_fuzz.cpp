// The monochrome BMP header: accept_mono_bmp_header() and
// build_mono_bmp_header(), and dotsin's header check, its refusal reason and
// the row geometry it gives the frame.
//
// Input: bytes 0-61 are the header as the frame hands it over (zeros where
// the input is shorter); bytes 62-71, when present, are a width and a height
// (signed 32 bits) and a row stride (16 bits), little-endian, for
// build_mono_bmp_header().
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "bid_format.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "fuzz_support.h"
#include "mono_bmp.h"

namespace {

using namespace dots;

// Little-endian fields read byte by byte, apart from get_le16/get_le32.
std::uint32_t field(const MonoBmpHeader& h, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = (value << 8) | h[offset + i - 1];
    }
    return value;
}

std::int32_t signed_field(const MonoBmpHeader& h, std::size_t offset) {
    return static_cast<std::int32_t>(field(h, offset, 4));
}

bool is_checked_byte(std::size_t i) {
    return i < kBmpTypeOffset + 2 || (i >= kBmpPlanesOffset && i < kBmpCompressionOffset + 4) ||
           (i >= kBmpColoursUsedOffset && i < kBmpColoursUsedOffset + 4);
}

// The first of the five format fields that is wrong, in the order they are
// checked: type, planes, bit count, compression, colours used.
Refusal format_refusal(const MonoBmpHeader& h) {
    if (field(h, kBmpTypeOffset, 2) != kBmpType) {
        return Refusal::wrong_type;
    }
    if (field(h, kBmpPlanesOffset, 2) != 1) {
        return Refusal::wrong_planes;
    }
    if (field(h, kBmpBitCountOffset, 2) != 1) {
        return Refusal::wrong_bit_count;
    }
    if (field(h, kBmpCompressionOffset, 4) != 0) {
        return Refusal::compressed;
    }
    if (field(h, kBmpColoursUsedOffset, 4) != 2) {
        return Refusal::wrong_colours;
    }
    return Refusal::none;
}

bool fits_bid(std::int32_t value) {
    return value >= 0 && value <= kBidMaxDimension;
}

// The image size shared among the rows; 0 for a picture without rows.
std::uint32_t shared_stride(const MonoBmpHeader& h) {
    const std::int32_t height = signed_field(h, kBmpHeightOffset);
    return height > 0 ? field(h, kBmpImageSizeOffset, 4) / static_cast<std::uint32_t>(height) : 0;
}

// The stride of an accepted header: the shared image size when that leaves
// room for a BID row, the format's own stride otherwise.
std::uint32_t expected_stride(const MonoBmpHeader& h) {
    const std::int32_t width = signed_field(h, kBmpWidthOffset);
    const auto row_length = static_cast<std::uint32_t>((width + 7) / 8);
    const auto natural = static_cast<std::uint32_t>((width + 31) / 32 * 4);
    const std::uint32_t shared = shared_stride(h);
    return signed_field(h, kBmpHeightOffset) > 0 && shared >= row_length ? shared : natural;
}

std::uint32_t rows_offset(const MonoBmpHeader& h) {
    return std::max<std::uint32_t>(field(h, kBmpPixelOffsetOffset, 4),
                                   static_cast<std::uint32_t>(kMonoBmpHeaderSize));
}

// dotsin refuses for the first rule a header breaks: the five format fields,
// the width and the height a BID header can hold, the stride, and the end of
// the last row within a signed 32-bit offset.
Refusal expected_refusal(const MonoBmpHeader& h) {
    const Refusal format = format_refusal(h);
    if (format != Refusal::none) {
        return format;
    }
    if (!fits_bid(signed_field(h, kBmpWidthOffset))) {
        return Refusal::width_range;
    }
    const std::int32_t height = signed_field(h, kBmpHeightOffset);
    if (!fits_bid(height)) {
        return Refusal::height_range;
    }
    if (shared_stride(h) > kLongestSourceStride) {
        return Refusal::stride_too_long;
    }
    const std::uint64_t rows_end =
        rows_offset(h) + std::uint64_t{expected_stride(h)} * static_cast<std::uint64_t>(height);
    if (rows_end > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return Refusal::rows_beyond_offsets;
    }
    return Refusal::none;
}

void check_accept(const MonoBmpHeader& header) {
    const MonoBmpInfo info = accept_mono_bmp_header(header);
    FUZZ_CHECK(info.refusal == format_refusal(header));
    FUZZ_CHECK(info.width == signed_field(header, kBmpWidthOffset));
    FUZZ_CHECK(info.height == signed_field(header, kBmpHeightOffset));
    FUZZ_CHECK(info.image_size == field(header, kBmpImageSizeOffset, 4));
    FUZZ_CHECK(info.pixel_offset == field(header, kBmpPixelOffsetOffset, 4));

    // Only the five checked fields decide: every other byte inverted, the
    // palette included, leaves the verdict as it was.
    MonoBmpHeader other = header;
    for (std::size_t i = 0; i < other.size(); ++i) {
        if (!is_checked_byte(i)) {
            other[i] = static_cast<std::uint8_t>(~other[i]);
        }
    }
    FUZZ_CHECK(accept_mono_bmp_header(other).refusal == info.refusal);
}

// `input` is the whole fuzz input, checked as the frame checks an input's
// start; `header` is its first 62 bytes, zeros where it is shorter.
void check_dotsin_geometry(std::span<const std::uint8_t> input, const MonoBmpHeader& header) {
    HeaderFacts facts;
    const Refusal refusal = check_input_header(input, kDotsinProfile, facts);
    FUZZ_CHECK(refusal == expected_refusal(header));
    if (refusal != Refusal::none) {
        return;
    }
    const MonoBmpInfo info = accept_mono_bmp_header(header);
    const RowGeometry& g = facts.geometry;
    const auto row_length = static_cast<std::uint32_t>((info.width + 7) / 8);
    FUZZ_CHECK(facts.width == info.width && facts.height == info.height);
    FUZZ_CHECK(g.row_count == info.height);
    FUZZ_CHECK(g.invert_length == row_length && g.output_length == row_length);
    FUZZ_CHECK(g.source_stride == expected_stride(header));
    FUZZ_CHECK(g.source_stride >= row_length && g.source_stride <= kLongestSourceStride);
    FUZZ_CHECK(g.rows_gap == rows_offset(header) - kMonoBmpHeaderSize);
    // The last row ends within a signed 32-bit file offset.
    FUZZ_CHECK(rows_offset(header) + std::uint64_t{g.source_stride} * std::uint64_t(info.height) <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));

    // The BID header that dotsin writes is one that dotsout accepts, with the
    // same picture and BID rows of the length dotsin writes.
    BidHeader bid;
    FUZZ_CHECK(format_bid_header(facts.width, facts.height, bid));
    HeaderFacts back;
    FUZZ_CHECK(check_dotsout_header(bid, back) == Refusal::none);
    FUZZ_CHECK(back.width == facts.width && back.height == facts.height);
    FUZZ_CHECK(back.geometry.source_stride == row_length);
}

// A header shorter than the format's is refused, and only its own bytes are
// read (AddressSanitizer sees the fuzzer's buffer end at `size`).
void check_short(const std::uint8_t* data, std::size_t size) {
    HeaderFacts facts;
    FUZZ_CHECK(check_bmp_input(std::span(data, size), facts) == Refusal::wrong_type);
}

void check_build(std::int32_t width, std::int32_t height, std::uint16_t stride) {
    const MonoBmpHeader header = build_mono_bmp_header(width, height, stride);
    const std::uint32_t image_size = std::uint32_t{stride} * static_cast<std::uint32_t>(height);
    FUZZ_CHECK(header[0] == 'B' && header[1] == 'M');
    FUZZ_CHECK(field(header, kBmpFileSizeOffset, 4) ==
               image_size + static_cast<std::uint32_t>(kMonoBmpHeaderSize));
    FUZZ_CHECK(field(header, kBmpReserved1Offset, 4) == 0);
    FUZZ_CHECK(field(header, kBmpInfoSizeOffset, 4) == kBmpInfoHeaderSize);
    FUZZ_CHECK(field(header, kBmpXPelsOffset, 4) == 0 && field(header, kBmpYPelsOffset, 4) == 0);
    FUZZ_CHECK(field(header, kBmpColoursImportantOffset, 4) == 2);
    static constexpr std::uint8_t kPalette[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    FUZZ_CHECK(std::memcmp(header.data() + kBmpPaletteOffset, kPalette, sizeof kPalette) == 0);

    const MonoBmpInfo info = accept_mono_bmp_header(header);
    FUZZ_CHECK(info.refusal == Refusal::none && info.width == width && info.height == height);
    FUZZ_CHECK(info.image_size == image_size && info.pixel_offset == kMonoBmpHeaderSize);

    // A picture a BID header can hold, written with a stride the row loop
    // can use, comes back with exactly that stride.
    if (fits_bid(width) && height > 0 && height <= kBidMaxDimension && stride >= (width + 7) / 8 &&
        stride <= kLongestSourceStride) {
        HeaderFacts facts;
        FUZZ_CHECK(check_bmp_input(header, facts) == Refusal::none);
        FUZZ_CHECK(facts.geometry.source_stride == stride);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MonoBmpHeader header{};
    std::copy(data, data + std::min(size, header.size()), header.begin());
    check_accept(header);
    check_dotsin_geometry(std::span(data, size), header);
    if (size < kMonoBmpHeaderSize) {
        check_short(data, size);
    }
    if (size >= kMonoBmpHeaderSize + 10) {
        const std::uint8_t* p = data + kMonoBmpHeaderSize;
        check_build(static_cast<std::int32_t>(get_le32(p)),
                    static_cast<std::int32_t>(get_le32(p + 4)), get_le16(p + 8));
    }
    return 0;
}
