// The viewers' pixels (core/bid_pixels.h): rows expanded, rows copied as
// 1-bit pixels, and the box reduction fed row by row. Expected pixels come
// from the pictures' bits, read here one at a time, and each box from its
// pixels counted one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bid_pixels.h"
#include "pictures.h"

namespace {

using dots::BandStep;
using dots::BoxReduction;
using dots::PixelLayout;
using dots_test::Bytes;
using dots_test::Picture;

constexpr std::uint8_t kUntouched = 0xA5;  // fills the bytes that must stay as they are

bool black_at(const Picture& p, std::int32_t x, std::int32_t y) {
    const std::size_t at = static_cast<std::size_t>(y) * dots_test::bid_row_length(p.width) +
                           static_cast<std::size_t>(x / 8);
    return ((p.rows[at] >> (7 - x % 8)) & 1) != 0;
}

std::span<const std::uint8_t> row_of(const Picture& p, std::int32_t y) {
    const std::size_t length = dots_test::bid_row_length(p.width);
    return std::span<const std::uint8_t>(p.rows).subspan(static_cast<std::size_t>(y) * length,
                                                         length);
}

// One pixel of `layout` with grey level `grey`.
Bytes pixel(PixelLayout layout, std::uint8_t grey) {
    switch (layout) {
        case PixelLayout::grey8: return {grey};
        case PixelLayout::rgb8: return {grey, grey, grey};
        case PixelLayout::rgba8: return {grey, grey, grey, 0xFF};
    }
    return {};
}

const PixelLayout kLayouts[] = {PixelLayout::grey8, PixelLayout::rgb8, PixelLayout::rgba8};

// Every width around the byte boundaries, random bits beyond the width
// included: they must not show, and nothing past the row's pixels is
// written.
TEST(BidPixels, RowsExpandPixelForPixel) {
    for (const std::int32_t width : {0, 1, 7, 8, 9, 13, 16, 17, 63, 100}) {
        const Picture p = dots_test::random_picture(width, 2, 21);
        for (const PixelLayout layout : kLayouts) {
            SCOPED_TRACE("width " + std::to_string(width) + ", " +
                         std::to_string(dots::bytes_per_pixel(layout)) + " bytes a pixel");
            Bytes want;
            for (std::int32_t x = 0; x < width; ++x) {
                const Bytes one = pixel(layout, black_at(p, x, 1) ? 0x00 : 0xFF);
                want.insert(want.end(), one.begin(), one.end());
            }
            want.push_back(kUntouched);
            Bytes out(want.size(), kUntouched);
            ASSERT_TRUE(dots::expand_row(row_of(p, 1), width, layout, out));
            EXPECT_EQ(out, want);
        }
    }
}

TEST(BidPixels, MonoRowsKeepTheBitsOfTheWidthOnly) {
    const struct {
        std::int32_t width;
        Bytes row, want;
    } cases[] = {
        {8, {0xA7}, {0xA7}}, {13, {0xFF, 0xFF}, {0xFF, 0xF8}},
        {1, {0x7F}, {0x00}}, {17, {0x01, 0x80, 0xC0}, {0x01, 0x80, 0x80}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Bytes out(c.want.size() + 1, kUntouched);
        ASSERT_TRUE(dots::copy_mono_row(c.row, c.width, out));
        Bytes want = c.want;
        want.push_back(kUntouched);
        EXPECT_EQ(out, want);
    }
}

// Spans too short, negative widths, unknown layouts: refused, nothing written.
TEST(BidPixels, RowsRefuseShortBuffers) {
    const Bytes row(2, 0xFF);
    Bytes out(64, kUntouched);
    const auto out_of = [&out](std::size_t n) { return std::span<std::uint8_t>(out).first(n); };
    const auto row_of_length = [&row](std::size_t n) { return std::span(row).first(n); };
    EXPECT_FALSE(dots::expand_row(row_of_length(1), 9, PixelLayout::grey8, out));
    EXPECT_FALSE(dots::expand_row(row, 9, PixelLayout::rgb8, out_of(26)));
    EXPECT_FALSE(dots::expand_row(row, 9, PixelLayout::rgba8, out_of(35)));
    EXPECT_FALSE(dots::expand_row(row, -1, PixelLayout::grey8, out));
    EXPECT_FALSE(dots::expand_row(row, 9, static_cast<PixelLayout>(0), out));
    EXPECT_FALSE(dots::copy_mono_row(row_of_length(1), 9, out));
    EXPECT_FALSE(dots::copy_mono_row(row, 9, out_of(1)));
    EXPECT_FALSE(dots::copy_mono_row(row, -8, out));
    EXPECT_TRUE(
        std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kUntouched; }));
    EXPECT_TRUE(dots::expand_row(row, 9, PixelLayout::rgb8, out_of(27)));
}

TEST(BidPixels, ReducedSizesAndFactors) {
    const struct {
        std::int32_t width, height, asked_width, asked_height;
        std::int32_t factor;                         // reduction_factor()
        std::int32_t reduced_width, reduced_height;  // reduced_size() at that factor
    } cases[] = {
        {64, 48, 16, 12, 4, 16, 12},
        {1999, 40, 640, 13, 3, 666, 13},  // one column and one row left over
        {9999, 9999, 256, 256, 39, 256, 256},
        {61, 47, 20, 15, 3, 20, 15},
        {30, 20, 60, 40, 1, 30, 20},  // asked for more than there is
        {77, 41, 1, 1, 41, 1, 1},
        {1, 1, 1, 1, 1, 1, 1},
        {100, 3, 10, 10, 1, 100, 3},  // the smaller ratio decides
        {50, 50, 0, 10, 1, 50, 50},   // no size asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " asked " +
                     std::to_string(c.asked_width) + "x" + std::to_string(c.asked_height));
        const std::int32_t factor =
            dots::reduction_factor(c.width, c.height, c.asked_width, c.asked_height);
        EXPECT_EQ(factor, c.factor);
        const dots::ReducedSize size = dots::reduced_size(c.width, c.height, factor);
        EXPECT_EQ(size.width, c.reduced_width);
        EXPECT_EQ(size.height, c.reduced_height);
    }
    // A factor larger than the picture leaves one box of all of it.
    EXPECT_EQ(dots::reduced_size(5, 300, 10).width, 1);
    EXPECT_EQ(dots::reduced_size(5, 300, 10).height, 30);
    EXPECT_EQ(dots::reduced_size(0, 5, 1).width, 0);
    EXPECT_EQ(dots::reduced_size(5, 5, 0).height, 0);
}

// Grey of reduced pixel (bx, by): the share of white pixels in its box,
// rounded, the columns and rows left over at the right and bottom in the
// last box; rows at `held` and below count as white (a file that ends
// there).
int model_grey(const Picture& p, std::int32_t factor, std::int32_t bx, std::int32_t by,
               std::int32_t held) {
    const dots::ReducedSize size = dots::reduced_size(p.width, p.height, factor);
    const std::int32_t x_end = bx + 1 == size.width ? p.width : (bx + 1) * factor;
    const std::int32_t y_end = by + 1 == size.height ? p.height : (by + 1) * factor;
    int white = 0;
    int total = 0;
    for (std::int32_t y = by * factor; y < y_end; ++y) {
        for (std::int32_t x = bx * factor; x < x_end; ++x) {
            white += y < held && black_at(p, x, y) ? 0 : 1;
            ++total;
        }
    }
    return (255 * white + total / 2) / total;
}

// Feeds the first `held` rows of `p`, then finishes if the picture is not
// whole. Checks that each reduced row comes out when its last row goes in,
// and returns the rows as written (untouched where none came).
std::vector<Bytes> reduce(const Picture& p, std::int32_t factor, std::int32_t held,
                          PixelLayout layout) {
    BoxReduction r;
    EXPECT_TRUE(dots::start_box_reduction(r, p.width, p.height, factor));
    const auto out_width = static_cast<std::size_t>(r.out_width);
    std::vector<std::uint32_t> counts(out_width);
    std::vector<Bytes> rows(static_cast<std::size_t>(r.out_height),
                            Bytes(out_width * dots::bytes_per_pixel(layout), kUntouched));
    for (std::int32_t y = 0; y < held; ++y) {
        const std::int32_t band = r.bands_done;
        const BandStep step =
            dots::reduce_row(r, counts, row_of(p, y), layout, rows[static_cast<std::size_t>(band)]);
        const bool band_ends =
            y + 1 == p.height || (band + 1 < r.out_height && y + 1 == (band + 1) * factor);
        EXPECT_EQ(step, band_ends ? BandStep::written : BandStep::added) << "row " << y;
        EXPECT_EQ(r.bands_done, band_ends ? band + 1 : band);
    }
    Bytes spare(rows[0].size(), kUntouched);
    const std::size_t next = static_cast<std::size_t>(r.bands_done);
    const BandStep last =
        dots::finish_reduction(r, counts, layout, next < rows.size() ? rows[next] : spare);
    const bool begun = held < p.height && held > static_cast<std::int32_t>(next) * factor;
    EXPECT_EQ(last, begun ? BandStep::written : BandStep::nothing) << held << " rows held";
    EXPECT_TRUE(
        std::all_of(spare.begin(), spare.end(), [](std::uint8_t b) { return b == kUntouched; }));
    return rows;
}

// Reduced rows as the model gives them: bands `written` and above from the
// boxes, the rest untouched.
std::vector<Bytes> model_rows(const Picture& p, std::int32_t factor, std::int32_t held,
                              std::int32_t written, PixelLayout layout) {
    const dots::ReducedSize size = dots::reduced_size(p.width, p.height, factor);
    std::vector<Bytes> rows;
    for (std::int32_t by = 0; by < size.height; ++by) {
        Bytes row;
        for (std::int32_t bx = 0; bx < size.width; ++bx) {
            const Bytes one =
                by < written
                    ? pixel(layout, static_cast<std::uint8_t>(model_grey(p, factor, bx, by, held)))
                    : Bytes(dots::bytes_per_pixel(layout), kUntouched);
            row.insert(row.end(), one.begin(), one.end());
        }
        rows.push_back(row);
    }
    return rows;
}

struct ReductionCase {
    const char* name;
    std::int32_t width, height, factor;
};

const ReductionCase kReductions[] = {
    {"whole boxes", 64, 48, 4},
    {"odd boxes, edges left over", 61, 47, 3},
    {"one column and one row left over", 1999, 40, 3},
    {"boxes of 9 across bytes", 200, 90, 9},
    {"factor 1", 13, 7, 1},
    {"one box of all of it", 77, 41, 41},
    {"factor above the width", 5, 30, 10},
    {"one row", 40, 1, 4},
};

TEST(BidPixels, ReductionGivesEachBoxItsShareOfWhite) {
    for (const ReductionCase& c : kReductions) {
        SCOPED_TRACE(c.name);
        const Picture p = dots_test::random_picture(c.width, c.height, 5);
        for (const PixelLayout layout : kLayouts) {
            EXPECT_EQ(reduce(p, c.factor, p.height, layout),
                      model_rows(p, c.factor, p.height,
                                 dots::reduced_size(p.width, p.height, c.factor).height, layout));
        }
    }
}

// Every length a picture can end at: the band begun is written with the
// missing rows white, the bands below are left to the caller.
TEST(BidPixels, ReductionOfAShortPictureCountsMissingRowsWhite) {
    for (const ReductionCase& c : kReductions) {
        SCOPED_TRACE(c.name);
        const Picture p = dots_test::random_picture(c.width, c.height, 6);
        const std::int32_t bands = dots::reduced_size(p.width, p.height, c.factor).height;
        for (std::int32_t held = 0; held < p.height; ++held) {
            SCOPED_TRACE(std::to_string(held) + " rows held");
            // The bands that any of the held rows fall into are written.
            const std::int32_t written = held == 0 ? 0 : std::min(bands, (held - 1) / c.factor + 1);
            EXPECT_EQ(reduce(p, c.factor, held, PixelLayout::grey8),
                      model_rows(p, c.factor, held, written, PixelLayout::grey8));
        }
    }
}

TEST(BidPixels, ReductionRefusesWhatItCannotHold) {
    BoxReduction r;
    EXPECT_FALSE(dots::start_box_reduction(r, 0, 5, 1));
    EXPECT_FALSE(dots::start_box_reduction(r, 5, -1, 1));
    EXPECT_FALSE(dots::start_box_reduction(r, 5, 5, 0));
    EXPECT_FALSE(dots::start_box_reduction(r, 65536, 65536, 256));  // 2^32 pixels
    EXPECT_TRUE(dots::start_box_reduction(r, 65535, 65537, 256));   // 2^32 - 1

    const Picture p = dots_test::random_picture(20, 4, 1);
    ASSERT_TRUE(dots::start_box_reduction(r, p.width, p.height, 2));  // 10 x 2
    std::vector<std::uint32_t> counts(10);
    Bytes out(10, kUntouched);
    const BoxReduction before = r;
    const std::span<std::uint32_t> few_counts = std::span(counts).first(9);
    const std::span<std::uint8_t> short_out = std::span(out).first(9);
    EXPECT_EQ(dots::reduce_row(r, few_counts, row_of(p, 0), PixelLayout::grey8, out),
              BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, counts, row_of(p, 0).first(2), PixelLayout::grey8, out),
              BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, counts, row_of(p, 0), PixelLayout::grey8, short_out),
              BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, counts, row_of(p, 0), PixelLayout::rgb8, out), BandStep::refused);
    BoxReduction forged = r;
    forged.out_width = 11;  // a record that start_box_reduction() did not make
    std::vector<std::uint32_t> more_counts(11);
    EXPECT_EQ(dots::reduce_row(forged, more_counts, row_of(p, 0), PixelLayout::grey8, out),
              BandStep::refused);
    EXPECT_EQ(r.next_row, before.next_row);
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](std::uint32_t n) { return n == 0; }));
    EXPECT_TRUE(
        std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kUntouched; }));

    // Past the last row, and after finishing, no row is taken.
    for (std::int32_t y = 0; y < p.height; ++y) {
        EXPECT_NE(dots::reduce_row(r, counts, row_of(p, y), PixelLayout::grey8, out),
                  BandStep::refused);
    }
    EXPECT_EQ(dots::reduce_row(r, counts, row_of(p, 0), PixelLayout::grey8, out),
              BandStep::refused);
    ASSERT_TRUE(dots::start_box_reduction(r, p.width, p.height, 2));
    EXPECT_EQ(dots::reduce_row(r, counts, row_of(p, 0), PixelLayout::grey8, out), BandStep::added);
    EXPECT_EQ(dots::finish_reduction(r, counts, PixelLayout::grey8, out), BandStep::written);
    EXPECT_EQ(dots::reduce_row(r, counts, row_of(p, 1), PixelLayout::grey8, out),
              BandStep::refused);
    EXPECT_EQ(dots::finish_reduction(r, counts, PixelLayout::grey8, out), BandStep::nothing);
}

}  // namespace
