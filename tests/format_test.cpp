// The header operations of the two formats, called directly.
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
#include "mono_bmp.h"
#include "pictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using dots::Refusal;
using dots_test::kSignature;

// As a string, the 32 bytes compare in one expectation and a mismatch prints as text.
std::string header_text(const dots::BidHeader& h) {
    return std::string(h.begin(), h.end());
}

dots::BidHeader bid_header_of(const std::string& text) {
    dots::BidHeader h{};
    EXPECT_EQ(text.size(), h.size()) << "fixture is not 32 bytes: " << text;
    // The smaller of the two lengths bounds the copy, so a fixture of the wrong length is reported
    // without running past either buffer, and a short one leaves zeros at the end.
    std::memcpy(h.data(), text.data(), std::min(text.size(), h.size()));
    return h;
}

// ---------------------------------------------------------------- BID header

TEST(FormatBidHeader, WritesSixHundredFortyByFortyEightByteForByte) {
    dots::BidHeader h;
    ASSERT_TRUE(dots::format_bid_header(640, 48, h));
    // Ten bytes of numbers, 21 of signature and the closing 0x1A make the 32 that the next line
    // checks.
    const std::string want = std::string(" 640x  48 ") + kSignature + '\x1a';
    ASSERT_EQ(want.size(), 32u);
    EXPECT_EQ(header_text(h), want);
}

// Each number is right-aligned in four columns, with x between and a space after: 13 by 5 gives
// two spaces, 13, x, three spaces, 5, space. A minus sign takes a column, so the range is -999 to
// 9999 and not symmetric.
TEST(FormatBidHeader, FillsFourColumnsAtTheLimits) {
    struct Case {
        std::int32_t width, height;
        const char* numbers;  // the first ten bytes
    };
    const Case cases[] = {
        {0, 0, "   0x   0 "},       {1, 1, "   1x   1 "},   {9999, 9999, "9999x9999 "},
        {-999, -999, "-999x-999 "}, {-1, 10, "  -1x  10 "}, {13, 5, "  13x   5 "},
    };
    for (const Case& c : cases) {
        dots::BidHeader h;
        ASSERT_TRUE(dots::format_bid_header(c.width, c.height, h)) << c.numbers;
        EXPECT_EQ(header_text(h), std::string(c.numbers) + kSignature + '\x1a');
    }
}

TEST(FormatBidHeader, RefusesNumbersBeyondFourColumnsAndLeavesTheOutput) {
    // 10000 and -1000 are the first numbers on each side that need five columns. 65536 + 640 and
    // -65536 + 48 have 640 and 48 as their low 16 bits, so a range check made after narrowing to
    // 16 bits would let them through.
    const std::int32_t too_wide[] = {10000,
                                     -1000,
                                     65536 + 640,
                                     -65536 + 48,
                                     std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t bad : too_wide) {
        // The bad number takes each place in turn with a good one beside it, so a check of only
        // the width or only the height does not pass.
        for (const bool bad_is_width : {true, false}) {
            dots::BidHeader h;
            // A known fill shows a partial write: a refused call must not have stored even the
            // valid half of the numbers.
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
    constexpr Refusal kNone = Refusal::none;
    constexpr Refusal kNoSignature = Refusal::no_signature;
    struct Case {
        const char* what;
        std::string bytes;
        Refusal refusal;
        std::int32_t width, height;
    };
    // Width is read from bytes 0 to 3 and height from bytes 5 to 8; bytes 4, 9 and 31 do not
    // affect the result. So 1234567890 gives 1234 and 6789, with 5 and 0 skipped. A number may
    // start with blanks and one sign directly before the digits, and it ends at the first other
    // byte: 12ab is 12, and "+ 12" is 0. The signature has to match exactly in case, spacing and
    // line end.
    const Case cases[] = {
        {"640 by 48", " 640x  48 " + tail, kNone, 640, 48},
        {"other letter for x", " 640*  48 " + tail, kNone, 640, 48},
        {"other byte for the space", " 640x  48#" + tail, kNone, 640, 48},
        {"zero last byte", " 640x  48 " + kSignature + '\0', kNone, 640, 48},
        {"LF as last byte", " 640x  48 " + kSignature + '\n', kNone, 640, 48},
        {"digits without leading spaces", "64  x48   " + tail, kNone, 64, 48},
        {"digits then other bytes", "12abx3z4  " + tail, kNone, 12, 3},
        {"tabs before digits", "\t 64x\t\t\t7 " + tail, kNone, 64, 7},
        {"plus sign", "+640x +48 " + tail, kNone, 640, 48},
        // Negative numbers are read; refusing them is the profile's part.
        {"minus sign", "-999x  -5 " + tail, kNone, -999, -5},
        {"sign then space", "+ 12x- 12 " + tail, kNone, 0, 0},
        {"two signs", " +-1x -+1 " + tail, kNone, 0, 0},
        {"no digits", "    x     " + tail, kNone, 0, 0},
        {"letters only", "abcdxefgh " + tail, kNone, 0, 0},
        {"number stops at its fourth column", "1234567890" + tail, kNone, 1234, 6789},
        {"column five is not read", "9999999999" + tail, kNone, 9999, 9999},
        {"signature in lower case", " 640x  48 bit image data     \r\n\x1a", kNoSignature, 640, 48},
        {"signature in upper case", " 640x  48 BIT IMAGE DATA     \r\n\x1a", kNoSignature, 640, 48},
        {"four spaces", std::string(" 640x  48 Bit Image Data    \r\n\x1a ", 32), kNoSignature, 640,
         48},
        {"LF CR", " 640x  48 Bit Image Data     \n\r\x1a", kNoSignature, 640, 48},
        {"CR missing", std::string(" 640x  48 Bit Image Data      \n\x1a", 32), kNoSignature, 640,
         48},
        {"all zero", std::string(32, '\0'), kNoSignature, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dots::BidDimensions d = dots::parse_bid_header(bid_header_of(c.bytes));
        EXPECT_EQ(d.refusal, c.refusal) << dots::refusal_name(d.refusal);
        // The numbers are compared for refused headers too: parsing fills them in whether or not
        // the signature matches.
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
    }
}

// Formatting is compared with the fixture builder before it is parsed back, so that matching
// mistakes in the formatter and the parser cannot cancel out. Widths and heights are crossed,
// which also catches a mix-up of the two numbers.
TEST(ParseBidHeader, ReadsBackEveryFormattedLimit) {
    const std::int32_t values[] = {0, 1, 7, 8, 13, 99, 640, 1000, 9999, -1, -999};
    for (const std::int32_t w : values) {
        for (const std::int32_t h : values) {
            dots::BidHeader header;
            ASSERT_TRUE(dots::format_bid_header(w, h, header));
            EXPECT_BYTES(header, dots_test::bid_header(w, h));
            const dots::BidDimensions d = dots::parse_bid_header(header);
            EXPECT_EQ(d.refusal, Refusal::none);
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
        }
    }
}

// 9999 + 7 = 10006, and 10006 / 8 rounds down to 1250. For -8 the sum is -1, which is 0xFFFFFFFF
// unsigned; shifted right by three it is 0x1FFFFFFF, and the low 16 bits are 0xFFFF. For -1 the
// sum is 6, so the length is 0.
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

TEST(BuildMonoBmpHeader, WritesSixtyFourByFortyEightAndHundredByThreeByteForByte) {
    // The stride is an argument, already padded: 64 pixels fill 8 bytes, while 100 pixels need 13
    // and are passed as 16.
    EXPECT_BYTES(dots::build_mono_bmp_header(64, 48, 8), dots_test::kBmpHeader64x48);
    EXPECT_BYTES(dots::build_mono_bmp_header(100, 3, 16), dots_test::bmp_header_100x3());
}

// The image size comes from the stride given and not from the width: 33 by 7 with stride 8 gives
// 56, and the file size is 62 more, 118. In the last row 0xFFFF * 0x20000 is 0x1FFFE0000, of which
// 32 bits keep 0xFFFE0000.
TEST(BuildMonoBmpHeader, SizesFollowStrideTimesHeight) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t stride;
        std::uint32_t image_size;
    };
    const Case cases[] = {
        {0, 5, 0, 0},
        {13, 0, 4, 0},
        {1, 1, 4, 4},
        {8, 2, 4, 8},
        {33, 7, 8, 56},
        {640, 48, 80, 3840},
        {9999, 9999, 1252, 1252u * 9999u},
        // The product is taken in 32 bits, so it wraps for a stride and height
        // that no BID picture has.
        {0, 0x20000, 0xFFFF, 0xFFFE0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
        const dots::MonoBmpHeader h = dots::build_mono_bmp_header(c.width, c.height, c.stride);
        // Everything but the four size-dependent fields is that of 64 by 48.
        const Bytes want = dots_test::with_fields(
            dots_test::kBmpHeader64x48,
            {{dots::kBmpFileSizeOffset, 4, c.image_size + 62u},
             {dots::kBmpWidthOffset, 4, static_cast<std::uint32_t>(c.width)},
             {dots::kBmpHeightOffset, 4, static_cast<std::uint32_t>(c.height)},
             {dots::kBmpImageSizeOffset, 4, c.image_size}});
        EXPECT_BYTES(h, want);
    }
}

// A BMP row is padded to a multiple of four bytes, a BID row only to a whole byte. A width of 33
// needs 5 bytes and a stride of 8; 9999 needs 1250 and a stride of 1252; 640 needs 80, already a
// multiple of four, so nothing is added.
TEST(MonoBmpStride, RoundsBitsUpToWholeWords) {
    struct Case {
        std::int32_t width;
        std::uint16_t row_length;
        std::uint32_t stride;
    };
    const Case cases[] = {{0, 0, 0},  {1, 1, 4},     {8, 1, 4},     {32, 4, 4},
                          {33, 5, 8}, {100, 13, 16}, {640, 80, 80}, {9999, 1250, 1252}};
    for (const Case& c : cases) {
        EXPECT_EQ(dots::bid_row_length(c.width), c.row_length) << "width " << c.width;
        EXPECT_EQ(dots::natural_mono_bmp_stride(c.width), c.stride) << "width " << c.width;
    }
}

dots::MonoBmpHeader header_of(const Bytes& bytes) {
    dots::MonoBmpHeader h{};
    EXPECT_EQ(bytes.size(), h.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), h.size()), h.begin());
    return h;
}

// Works on a copy, so one base header serves a whole table without the changes of one row reaching
// the next.
dots::MonoBmpHeader with(const dots::MonoBmpHeader& h,
                         const std::vector<dots_test::Field>& fields) {
    return header_of(dots_test::with_fields(Bytes(h.begin(), h.end()), fields));
}

TEST(AcceptMonoBmpHeader, ReadsSixtyFourByFortyEight) {
    const dots::MonoBmpInfo info =
        dots::accept_mono_bmp_header(header_of(dots_test::kBmpHeader64x48));
    EXPECT_EQ(info.refusal, Refusal::none);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    // The size is 8 bytes a row for 48 rows, and the pixels follow straight after the 62 header
    // bytes.
    EXPECT_EQ(info.image_size, 384u);
    EXPECT_EQ(info.pixel_offset, 62u);
}

TEST(AcceptMonoBmpHeader, ChecksExactlyTypePlanesBitCountCompressionAndColoursUsed) {
    using dots::kBmpBitCountOffset, dots::kBmpColoursUsedOffset, dots::kBmpCompressionOffset,
        dots::kBmpPlanesOffset, dots::kBmpTypeOffset;
    constexpr Refusal kNone = Refusal::none;
    struct Case {
        const char* what;
        std::vector<dots_test::Field> fields;
        Refusal refusal;
    };
    // The base header is accepted as it is, so the fields listed in a row are the only cause of a
    // refusal. Planes 0x0101 and colours used 0x00010002 have a valid low part and are refused
    // only if the full width of the field is compared. The rows with two bad fields list the
    // later-checked one first, so the answer has to follow the order of the checks: type, planes,
    // bit count, compression, colours. BMP fields are little-endian, so type 0x424D is the bytes
    // M, B.
    const Case cases[] = {
        {"type MB", {{kBmpTypeOffset, 2, 0x424D}}, Refusal::wrong_type},
        {"type BA", {{kBmpTypeOffset, 2, 0x4142}}, Refusal::wrong_type},
        {"type 0", {{kBmpTypeOffset, 2, 0}}, Refusal::wrong_type},
        {"planes 0", {{kBmpPlanesOffset, 2, 0}}, Refusal::wrong_planes},
        {"planes 2", {{kBmpPlanesOffset, 2, 2}}, Refusal::wrong_planes},
        {"planes 0x0101", {{kBmpPlanesOffset, 2, 0x0101}}, Refusal::wrong_planes},
        {"bit count 4", {{kBmpBitCountOffset, 2, 4}}, Refusal::wrong_bit_count},
        {"bit count 8", {{kBmpBitCountOffset, 2, 8}}, Refusal::wrong_bit_count},
        {"bit count 0x0101", {{kBmpBitCountOffset, 2, 0x0101}}, Refusal::wrong_bit_count},
        {"compression 1", {{kBmpCompressionOffset, 4, 1}}, Refusal::compressed},
        {"compression in bits 16..23",
         {{kBmpCompressionOffset, 4, 0x00010000}},
         Refusal::compressed},
        {"compression in bits 24..31",
         {{kBmpCompressionOffset, 4, 0x80000000}},
         Refusal::compressed},
        {"colours used 0", {{kBmpColoursUsedOffset, 4, 0}}, Refusal::wrong_colours},
        {"colours used 3", {{kBmpColoursUsedOffset, 4, 3}}, Refusal::wrong_colours},
        {"colours used 0x0102", {{kBmpColoursUsedOffset, 4, 0x0102}}, Refusal::wrong_colours},
        {"colours used 2 plus bit 16",
         {{kBmpColoursUsedOffset, 4, 0x00010002}},
         Refusal::wrong_colours},
        {"colours used 2 plus bit 31",
         {{kBmpColoursUsedOffset, 4, 0x80000002}},
         Refusal::wrong_colours},
        // The first failing field in the order of the checks gives the reason.
        {"type and colours",
         {{kBmpColoursUsedOffset, 4, 0}, {kBmpTypeOffset, 2, 0}},
         Refusal::wrong_type},
        {"planes and bit count",
         {{kBmpBitCountOffset, 2, 8}, {kBmpPlanesOffset, 2, 2}},
         Refusal::wrong_planes},
        {"bit count and compression",
         {{kBmpCompressionOffset, 4, 1}, {kBmpBitCountOffset, 2, 4}},
         Refusal::wrong_bit_count},
        {"compression and colours",
         {{kBmpColoursUsedOffset, 4, 0}, {kBmpCompressionOffset, 4, 1}},
         Refusal::compressed},
        {"all five",
         {{kBmpTypeOffset, 2, 0},
          {kBmpPlanesOffset, 2, 0},
          {kBmpBitCountOffset, 2, 0},
          {kBmpCompressionOffset, 4, 1},
          {kBmpColoursUsedOffset, 4, 0}},
         Refusal::wrong_type},
        // Fields that are read as they are.
        {"file size 0", {{dots::kBmpFileSizeOffset, 4, 0}}, kNone},
        {"file size all ones", {{dots::kBmpFileSizeOffset, 4, 0xFFFFFFFF}}, kNone},
        {"reserved 1", {{dots::kBmpReserved1Offset, 2, 0xFFFF}}, kNone},
        {"reserved 2", {{dots::kBmpReserved2Offset, 2, 0x1234}}, kNone},
        {"info header 108", {{dots::kBmpInfoSizeOffset, 4, 108}}, kNone},
        {"info header 124", {{dots::kBmpInfoSizeOffset, 4, 124}}, kNone},
        {"info header 0", {{dots::kBmpInfoSizeOffset, 4, 0}}, kNone},
        {"pixel offset 130", {{dots::kBmpPixelOffsetOffset, 4, 130}}, kNone},
        {"pixel offset 0", {{dots::kBmpPixelOffsetOffset, 4, 0}}, kNone},
        {"x pels per metre", {{dots::kBmpXPelsOffset, 4, 2835}}, kNone},
        {"y pels per metre", {{dots::kBmpYPelsOffset, 4, 0xFFFFFFFF}}, kNone},
        {"colours important 0", {{dots::kBmpColoursImportantOffset, 4, 0}}, kNone},
        {"colours important 256", {{dots::kBmpColoursImportantOffset, 4, 256}}, kNone},
        {"palette white first", {{dots::kBmpPaletteOffset, 4, 0x00FFFFFF}}, kNone},
        {"palette black second", {{dots::kBmpPaletteOffset + 4, 4, 0}}, kNone},
        {"palette red", {{dots::kBmpPaletteOffset + 4, 4, 0xFF0000FF}}, kNone},
        {"palette swapped",
         {{dots::kBmpPaletteOffset, 4, 0x00FFFFFF}, {dots::kBmpPaletteOffset + 4, 4, 0}},
         kNone},
        {"image size 0", {{dots::kBmpImageSizeOffset, 4, 0}}, kNone},
        {"height negative", {{dots::kBmpHeightOffset, 4, 0xFFFFFFD0}}, kNone},
    };
    const dots::MonoBmpHeader base = header_of(dots_test::kBmpHeader64x48);
    for (const Case& c : cases) {
        const Refusal got = dots::accept_mono_bmp_header(with(base, c.fields)).refusal;
        EXPECT_EQ(got, c.refusal) << c.what << ": " << dots::refusal_name(got);
    }
}

// The 14 bytes of the five checked fields must refuse with their own reason, and the other 48 must
// change nothing. Entries that the first loop does not fill stay zero, so the test relies on
// Refusal::none being the zero enumerator.
TEST(AcceptMonoBmpHeader, EverySingleBitFlipRefusesIffItHitsACheckedField) {
    // The reason each byte of bfType, biPlanes, biBitCount, biCompression and
    // biClrUsed gives; none for every other byte.
    std::array<Refusal, dots::kMonoBmpHeaderSize> reason{};
    struct Checked {
        std::size_t offset, size;
        Refusal refusal;
    };
    const Checked fields[] = {{dots::kBmpTypeOffset, 2, Refusal::wrong_type},
                              {dots::kBmpPlanesOffset, 2, Refusal::wrong_planes},
                              {dots::kBmpBitCountOffset, 2, Refusal::wrong_bit_count},
                              {dots::kBmpCompressionOffset, 4, Refusal::compressed},
                              {dots::kBmpColoursUsedOffset, 4, Refusal::wrong_colours}};
    for (const Checked& f : fields) {
        for (std::size_t i = 0; i < f.size; ++i) {
            reason[f.offset + i] = f.refusal;
        }
    }
    const dots::MonoBmpHeader base = header_of(dots_test::bmp_header_100x3());
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy for each flip leaves one changed bit in the header; with more, the
            // first check to fail would hide the others.
            dots::MonoBmpHeader h = base;
            h[at] = static_cast<std::uint8_t>(h[at] ^ (1u << bit));
            EXPECT_EQ(dots::accept_mono_bmp_header(h).refusal, reason[at])
                << "offset " << at << " bit " << bit;
        }
        dots::MonoBmpHeader h = base;
        // The complement is an int with its upper bits affected too, and the cast keeps the low
        // eight: 0x00 becomes 0xFF.
        h[at] = static_cast<std::uint8_t>(~h[at]);
        EXPECT_EQ(dots::accept_mono_bmp_header(h).refusal, reason[at]) << "offset " << at;
    }
}

// All four values have the top bit set, which tells signed from unsigned reading: 0xFFFFFFFF is a
// width of -1 and 0x80000000 a height of -2147483648, while the image size and the pixel offset
// stay above 0x7FFFFFFF. Those two are made of four different bytes, so a wrong byte order shows
// up.
TEST(AcceptMonoBmpHeader, ReadsSignedDimensionsAndUnsignedSizes) {
    const dots::MonoBmpInfo info = dots::accept_mono_bmp_header(with(
        header_of(dots_test::bmp_header_100x3()), {{dots::kBmpWidthOffset, 4, 0xFFFFFFFF},
                                                   {dots::kBmpHeightOffset, 4, 0x80000000},
                                                   {dots::kBmpImageSizeOffset, 4, 0xFEDCBA98},
                                                   {dots::kBmpPixelOffsetOffset, 4, 0x89ABCDEF}}));
    // Negative dimensions are no ground for refusal at this step, so they come back to the caller
    // as read.
    EXPECT_EQ(info.refusal, Refusal::none);
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.height, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(info.image_size, 0xFEDCBA98u);
    EXPECT_EQ(info.pixel_offset, 0x89ABCDEFu);
}

}  // namespace
