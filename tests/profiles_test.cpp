// The two tool profiles: the header checks and the row geometry they give.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "bid_format.h"
#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "mono_bmp.h"
#include "core_calls.h"
#include "pictures.h"

namespace {

using dots::Refusal;
using dots_test::bmp_header;
using dots_test::Bytes;
using dots_test::Field;

// Each header goes through the profile's check, which adds the geometry, and through the plain
// format check; both must read the same sizes and row length. Width 13 takes (13 + 7) / 8 = 2
// bytes in, rounded up to 4 bytes out.
TEST(DotsoutGeometry, BidRowsInAndPaddedBmpRowsOut) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t row_length, stride;
    };
    const Case cases[] = {{0, 5, 0, 0},      {1, 1, 1, 4},
                          {8, 2, 1, 4},      {13, 3, 2, 4},
                          {33, 7, 5, 8},     {100, 3, 13, 16},
                          {640, 48, 80, 80}, {64, 48, 8, 8},
                          {13, 0, 2, 4},     {9999, 9999, 1250, 1252}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes header = dots_test::bid_header(c.width, c.height);
        dots::HeaderFacts f;
        ASSERT_EQ(dots::check_input_header(header, dots::kDotsoutProfile, f), Refusal::none);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.geometry.source_stride, c.row_length);
        // Only the bytes that come from the BID row are inverted: at width 13 that is 2 of the 4
        // written, the rest being padding. The buffer has to hold the longer output row.
        EXPECT_EQ(f.geometry.invert_length, c.row_length);
        EXPECT_EQ(f.geometry.output_length, c.stride);
        EXPECT_EQ(f.geometry.buffer_size, c.stride);
        EXPECT_EQ(f.geometry.row_count, c.height);
        // BID rows follow the 32-byte header directly, so there is nothing to skip.
        EXPECT_EQ(f.geometry.rows_gap, 0u);
        // The format's rule, which the viewers read by.
        const dots::BidInput input = dots::check_bid_input(header);
        EXPECT_EQ(input.refusal, Refusal::none);
        EXPECT_EQ(input.width, c.width);
        EXPECT_EQ(input.height, c.height);
        EXPECT_EQ(input.row_length, c.row_length);
        EXPECT_EQ(input.rows_offset, 32u);
    }
}

// Both checks must refuse, and for the same reason. The sign has to be tested for itself: (-1 + 7)
// / 8 and (-8 + 7) / 8 are both 0 in integer division, a row length that would look like that of
// an empty picture.
TEST(DotsoutGeometry, RefusesNegativeNumbersAndAMissingSignature) {
    Bytes unsigned_header = dots_test::bid_header(64, 48);
    // Byte 10 is the first of the signature, after two four-column numbers, the x and a space.
    unsigned_header[10] = 'b';
    Bytes negative_unsigned = dots_test::bid_header(-1, 48);
    negative_unsigned[10] = 'b';
    struct Case {
        const char* what;
        Bytes header;
        Refusal refusal;
    };
    const Case cases[] = {
        {"-1 by 48", dots_test::bid_header(-1, 48), Refusal::negative_size},
        {"64 by -1", dots_test::bid_header(64, -1), Refusal::negative_size},
        {"-8 by 1", dots_test::bid_header(-8, 1), Refusal::negative_size},
        {"-999 by -999", dots_test::bid_header(-999, -999), Refusal::negative_size},
        {"-31 by 5", dots_test::bid_header(-31, 5), Refusal::negative_size},
        {"signature in lower case", unsigned_header, Refusal::no_signature},
        // The signature is checked first.
        {"negative and no signature", negative_unsigned, Refusal::no_signature},
        // A BMP file is not a BID file.
        {"BMP header", dots_test::kBmpHeader64x48, Refusal::no_signature},
    };
    for (const Case& c : cases) {
        dots::HeaderFacts f;
        // The BMP header is longer than a BID header, so each case is cut to the 32 bytes that the
        // check takes.
        const Refusal got = dots::check_dotsout_header(std::span(c.header.data(), 32), f);
        EXPECT_EQ(got, c.refusal) << c.what << ": " << dots::refusal_name(got);
        const Refusal rule = dots::check_bid_input(std::span(c.header.data(), 32)).refusal;
        EXPECT_EQ(rule, c.refusal) << c.what << ": " << dots::refusal_name(rule);
    }
}

// The start of a file that ends within its header: zeros for the bytes it
// lacks, as the frame reads it. The end mark (byte 31) is never checked, so
// 31 bytes hold a whole header; a byte fewer cuts the signature.
TEST(BidInputRule, ShortStartsCountZerosForTheMissingBytes) {
    const Bytes header = dots_test::bid_header(13, 7);
    struct Case {
        std::size_t length;
        Refusal refusal;
    };
    // The signature fills bytes 10 to 30. A start of 30 bytes lacks its final line feed, while 31
    // bytes hold all of it.
    const Case cases[] = {{0, Refusal::no_signature},  {9, Refusal::no_signature},
                          {30, Refusal::no_signature}, {31, Refusal::none},
                          {32, Refusal::none},         {40, Refusal::none}};
    Bytes longer = header;
    longer.resize(40, 0xA5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The vector still holds the real header bytes behind the end of a short span. A check
        // that read past the span would find the whole signature and accept, so the refusals also
        // show that the length is respected.
        const std::span start(longer.data(), c.length);
        const dots::BidInput input = dots::check_bid_input(start);
        EXPECT_EQ(input.refusal, c.refusal);
        dots::HeaderFacts f;
        EXPECT_EQ(dots::check_input_header(start, dots::kDotsoutProfile, f), c.refusal);
        if (c.refusal == Refusal::none) {
            EXPECT_EQ(input.width, 13);
            EXPECT_EQ(input.height, 7);
            EXPECT_EQ(input.row_length, 2u);
        }
    }
}

// The stride is the image size divided by the height, rounded down, as long as it covers a row.
// Otherwise, and for height 0 where nothing can be divided, it is the row length rounded up to 4
// bytes.
TEST(DotsinGeometry, StrideFromImageSizeOverHeight) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint32_t image_size, pixel_offset;
        std::uint16_t stride, row_length;
        std::uint32_t gap;
    };
    // At 100 by 3 a row needs 13 bytes. 50 / 3 gives 16, 51 / 3 gives 17 and 39 / 3 just 13, all
    // accepted; 38 / 3 gives 12, too short, so the padded length 16 is used. The gap is the pixel
    // offset less 62, or 0 if the offset is smaller: 130 gives 68.
    const Case cases[] = {
        {"64 by 48", 64, 48, 384, 62, 8, 8, 0},
        {"100 by 3", 100, 3, 48, 62, 16, 13, 0},
        {"image size over by less than the height", 100, 3, 50, 62, 16, 13, 0},
        {"image size over by the height", 100, 3, 51, 62, 17, 13, 0},
        {"quotient equal to the row length", 100, 3, 39, 62, 13, 13, 0},
        {"quotient one short of the row length", 100, 3, 38, 62, 16, 13, 0},
        {"image size 0", 100, 3, 0, 62, 16, 13, 0},
        {"image size 0, width 13", 13, 5, 0, 62, 4, 2, 0},
        {"image size 0, width 33", 33, 2, 0, 62, 8, 5, 0},
        {"width 0", 0, 5, 0, 62, 0, 0, 0},
        {"height 0", 13, 0, 0, 62, 4, 2, 0},
        {"height 0, any image size", 13, 0, 0xFFFFFFFF, 62, 4, 2, 0},
        {"largest picture", 9999, 9999, 1252u * 9999u, 62, 1252, 1250, 0},
        {"largest stride", 9999, 1, dots::kLongestSourceStride, 62, 32767, 1250, 0},
        {"gap before the pixels", 64, 48, 384, 130, 8, 8, 68},
        {"one byte of gap", 64, 48, 384, 63, 8, 8, 1},
        {"offset inside the header", 64, 48, 384, 14, 8, 8, 0},
        {"offset 0", 64, 48, 384, 0, 8, 8, 0},
        {"last row ends at the largest offset", 64, 48, 384, kMax - 384, 8, 8, kMax - 384 - 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes h = bmp_header(c.width, c.height, c.image_size, c.pixel_offset);
        dots::HeaderFacts f;
        const Refusal got = dots::check_input_header(h, dots::kDotsinProfile, f);
        ASSERT_EQ(got, Refusal::none) << dots::refusal_name(got);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.geometry.source_stride, c.stride);
        EXPECT_EQ(f.geometry.invert_length, c.row_length);
        EXPECT_EQ(f.geometry.output_length, c.row_length);
        // Here the stored input row is the longer one, so it sets the buffer size, while only the
        // row length is inverted and written.
        EXPECT_EQ(f.geometry.buffer_size, c.stride);
        EXPECT_EQ(f.geometry.row_count, c.height);
        EXPECT_EQ(f.geometry.rows_gap, c.gap);
    }
}

// A BID header has four columns for each number, so 9999 is the largest size. The other limits are
// the longest source stride and a last row that ends no later than kMax.
TEST(DotsinGeometry, RefusesWhatABidHeaderCannotHoldOrAFileOffsetCannotReach) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    // This value has no positive counterpart in 32 bits, so a check that negated the height first
    // would overflow.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint32_t image_size, pixel_offset;
        Refusal refusal;
        std::vector<Field> fields = {};  // written over the header last
    };
    // Apart from the cases that combine two faults, the other fields fit, so one check alone can
    // refuse: 3756 is 3 rows of 1252 bytes, the padded row of width 10000. The rows of 384 bytes
    // end at kMax + 1 when they start at kMax - 383. An offset out of range is refused even when
    // height 0 leaves no rows to read.
    const Case cases[] = {
        {"negative width", -1, 3, 48, 62, Refusal::width_range},
        {"width 10000", 10000, 3, 3756, 62, Refusal::width_range},
        {"negative height (top-down)", 100, -3, 48, 62, Refusal::height_range},
        {"most negative height", 100, kMin, 48, 62, Refusal::height_range},
        {"height 10000", 8, 10000, 40000, 62, Refusal::height_range},
        {"quotient one beyond the longest stride", 1, 1, dots::kLongestSourceStride + 1, 62,
         Refusal::stride_too_long},
        {"quotient 65536, 0 in 16 bits", 8, 2, 131072, 62, Refusal::stride_too_long},
        {"quotient beyond 16 bits", 8, 3, 0xFFFFFFFF, 62, Refusal::stride_too_long},
        {"last row ends one past the largest offset", 64, 48, 384, kMax - 383,
         Refusal::rows_beyond_offsets},
        {"offset at 2^31", 64, 48, 384, kMax + 1, Refusal::rows_beyond_offsets},
        {"largest offset", 64, 48, 384, 0xFFFFFFFF, Refusal::rows_beyond_offsets},
        {"largest offset, height 0", 64, 0, 0, 0xFFFFFFFF, Refusal::rows_beyond_offsets},
        // The first failing check gives the reason: the format's fields,
        // then width, height, stride and the end of the rows.
        {"colours and width",
         10000,
         3,
         48,
         62,
         Refusal::wrong_colours,
         {{dots::kBmpColoursUsedOffset, 4, 0}}},
        {"width and height", 10000, -3, 48, 62, Refusal::width_range},
        {"height and stride", 8, 10000, 0xFFFFFFFF, 62, Refusal::height_range},
        {"stride and offset", 8, 3, 0xFFFFFFFF, 0xFFFFFFFF, Refusal::stride_too_long},
    };
    for (const Case& c : cases) {
        // The extra fields go over the finished header, which lets a case spoil a field that
        // bmp_header() takes no argument for.
        const Bytes h = dots_test::with_fields(
            bmp_header(c.width, c.height, c.image_size, c.pixel_offset), c.fields);
        dots::HeaderFacts f;
        const Refusal got = dots::check_bmp_input(h, f);
        EXPECT_EQ(got, c.refusal) << c.what << ": " << dots::refusal_name(got);
    }
}

}  // namespace
