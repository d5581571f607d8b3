// The four header operations of the two formats, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bid_format.h"
#include "byte_diff.h"
#include "mono_bmp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using dots_test::first_difference;

std::string header_text(const dots::BidHeader& h) {
    return std::string(h.begin(), h.end());
}

dots::BidHeader bid_header_of(const std::string& text) {
    dots::BidHeader h{};
    EXPECT_EQ(text.size(), h.size()) << "fixture is not 32 bytes: " << text;
    std::memcpy(h.data(), text.data(), std::min(text.size(), h.size()));
    return h;
}

const std::string kSignature("Bit Image Data     \r\n", 21);

// ---------------------------------------------------------------- BID header

TEST(FormatBidHeader, WritesTheWorkedExampleByteForByte) {
    dots::BidHeader h;
    ASSERT_TRUE(dots::format_bid_header(640, 48, h));
    const std::string want = std::string(" 640x  48 ") + kSignature + '\x1a';
    ASSERT_EQ(want.size(), 32u);
    EXPECT_EQ(header_text(h), want);
}

TEST(FormatBidHeader, FillsFourColumnsAtTheLimits) {
    struct Case {
        std::int32_t width, height;
        const char* numbers;  // the first ten bytes
    };
    const Case cases[] = {
        {0, 0, "   0x   0 "},       {1, 1, "   1x   1 "},
        {9999, 9999, "9999x9999 "}, {-999, -999, "-999x-999 "},
        {-1, 10, "  -1x  10 "},     {13, 5, "  13x   5 "},
    };
    for (const Case& c : cases) {
        dots::BidHeader h;
        ASSERT_TRUE(dots::format_bid_header(c.width, c.height, h)) << c.numbers;
        EXPECT_EQ(header_text(h), std::string(c.numbers) + kSignature + '\x1a');
    }
}

TEST(FormatBidHeader, RefusesNumbersBeyondFourColumnsAndLeavesTheOutput) {
    const std::int32_t too_wide[] = {10000, -1000, 65536 + 640, -65536 + 48,
                                     std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t bad : too_wide) {
        for (const bool bad_is_width : {true, false}) {
            dots::BidHeader h;
            h.fill(0xA5);
            const std::int32_t width = bad_is_width ? bad : 640;
            const std::int32_t height = bad_is_width ? 48 : bad;
            EXPECT_FALSE(dots::format_bid_header(width, height, h)) << width << "x" << height;
            for (const std::uint8_t b : h) {
                ASSERT_EQ(b, 0xA5) << "output touched for " << width << "x" << height;
            }
        }
    }
}

TEST(ParseBidHeader, AcceptsBySignatureAndReadsFourColumnNumbers) {
    const std::string tail = kSignature + '\x1a';
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {"worked example", " 640x  48 " + tail, true, 640, 48},
        {"other letter for x", " 640*  48 " + tail, true, 640, 48},
        {"other byte for the space", " 640x  48#" + tail, true, 640, 48},
        {"zero last byte", " 640x  48 " + kSignature + '\0', true, 640, 48},
        {"LF as last byte", " 640x  48 " + kSignature + '\n', true, 640, 48},
        {"digits without leading spaces", "64  x48   " + tail, true, 64, 48},
        {"digits then other bytes", "12abx3z4  " + tail, true, 12, 3},
        {"tabs before digits", "\t 64x\t\t\t7 " + tail, true, 64, 7},
        {"plus sign", "+640x +48 " + tail, true, 640, 48},
        {"minus sign", "-999x  -5 " + tail, true, -999, -5},
        {"sign then space", "+ 12x- 12 " + tail, true, 0, 0},
        {"two signs", " +-1x -+1 " + tail, true, 0, 0},
        {"no digits", "    x     " + tail, true, 0, 0},
        {"letters only", "abcdxefgh " + tail, true, 0, 0},
        {"number stops at its fourth column", "1234567890" + tail, true, 1234, 6789},
        {"column five is not read", "9999999999" + tail, true, 9999, 9999},
        {"signature in lower case", " 640x  48 bit image data     \r\n\x1a", false, 640, 48},
        {"signature in upper case", " 640x  48 BIT IMAGE DATA     \r\n\x1a", false, 640, 48},
        {"four spaces", std::string(" 640x  48 Bit Image Data    \r\n\x1a ", 32), false, 640,
         48},
        {"LF CR", " 640x  48 Bit Image Data     \n\r\x1a", false, 640, 48},
        {"CR missing", std::string(" 640x  48 Bit Image Data      \n\x1a", 32), false, 640, 48},
        {"all zero", std::string(32, '\0'), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dots::BidDimensions d = dots::parse_bid_header(bid_header_of(c.bytes));
        EXPECT_EQ(d.accepted, c.accepted);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
    }
}

TEST(ParseBidHeader, ReadsBackEveryFormattedLimit) {
    const std::int32_t values[] = {0, 1, 7, 8, 13, 99, 640, 1000, 9999, -1, -999};
    for (const std::int32_t w : values) {
        for (const std::int32_t h : values) {
            dots::BidHeader header;
            ASSERT_TRUE(dots::format_bid_header(w, h, header));
            const dots::BidDimensions d = dots::parse_bid_header(header);
            EXPECT_TRUE(d.accepted);
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
        }
    }
}

TEST(BidRowLength, IsTheUnsignedShiftOfWidthPlusSeven) {
    struct Case {
        std::int32_t width;
        std::uint16_t row_length;
    };
    // Negative widths wrap in 32 bits and keep the low 16 bits of the shift.
    const Case cases[] = {{7, 1},  {9, 2},  {13, 2},      {9999, 1250},
                          {-1, 0}, {-7, 0}, {-8, 0xFFFF}, {-31, 0xFFFD}};
    for (const Case& c : cases) {
        EXPECT_EQ(dots::bid_row_length(c.width), c.row_length) << "width " << c.width;
    }
}

// ---------------------------------------------------------------- BMP header

// 64 by 48, stride 8: image size 384 (0x180), file size 446 (0x1BE).
const Bytes kBmp64x48 = {
    0x42, 0x4D,              // 0x00 bfType "BM"
    0xBE, 0x01, 0x00, 0x00,  // 0x02 bfSize 446
    0x00, 0x00,              // 0x06 bfReserved1
    0x00, 0x00,              // 0x08 bfReserved2
    0x3E, 0x00, 0x00, 0x00,  // 0x0A bfOffBits 62
    0x28, 0x00, 0x00, 0x00,  // 0x0E biSize 40
    0x40, 0x00, 0x00, 0x00,  // 0x12 biWidth 64
    0x30, 0x00, 0x00, 0x00,  // 0x16 biHeight 48
    0x01, 0x00,              // 0x1A biPlanes
    0x01, 0x00,              // 0x1C biBitCount
    0x00, 0x00, 0x00, 0x00,  // 0x1E biCompression
    0x80, 0x01, 0x00, 0x00,  // 0x22 biSizeImage 384
    0x00, 0x00, 0x00, 0x00,  // 0x26 biXPelsPerMeter
    0x00, 0x00, 0x00, 0x00,  // 0x2A biYPelsPerMeter
    0x02, 0x00, 0x00, 0x00,  // 0x2E biClrUsed
    0x02, 0x00, 0x00, 0x00,  // 0x32 biClrImportant
    0x00, 0x00, 0x00, 0x00,  // 0x36 palette[0] black
    0xFF, 0xFF, 0xFF, 0x00,  // 0x3A palette[1] white
};

// 100 by 3, stride 16: image size 48 (0x30), file size 110 (0x6E).
const Bytes kBmp100x3 = {
    0x42, 0x4D,              // 0x00 bfType "BM"
    0x6E, 0x00, 0x00, 0x00,  // 0x02 bfSize 110
    0x00, 0x00,              // 0x06 bfReserved1
    0x00, 0x00,              // 0x08 bfReserved2
    0x3E, 0x00, 0x00, 0x00,  // 0x0A bfOffBits 62
    0x28, 0x00, 0x00, 0x00,  // 0x0E biSize 40
    0x64, 0x00, 0x00, 0x00,  // 0x12 biWidth 100
    0x03, 0x00, 0x00, 0x00,  // 0x16 biHeight 3
    0x01, 0x00,              // 0x1A biPlanes
    0x01, 0x00,              // 0x1C biBitCount
    0x00, 0x00, 0x00, 0x00,  // 0x1E biCompression
    0x30, 0x00, 0x00, 0x00,  // 0x22 biSizeImage 48
    0x00, 0x00, 0x00, 0x00,  // 0x26 biXPelsPerMeter
    0x00, 0x00, 0x00, 0x00,  // 0x2A biYPelsPerMeter
    0x02, 0x00, 0x00, 0x00,  // 0x2E biClrUsed
    0x02, 0x00, 0x00, 0x00,  // 0x32 biClrImportant
    0x00, 0x00, 0x00, 0x00,  // 0x36 palette[0] black
    0xFF, 0xFF, 0xFF, 0x00,  // 0x3A palette[1] white
};

TEST(BuildMonoBmpHeader, WritesTheWorkedExamplesByteForByte) {
    EXPECT_EQ(first_difference(dots::build_mono_bmp_header(64, 48, 8), kBmp64x48), "");
    EXPECT_EQ(first_difference(dots::build_mono_bmp_header(100, 3, 16), kBmp100x3), "");
}

TEST(BuildMonoBmpHeader, SizesFollowStrideTimesHeight) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t stride;
        std::uint32_t image_size;
    };
    const Case cases[] = {
        {0, 5, 0, 0},          {13, 0, 4, 0},          {1, 1, 4, 4},
        {8, 2, 4, 8},          {33, 7, 8, 56},         {640, 48, 80, 3840},
        {9999, 9999, 1252, 1252u * 9999u},
        // The product is taken in 32 bits, so it wraps for a stride and height
        // that no BID picture has.
        {0, 0x20000, 0xFFFF, 0xFFFE0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
        const dots::MonoBmpHeader h = dots::build_mono_bmp_header(c.width, c.height, c.stride);
        EXPECT_EQ(dots::get_le32(h.data() + dots::kBmpImageSizeOffset), c.image_size);
        EXPECT_EQ(dots::get_le32(h.data() + dots::kBmpFileSizeOffset), c.image_size + 62u);
        EXPECT_EQ(dots::get_le32(h.data() + dots::kBmpWidthOffset),
                  static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(dots::get_le32(h.data() + dots::kBmpHeightOffset),
                  static_cast<std::uint32_t>(c.height));
        // Everything but the four size-dependent fields is fixed.
        dots::MonoBmpHeader fixed = h;
        const dots::MonoBmpHeader base = dots::build_mono_bmp_header(64, 48, 8);
        for (const std::size_t at : {dots::kBmpFileSizeOffset, dots::kBmpWidthOffset,
                                     dots::kBmpHeightOffset, dots::kBmpImageSizeOffset}) {
            std::memcpy(fixed.data() + at, base.data() + at, 4);
        }
        EXPECT_EQ(first_difference(fixed, kBmp64x48), "");
    }
}

TEST(MonoBmpStride, RoundsBitsUpToWholeWords) {
    struct Case {
        std::int32_t width;
        std::uint16_t row_length;
        std::uint32_t stride;
    };
    const Case cases[] = {{0, 0, 0},   {1, 1, 4},    {8, 1, 4},     {32, 4, 4},
                          {33, 5, 8},  {100, 13, 16}, {640, 80, 80}, {9999, 1250, 1252}};
    for (const Case& c : cases) {
        EXPECT_EQ(dots::bid_row_length(c.width), c.row_length) << "width " << c.width;
        EXPECT_EQ(dots::natural_mono_bmp_stride(c.width), c.stride) << "width " << c.width;
    }
}

dots::MonoBmpHeader with_field(dots::MonoBmpHeader h, std::size_t offset, std::size_t size,
                               std::uint32_t value) {
    if (size == 2) {
        dots::put_le16(h.data() + offset, static_cast<std::uint16_t>(value));
    } else {
        dots::put_le32(h.data() + offset, value);
    }
    return h;
}

TEST(AcceptMonoBmpHeader, ReadsTheWorkedExample) {
    const dots::MonoBmpInfo info = dots::accept_mono_bmp_header(dots::build_mono_bmp_header(64, 48, 8));
    EXPECT_TRUE(info.accepted);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.image_size, 384u);
    EXPECT_EQ(info.pixel_offset, 62u);
}

TEST(AcceptMonoBmpHeader, ChecksExactlyTypePlanesBitCountCompressionAndColoursUsed) {
    using dots::kBmpBitCountOffset, dots::kBmpColorsUsedOffset, dots::kBmpCompressionOffset,
        dots::kBmpPlanesOffset, dots::kBmpTypeOffset;
    struct Case {
        const char* what;
        std::size_t offset, size;
        std::uint32_t value;
        bool accepted;
    };
    const Case cases[] = {
        {"type MB", kBmpTypeOffset, 2, 0x424D, false},
        {"type BA", kBmpTypeOffset, 2, 0x4142, false},
        {"type 0", kBmpTypeOffset, 2, 0, false},
        {"planes 0", kBmpPlanesOffset, 2, 0, false},
        {"planes 2", kBmpPlanesOffset, 2, 2, false},
        {"planes 0x0101", kBmpPlanesOffset, 2, 0x0101, false},
        {"bit count 4", kBmpBitCountOffset, 2, 4, false},
        {"bit count 8", kBmpBitCountOffset, 2, 8, false},
        {"bit count 0x0101", kBmpBitCountOffset, 2, 0x0101, false},
        {"compression 1", kBmpCompressionOffset, 4, 1, false},
        {"compression in bits 16..23", kBmpCompressionOffset, 4, 0x00010000, false},
        {"compression in bits 24..31", kBmpCompressionOffset, 4, 0x80000000, false},
        {"colours used 0", kBmpColorsUsedOffset, 4, 0, false},
        {"colours used 3", kBmpColorsUsedOffset, 4, 3, false},
        {"colours used 0x0102", kBmpColorsUsedOffset, 4, 0x0102, false},
        {"colours used 2 plus bit 16", kBmpColorsUsedOffset, 4, 0x00010002, false},
        {"colours used 2 plus bit 31", kBmpColorsUsedOffset, 4, 0x80000002, false},
        {"file size 0", dots::kBmpFileSizeOffset, 4, 0, true},
        {"file size all ones", dots::kBmpFileSizeOffset, 4, 0xFFFFFFFF, true},
        {"reserved 1", dots::kBmpReserved1Offset, 2, 0xFFFF, true},
        {"reserved 2", dots::kBmpReserved2Offset, 2, 0x1234, true},
        {"info header 108", dots::kBmpInfoSizeOffset, 4, 108, true},
        {"info header 124", dots::kBmpInfoSizeOffset, 4, 124, true},
        {"info header 0", dots::kBmpInfoSizeOffset, 4, 0, true},
        {"pixel offset 130", dots::kBmpPixelOffsetOffset, 4, 130, true},
        {"pixel offset 0", dots::kBmpPixelOffsetOffset, 4, 0, true},
        {"x pels per metre", dots::kBmpXPelsOffset, 4, 2835, true},
        {"y pels per metre", dots::kBmpYPelsOffset, 4, 0xFFFFFFFF, true},
        {"colours important 0", dots::kBmpColorsImportantOffset, 4, 0, true},
        {"colours important 256", dots::kBmpColorsImportantOffset, 4, 256, true},
        {"palette white first", dots::kBmpPaletteOffset, 4, 0x00FFFFFF, true},
        {"palette black second", dots::kBmpPaletteOffset + 4, 4, 0, true},
        {"palette red", dots::kBmpPaletteOffset + 4, 4, 0xFF0000FF, true},
        {"image size 0", dots::kBmpImageSizeOffset, 4, 0, true},
        {"height negative", dots::kBmpHeightOffset, 4, 0xFFFFFFD0, true},
    };
    const dots::MonoBmpHeader base = dots::build_mono_bmp_header(64, 48, 8);
    for (const Case& c : cases) {
        EXPECT_EQ(dots::accept_mono_bmp_header(with_field(base, c.offset, c.size, c.value)).accepted,
                  c.accepted)
            << c.what;
    }
    // A white-first palette is taken as it stands: both entries swapped.
    const dots::MonoBmpHeader swapped = with_field(
        with_field(base, dots::kBmpPaletteOffset, 4, 0x00FFFFFF), dots::kBmpPaletteOffset + 4, 4, 0);
    EXPECT_TRUE(dots::accept_mono_bmp_header(swapped).accepted);
}

TEST(AcceptMonoBmpHeader, EverySingleBitFlipRejectsIffItHitsACheckedField) {
    // Bytes of bfType, biPlanes, biBitCount, biCompression and biClrUsed.
    std::array<bool, dots::kMonoBmpHeaderSize> checked{};
    const std::pair<std::size_t, std::size_t> fields[] = {
        {dots::kBmpTypeOffset, 2},        {dots::kBmpPlanesOffset, 2},
        {dots::kBmpBitCountOffset, 2},    {dots::kBmpCompressionOffset, 4},
        {dots::kBmpColorsUsedOffset, 4}};
    for (const auto& [offset, size] : fields) {
        for (std::size_t i = 0; i < size; ++i) {
            checked[offset + i] = true;
        }
    }
    const dots::MonoBmpHeader base = dots::build_mono_bmp_header(100, 3, 16);
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            dots::MonoBmpHeader h = base;
            h[at] = static_cast<std::uint8_t>(h[at] ^ (1u << bit));
            EXPECT_EQ(dots::accept_mono_bmp_header(h).accepted, !checked[at])
                << "offset " << at << " bit " << bit;
        }
        dots::MonoBmpHeader h = base;
        h[at] = static_cast<std::uint8_t>(~h[at]);
        EXPECT_EQ(dots::accept_mono_bmp_header(h).accepted, !checked[at]) << "offset " << at;
    }
}

TEST(AcceptMonoBmpHeader, ReadsSignedDimensionsAndUnsignedSizes) {
    dots::MonoBmpHeader h = dots::build_mono_bmp_header(100, 3, 16);
    dots::put_le32(h.data() + dots::kBmpWidthOffset, 0xFFFFFFFF);
    dots::put_le32(h.data() + dots::kBmpHeightOffset, 0x80000000);
    dots::put_le32(h.data() + dots::kBmpImageSizeOffset, 0xFEDCBA98);
    dots::put_le32(h.data() + dots::kBmpPixelOffsetOffset, 0x89ABCDEF);
    const dots::MonoBmpInfo info = dots::accept_mono_bmp_header(h);
    EXPECT_TRUE(info.accepted);
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.height, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(info.image_size, 0xFEDCBA98u);
    EXPECT_EQ(info.pixel_offset, 0x89ABCDEFu);
}

}  // namespace
