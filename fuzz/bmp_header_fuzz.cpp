// The monochrome BMP header: accept_mono_bmp_header() and
// build_mono_bmp_header(), and dotsin's header check with the row geometry
// it gives the frame.
//
// Input: bytes 0-61 are the header as the frame hands it over (zeros where
// the input is shorter); bytes 62-71, when present, are a width and a height
// (signed 32 bits) and a row stride (16 bits), little-endian, for
// build_mono_bmp_header().
#include <algorithm>
#include <cstring>
#include <limits>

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

bool is_checked_byte(std::size_t i) {
    return i < 2 || (i >= kBmpPlanesOffset && i < kBmpCompressionOffset + 4) ||
           (i >= kBmpColorsUsedOffset && i < kBmpColorsUsedOffset + 4);
}

void check_accept(const MonoBmpHeader& header) {
    const MonoBmpInfo info = accept_mono_bmp_header(header);
    const bool mono = field(header, kBmpTypeOffset, 2) == 0x4D42 &&
                      field(header, kBmpPlanesOffset, 2) == 1 &&
                      field(header, kBmpBitCountOffset, 2) == 1 &&
                      field(header, kBmpCompressionOffset, 4) == 0 &&
                      field(header, kBmpColorsUsedOffset, 4) == 2;
    FUZZ_CHECK(info.accepted == mono);
    FUZZ_CHECK(info.width == static_cast<std::int32_t>(field(header, kBmpWidthOffset, 4)));
    FUZZ_CHECK(info.height == static_cast<std::int32_t>(field(header, kBmpHeightOffset, 4)));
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
    FUZZ_CHECK(accept_mono_bmp_header(other).accepted == info.accepted);
}

void check_dotsin_geometry(const MonoBmpHeader& header) {
    const MonoBmpInfo info = accept_mono_bmp_header(header);
    HeaderFacts facts;
    const bool accepted = check_bmp_input(header.data(), facts);
    const bool fits_bid = info.width >= 0 && info.width <= kBidMaxDimension &&
                          info.height >= 0 && info.height <= kBidMaxDimension;
    if (!accepted) {
        // A plain picture that a BID header can hold, with its rows directly
        // behind the header and a stride the row loop can step over, is
        // never refused.
        const bool plain = info.pixel_offset <= kMonoBmpHeaderSize &&
                           (info.height == 0 ||
                            info.image_size / static_cast<std::uint32_t>(info.height) <= 32767);
        FUZZ_CHECK(!(info.accepted && fits_bid && plain));
        return;
    }
    FUZZ_CHECK(info.accepted && fits_bid);
    const RowGeometry& g = facts.geometry;
    const auto row_length = static_cast<std::uint32_t>((info.width + 7) / 8);
    const auto natural_stride = static_cast<std::uint32_t>((info.width + 31) / 32 * 4);
    FUZZ_CHECK(facts.width == info.width && facts.height == info.height);
    FUZZ_CHECK(g.row_count == info.height);
    FUZZ_CHECK(g.invert_length == row_length && g.output_length == row_length);
    // The stride is the image size shared among the rows when that leaves
    // room for a BID row, and the format's own stride otherwise.
    const std::uint32_t shared =
        info.height > 0 ? info.image_size / static_cast<std::uint32_t>(info.height) : 0;
    FUZZ_CHECK(g.source_stride == (info.height > 0 && shared >= row_length ? shared
                                                                            : natural_stride));
    FUZZ_CHECK(g.source_stride >= row_length && g.source_stride <= 32767);
    FUZZ_CHECK(g.buffer_size >= g.source_stride && g.buffer_size >= g.invert_length &&
               g.buffer_size >= g.output_length);
    const std::uint32_t rows_offset =
        std::max<std::uint32_t>(info.pixel_offset, kMonoBmpHeaderSize);
    FUZZ_CHECK(g.rows_gap == rows_offset - kMonoBmpHeaderSize);
    // The last row ends within a signed 32-bit file offset.
    FUZZ_CHECK(rows_offset + std::uint64_t{g.source_stride} * std::uint64_t(info.height) <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));

    // The BID header that dotsin writes is one that dotsout accepts, with the
    // same picture and BID rows of the length dotsin writes.
    BidHeader bid;
    FUZZ_CHECK(format_bid_header(facts.width, facts.height, bid));
    HeaderFacts back;
    FUZZ_CHECK(check_bid_input(bid.data(), back));
    FUZZ_CHECK(back.width == facts.width && back.height == facts.height);
    FUZZ_CHECK(back.geometry.source_stride == row_length);
}

void check_build(std::int32_t width, std::int32_t height, std::uint16_t stride) {
    const MonoBmpHeader header = build_mono_bmp_header(width, height, stride);
    const std::uint32_t image_size = std::uint32_t{stride} * static_cast<std::uint32_t>(height);
    FUZZ_CHECK(header[0] == 'B' && header[1] == 'M');
    FUZZ_CHECK(field(header, kBmpFileSizeOffset, 4) == image_size + 62u);
    FUZZ_CHECK(field(header, kBmpReserved1Offset, 4) == 0);
    FUZZ_CHECK(field(header, kBmpInfoSizeOffset, 4) == 40);
    FUZZ_CHECK(field(header, kBmpXPelsOffset, 4) == 0 && field(header, kBmpYPelsOffset, 4) == 0);
    FUZZ_CHECK(field(header, kBmpColorsImportantOffset, 4) == 2);
    static constexpr std::uint8_t kPalette[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    FUZZ_CHECK(std::memcmp(header.data() + kBmpPaletteOffset, kPalette, sizeof kPalette) == 0);

    const MonoBmpInfo info = accept_mono_bmp_header(header);
    FUZZ_CHECK(info.accepted && info.width == width && info.height == height);
    FUZZ_CHECK(info.image_size == image_size && info.pixel_offset == kMonoBmpHeaderSize);

    // A picture a BID header can hold, written with a stride the row loop
    // can use, comes back with exactly that stride.
    if (width >= 0 && width <= kBidMaxDimension && height > 0 && height <= kBidMaxDimension &&
        stride >= (width + 7) / 8 && stride <= 32767) {
        HeaderFacts facts;
        FUZZ_CHECK(check_bmp_input(header.data(), facts));
        FUZZ_CHECK(facts.geometry.source_stride == stride);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MonoBmpHeader header{};
    std::copy(data, data + std::min(size, header.size()), header.begin());
    check_accept(header);
    check_dotsin_geometry(header);
    if (size >= kMonoBmpHeaderSize + 10) {
        const std::uint8_t* p = data + kMonoBmpHeaderSize;
        check_build(static_cast<std::int32_t>(get_le32(p)),
                    static_cast<std::int32_t>(get_le32(p + 4)), get_le16(p + 8));
    }
    return 0;
}
