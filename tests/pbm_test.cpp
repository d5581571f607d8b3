// The PBM header of the filters (core/pbm_format.h), called directly: the
// reader fed one byte at a time, as pbmtobid feeds it, and the header that
// bidtopbm writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pbm_format.h"

namespace {

using dots::PbmCoding;
using dots::PbmHeaderStep;

struct HeaderCase {
    const char* name;
    std::string bytes;
    PbmHeaderStep last;  // what the last byte fed gave (more: the bytes ran out first)
    std::size_t fed;     // bytes fed until then
    std::int32_t width = 0;
    std::int32_t height = 0;
    PbmCoding coding = PbmCoding::raw;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

std::string header_case_name(const ::testing::TestParamInfo<HeaderCase>& info) {
    return info.param.name;
}

class PbmHeaders : public ::testing::TestWithParam<HeaderCase> {};

// The reader stops at the byte that ends the header, so that the raster
// starts right after it; it refuses at the first byte that no PBM header
// holds there.
TEST_P(PbmHeaders, EndWhereTheRasterStarts) {
    const HeaderCase& c = GetParam();
    dots::PbmHeaderReader reader;
    PbmHeaderStep step = PbmHeaderStep::more;
    std::size_t fed = 0;
    while (step == PbmHeaderStep::more && fed < c.bytes.size()) {
        step = dots::feed_pbm_header(reader, static_cast<std::uint8_t>(c.bytes[fed]));
        ++fed;
    }
    EXPECT_EQ(step, c.last);
    EXPECT_EQ(fed, c.fed);
    if (c.last == PbmHeaderStep::complete) {
        EXPECT_EQ(reader.width, c.width);
        EXPECT_EQ(reader.height, c.height);
        EXPECT_EQ(reader.coding, c.coding);
    }
}

constexpr auto kComplete = PbmHeaderStep::complete;
constexpr auto kRefused = PbmHeaderStep::refused;
constexpr auto kMore = PbmHeaderStep::more;

INSTANTIATE_TEST_SUITE_P(
    Pbm, PbmHeaders,
    ::testing::Values(
        HeaderCase{"AsNetpbmWritesIt", "P4\n13 3\n\xff", kComplete, 8, 13, 3},
        HeaderCase{"Plain", "P1 13 3\n0", kComplete, 8, 13, 3, PbmCoding::plain},
        HeaderCase{"CommentsEverywhere", "P4#a\n 13#b\r3#c\n\xff", kComplete, 15, 13, 3},
        HeaderCase{"CommentEndsTheWidth", "P4 13#c\n3 ", kComplete, 10, 13, 3},
        HeaderCase{"TabsAndCrLf", "P4\r\n13\t3\r\n", kComplete, 9, 13, 3},
        HeaderCase{"WhitespaceRunsBetweenTheParts", "P4 \n\t 13 \v\f 3 ", kComplete, 14, 13, 3},
        HeaderCase{"NoWhitespaceAfterTheMagicNumber", "P413 3\n", kComplete, 7, 13, 3},
        HeaderCase{"ZeroByZero", "P4\n0 0\n", kComplete, 7, 0, 0},
        HeaderCase{"LeadingZeros", "P4 0013 003\n", kComplete, 12, 13, 3},
        HeaderCase{"HugeNumbersStopAtTheCeiling", "P4 1 " + std::string(40, '9') + "\n", kComplete,
                   46, 1, dots::kPbmNumberCeiling},
        // One whitespace byte ends the header: a second is the raster's.
        HeaderCase{"TheRasterStartsAfterOneWhitespace", "P4 8 1\n\n", kComplete, 7, 8, 1},
        HeaderCase{"CutShort", "P4\n13 3", kMore, 7},
        HeaderCase{"CutInAComment", "P4 13 3#no end", kMore, 14},
        HeaderCase{"NotP", "Q4 1 1\n", kRefused, 1},
        HeaderCase{"Greymap", "P5\n13 3\n255\n", kRefused, 2},
        HeaderCase{"Pixmap", "P6 1 1 255\n", kRefused, 2},
        HeaderCase{"Pam", "P7\nWIDTH 1\n", kRefused, 2},
        HeaderCase{"ASign", "P4\n-13 3\n", kRefused, 4},
        HeaderCase{"ALetterAfterTheWidth", "P4 13x3\n", kRefused, 6},
        HeaderCase{"ALetterAfterTheHeight", "P4 13 3x", kRefused, 8},
        HeaderCase{"NoHeight", "P4 13 \n#\nx", kRefused, 10},
        HeaderCase{"ABidHeader", "  13x   3 Bit Image Data", kRefused, 1}),
    header_case_name);

// The raw header, as netpbm's programs write it.
TEST(FormatPbmHeader, AsNetpbmWritesItOrNothing) {
    struct Case {
        std::int32_t width, height;
        const char* text;  // empty: refused
    };
    const Case cases[] = {
        {13, 3, "P4\n13 3\n"},
        {0, 0, "P4\n0 0\n"},
        {9999, 9999, "P4\n9999 9999\n"},
        {dots::kPbmNumberCeiling, 1, "P4\n1000000 1\n"},
        {dots::kPbmNumberCeiling + 1, 1, ""},
        {-1, 3, ""},
        {3, -1, ""},
    };
    for (const Case& c : cases) {
        dots::PbmHeaderText text{};
        const std::size_t length = dots::format_pbm_header(c.width, c.height, text);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), length), c.text)
            << c.width << " x " << c.height;
    }
}

}  // namespace
