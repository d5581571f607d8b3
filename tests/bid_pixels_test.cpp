// The viewers' pixels (core/bid_pixels.h): rows expanded, rows copied as
// 1-bit pixels, and the area reduction fed row by row. Expected pixels come
// from the pictures' bits, read here one at a time, and each reduced pixel
// from the exact area average of the picture under it, worked out in
// doubles pixel by pixel (tests/pictures.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bid_pixels.h"
#include "pictures.h"

namespace {

using dots::AreaReduction;
using dots::BandStep;
using dots::PixelLayout;
using dots_test::Bytes;
using dots_test::Picture;

constexpr std::uint8_t kUntouched = 0xA5;  // fills the bytes that must stay as they are

using dots_test::black_at;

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

TEST(BidPixels, ReducedAndFittedSizes) {
    const struct {
        std::int32_t width, height, asked_width, asked_height;
        std::int32_t reduced_width, reduced_height;  // reduced_size()
        std::int32_t fitted_width, fitted_height;    // fitted_size(), the shape kept
    } cases[] = {
        {64, 48, 16, 12, 16, 12, 16, 12},
        {1999, 40, 640, 13, 640, 13, 640, 13},  // 640 x 12.8: rounded
        {9999, 9999, 256, 256, 256, 256, 256, 256},
        {61, 47, 20, 15, 20, 15, 19, 15},
        {30, 20, 60, 40, 30, 20, 30, 20},  // asked for more than there is
        {77, 41, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1, 1, 1},
        {100, 3, 10, 10, 10, 3, 10, 1},              // one side larger, one smaller than asked
        {50, 50, 0, 10, 50, 10, 0, 0},               // no width asked for
        {2480, 3508, 256, 256, 256, 256, 181, 256},  // an A4 page at 300 dpi
        {3508, 2480, 256, 256, 256, 256, 256, 181},
        {9999, 1, 256, 256, 256, 1, 256, 1},  // never below one pixel
        {1, 9999, 256, 256, 1, 256, 1, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " asked " +
                     std::to_string(c.asked_width) + "x" + std::to_string(c.asked_height));
        const dots::ReducedSize reduced =
            dots::reduced_size(c.width, c.height, c.asked_width, c.asked_height);
        EXPECT_EQ(reduced.width, c.reduced_width);
        EXPECT_EQ(reduced.height, c.reduced_height);
        const dots::ReducedSize fitted =
            dots::fitted_size(c.width, c.height, c.asked_width, c.asked_height);
        EXPECT_EQ(fitted.width, c.fitted_width);
        EXPECT_EQ(fitted.height, c.fitted_height);
    }
    // A size asked for beyond the picture's on one side keeps that side.
    EXPECT_EQ(dots::reduced_size(5, 300, 10, 30).width, 5);
    EXPECT_EQ(dots::reduced_size(5, 300, 10, 30).height, 30);
    EXPECT_EQ(dots::reduced_size(0, 5, 1, 1).width, 0);
    EXPECT_EQ(dots::reduced_size(5, -5, 1, 1).height, 0);
}

// The pass is exact in integers and rounds to the nearest level: each
// grey is the model's rounded (a tie either way, the model being in
// doubles), far inside the 2 levels that a viewer may differ by.
constexpr double kTolerance = 0.5 + 1e-6;

// Feeds the first `held` rows of `p`, then finishes if the picture is not
// whole. Checks that each reduced row comes out when the last picture row
// that reaches into it goes in, and returns the rows as written
// (untouched where none came).
std::vector<Bytes> reduce(const Picture& p, std::int32_t out_width, std::int32_t out_height,
                          std::int32_t held, PixelLayout layout) {
    AreaReduction r;
    EXPECT_TRUE(dots::start_area_reduction(r, p.width, p.height, out_width, out_height));
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(out_width));
    std::vector<Bytes> rows(
        static_cast<std::size_t>(out_height),
        Bytes(static_cast<std::size_t>(out_width) * dots::bytes_per_pixel(layout), kUntouched));
    for (std::int32_t y = 0; y < held; ++y) {
        const std::int32_t row = r.rows_done;
        const BandStep step =
            dots::reduce_row(r, sums, row_of(p, y), layout, rows[static_cast<std::size_t>(row)]);
        // Picture row y spans [y, y + 1) of the height; reduced row i ends
        // at (i + 1) * height / out_height.
        const bool row_ends = std::int64_t{y + 1} * out_height >= std::int64_t{row + 1} * p.height;
        EXPECT_EQ(step, row_ends ? BandStep::written : BandStep::added) << "row " << y;
        EXPECT_EQ(r.rows_done, row_ends ? row + 1 : row);
    }
    Bytes spare(rows[0].size(), kUntouched);
    const std::size_t next = static_cast<std::size_t>(r.rows_done);
    const BandStep last =
        dots::finish_reduction(r, sums, layout, next < rows.size() ? rows[next] : spare);
    const bool begun = held < p.height &&
                       std::int64_t{held} * out_height > static_cast<std::int64_t>(next) * p.height;
    EXPECT_EQ(last, begun ? BandStep::written : BandStep::nothing) << held << " rows held";
    EXPECT_TRUE(
        std::all_of(spare.begin(), spare.end(), [](std::uint8_t b) { return b == kUntouched; }));
    return rows;
}

// Checks reduced rows against the model: rows above `written` are the
// area average, in every channel, alpha opaque; the rest untouched.
void expect_model_rows(const std::vector<Bytes>& rows, const Picture& p, std::int32_t out_width,
                       std::int32_t held, std::int32_t written, PixelLayout layout) {
    const auto out_height = static_cast<std::int32_t>(rows.size());
    const std::vector<double> model = dots_test::area_average(p, held, out_width, out_height);
    const std::size_t step = dots::bytes_per_pixel(layout);
    double worst = 0;
    std::int32_t worst_x = -1;
    std::int32_t worst_y = -1;
    int worst_got = -1;
    for (std::int32_t i = 0; i < out_height; ++i) {
        for (std::int32_t j = 0; j < out_width; ++j) {
            const std::uint8_t* px =
                rows[static_cast<std::size_t>(i)].data() + static_cast<std::size_t>(j) * step;
            if (i >= written) {
                for (std::size_t c = 0; c < step; ++c) {
                    EXPECT_EQ(px[c], kUntouched) << "reduced row " << i << " written";
                }
                continue;
            }
            const double want = model[static_cast<std::size_t>(i * out_width + j)];
            for (std::size_t c = 0; c < std::min<std::size_t>(step, 3); ++c) {
                const double d = std::abs(px[c] - want);
                if (d > worst) {
                    worst = d;
                    worst_x = j;
                    worst_y = i;
                    worst_got = px[c];
                }
            }
            if (step == 4) {
                EXPECT_EQ(px[3], 0xFF);
            }
        }
    }
    EXPECT_LE(worst, kTolerance) << "worst at (" << worst_x << ", " << worst_y
                                 << "): " << worst_got;
}

struct ReductionCase {
    const char* name;
    Picture picture;
    std::int32_t out_width, out_height;
};

std::vector<ReductionCase> reductions() {
    Picture black_last_row = dots_test::random_picture(1999, 40, 7);
    std::fill(
        black_last_row.rows.end() - static_cast<std::ptrdiff_t>(dots_test::bid_row_length(1999)),
        black_last_row.rows.end(), std::uint8_t{0xFF});
    return {
        // The reductions of the whole-factor boxes that came before, each
        // now straight to its size.
        {"whole boxes", dots_test::random_picture(64, 48, 5), 16, 12},
        {"odd boxes, edges left over", dots_test::random_picture(61, 47, 5), 20, 15},
        {"one column and one row left over", dots_test::random_picture(1999, 40, 5), 666, 13},
        {"boxes of 9 across bytes", dots_test::random_picture(200, 90, 5), 22, 10},
        {"own size", dots_test::random_picture(13, 7, 5), 13, 7},
        {"one pixel of all of it", dots_test::random_picture(77, 41, 5), 1, 1},
        {"one column", dots_test::random_picture(5, 30, 5), 1, 3},
        {"one row", dots_test::random_picture(40, 1, 5), 10, 1},
        // Fractional edges.
        {"a page of text at thumbnail size", dots_test::text_page(620, 877, 3), 181, 256},
        {"a page of text, odd sizes", dots_test::text_page(333, 471, 4), 97, 130},
        {"bars across, period 3", dots_test::bars(100, 97, 3, true), 30, 29},
        {"bars down, period 5", dots_test::bars(203, 50, 5, false), 61, 17},
        {"black last row, 640 x 13", black_last_row, 640, 13},
        {"black last row, 7 x 3", black_last_row, 7, 3},
        {"1 x N", dots_test::random_picture(1, 301, 8), 1, 37},
        {"N x 1", dots_test::random_picture(301, 1, 8), 37, 1},
        {"width only", dots_test::random_picture(100, 9, 9), 33, 9},
        {"height only", dots_test::random_picture(9, 100, 9), 9, 33},
        {"one less", dots_test::random_picture(57, 43, 10), 56, 42},
    };
}

TEST(BidPixels, ReductionIsTheAreaAverage) {
    for (const ReductionCase& c : reductions()) {
        SCOPED_TRACE(c.name);
        const Picture& p = c.picture;
        for (const PixelLayout layout : kLayouts) {
            SCOPED_TRACE(dots::bytes_per_pixel(layout));
            expect_model_rows(reduce(p, c.out_width, c.out_height, p.height, layout), p,
                              c.out_width, p.height, c.out_height, layout);
        }
    }
}

// The own size is the picture pixel for pixel, as expand_row() writes it.
TEST(BidPixels, ReductionToTheOwnSizeExpandsEachRow) {
    const Picture p = dots_test::random_picture(13, 7, 11);
    for (const PixelLayout layout : kLayouts) {
        const std::vector<Bytes> rows = reduce(p, p.width, p.height, p.height, layout);
        for (std::int32_t y = 0; y < p.height; ++y) {
            Bytes want(rows[0].size());
            ASSERT_TRUE(dots::expand_row(row_of(p, y), p.width, layout, want));
            EXPECT_EQ(rows[static_cast<std::size_t>(y)], want) << "row " << y;
        }
    }
}

// Every length a picture can end at: the reduced row begun is written with
// the missing rows white, the rows below are left to the caller.
TEST(BidPixels, ReductionOfAShortPictureCountsMissingRowsWhite) {
    for (const ReductionCase& c : reductions()) {
        const Picture& p = c.picture;
        if (p.height > 100) {
            continue;  // the short pictures are enough for every length
        }
        SCOPED_TRACE(c.name);
        for (std::int32_t held = 0; held < p.height; ++held) {
            SCOPED_TRACE(std::to_string(held) + " rows held");
            // The reduced rows that any of the held rows reach into.
            const auto written = static_cast<std::int32_t>(std::min<std::int64_t>(
                c.out_height, (std::int64_t{held} * c.out_height + p.height - 1) / p.height));
            expect_model_rows(reduce(p, c.out_width, c.out_height, held, PixelLayout::grey8), p,
                              c.out_width, held, written, PixelLayout::grey8);
        }
    }
}

TEST(BidPixels, ReductionRefusesWhatItCannotHold) {
    AreaReduction r;
    EXPECT_FALSE(dots::start_area_reduction(r, 0, 5, 1, 1));
    EXPECT_FALSE(dots::start_area_reduction(r, 5, -1, 1, 1));
    EXPECT_FALSE(dots::start_area_reduction(r, 5, 5, 0, 1));
    EXPECT_FALSE(dots::start_area_reduction(r, 5, 5, 6, 5));  // larger than the picture
    EXPECT_FALSE(dots::start_area_reduction(r, 5, 5, 5, 6));
    EXPECT_FALSE(dots::start_area_reduction(r, 65536, 65536, 256, 256));  // 2^32 pixels
    EXPECT_TRUE(dots::start_area_reduction(r, 65535, 65537, 256, 256));   // 2^32 - 1

    const Picture p = dots_test::random_picture(20, 4, 1);
    ASSERT_TRUE(dots::start_area_reduction(r, p.width, p.height, 10, 2));
    std::vector<std::uint32_t> sums(10);
    Bytes out(10, kUntouched);
    const AreaReduction before = r;
    const std::span<std::uint32_t> few_sums = std::span(sums).first(9);
    const std::span<std::uint8_t> short_out = std::span(out).first(9);
    EXPECT_EQ(dots::reduce_row(r, few_sums, row_of(p, 0), PixelLayout::grey8, out),
              BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 0).first(2), PixelLayout::grey8, out),
              BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 0), PixelLayout::grey8, short_out),
              BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 0), PixelLayout::rgb8, out), BandStep::refused);
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 0), static_cast<PixelLayout>(2), out),
              BandStep::refused);
    // Records that start_area_reduction() did not make.
    std::vector<std::uint32_t> more_sums(21);
    Bytes more_out(21, kUntouched);
    for (const auto& forge : std::vector<void (*)(AreaReduction&)>{
             [](AreaReduction& f) { f.out_width = 21; },  // wider than the picture
             [](AreaReduction& f) { f.rows_done = 1; },   // ahead of its rows
             [](AreaReduction& f) { f.next_row = 3; },    // behind them
             [](AreaReduction& f) { f.next_row = -1; }, [](AreaReduction& f) { f.width = 0; },
             [](AreaReduction& f) { f.height = -4; }}) {
        AreaReduction forged = r;
        forge(forged);
        EXPECT_EQ(dots::reduce_row(forged, more_sums, row_of(p, 0), PixelLayout::grey8, more_out),
                  BandStep::refused);
        EXPECT_EQ(dots::finish_reduction(forged, more_sums, PixelLayout::grey8, more_out),
                  BandStep::refused);
    }
    EXPECT_EQ(r.next_row, before.next_row);
    EXPECT_TRUE(std::all_of(sums.begin(), sums.end(), [](std::uint32_t n) { return n == 0; }));
    EXPECT_TRUE(
        std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kUntouched; }));
    EXPECT_TRUE(std::all_of(more_out.begin(), more_out.end(),
                            [](std::uint8_t b) { return b == kUntouched; }));

    // Past the last row, and after finishing, no row is taken.
    for (std::int32_t y = 0; y < p.height; ++y) {
        EXPECT_NE(dots::reduce_row(r, sums, row_of(p, y), PixelLayout::grey8, out),
                  BandStep::refused);
    }
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 0), PixelLayout::grey8, out), BandStep::refused);
    ASSERT_TRUE(dots::start_area_reduction(r, p.width, p.height, 10, 2));
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 0), PixelLayout::grey8, out), BandStep::added);
    EXPECT_EQ(dots::finish_reduction(r, sums, PixelLayout::grey8, out), BandStep::written);
    EXPECT_EQ(dots::reduce_row(r, sums, row_of(p, 1), PixelLayout::grey8, out), BandStep::refused);
    EXPECT_EQ(dots::finish_reduction(r, sums, PixelLayout::grey8, out), BandStep::nothing);
}

// The sums never overflow: the largest BID picture, all black (every sum
// at its most), reduced to a few sizes, stays black; one white pixel in a
// corner shows as its share.
TEST(BidPixels, LargestPictureReducesWithoutOverflow) {
    const std::int32_t side = 9999;
    const Bytes black(dots_test::bid_row_length(side), 0xFF);
    Bytes corner = black;
    corner[0] = 0x7F;  // the top-left pixel white
    for (const std::int32_t out : {256, 1, 9998}) {
        SCOPED_TRACE(out);
        AreaReduction r;
        ASSERT_TRUE(dots::start_area_reduction(r, side, side, out, out));
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(out));
        Bytes row_out(static_cast<std::size_t>(out));
        std::int32_t greys = 0;
        for (std::int32_t y = 0; y < side; ++y) {
            const BandStep step =
                dots::reduce_row(r, sums, y == 0 ? corner : black, PixelLayout::grey8, row_out);
            ASSERT_NE(step, BandStep::refused);
            if (step == BandStep::written) {
                greys += static_cast<std::int32_t>(std::count_if(
                    row_out.begin(), row_out.end(), [](std::uint8_t g) { return g != 0; }));
            }
        }
        EXPECT_EQ(r.rows_done, out);
        // The white pixel is (out / 9999)^2 of the first reduced pixel: a
        // grey above 0 only at the largest size.
        EXPECT_EQ(greys, out == 9998 ? 1 : 0);
    }
}

// A file in memory for read_reduced(): the bytes behind the header, given
// in reads of at most `step` bytes (as a pipe or a slow device gives them
// cannot happen here: a read function returns fewer only at the end).
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::size_t reads = 0;
};

std::size_t read_memory(void* source, std::span<std::uint8_t> into) {
    auto* file = static_cast<MemoryFile*>(source);
    const std::size_t n = std::min(into.size(), file->bytes.size() - file->at);
    std::copy_n(file->bytes.begin() + static_cast<std::ptrdiff_t>(file->at), n, into.begin());
    file->at += n;
    ++file->reads;
    return n;
}

// The reduced picture of the first `length` bytes of the picture's rows,
// through read_reduced() (pull) or feed_row() and feed_last_row() fed in
// chunks of `chunk` bytes (push), into rows of `stride` bytes whose bytes
// beyond the pixels must stay untouched.
Bytes read_picture(const Picture& p, std::size_t length, std::int32_t out_width,
                   std::int32_t out_height, PixelLayout layout, std::size_t stride,
                   std::size_t chunk) {
    const std::size_t row_length = dots_test::bid_row_length(p.width);
    Bytes pixels(stride * static_cast<std::size_t>(out_height), kUntouched);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(out_width),
                                    77);  // zeroed by the start
    Bytes row(row_length, kUntouched);
    dots::ReducedRead read;
    EXPECT_TRUE(dots::start_reduced_read(read, p.width, p.height, out_width, out_height, sums,
                                         {pixels, stride, layout}));
    const std::span<const std::uint8_t> bytes = std::span(p.rows).first(length);
    if (chunk == 0) {
        MemoryFile file{bytes};
        EXPECT_TRUE(dots::read_reduced(read, read_memory, &file, row));
        // Nothing read past the last row: one read a row, and one more only
        // for a file that ends early.
        EXPECT_LE(file.reads, static_cast<std::size_t>(p.height));
    } else {
        std::size_t got = 0;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            for (const std::uint8_t b : bytes.subspan(at, std::min(chunk, bytes.size() - at))) {
                row[got++] = b;
                if (got == row_length) {
                    EXPECT_TRUE(dots::feed_row(read, row));
                    got = 0;
                }
            }
        }
        EXPECT_TRUE(dots::feed_last_row(read, row, got));
    }
    EXPECT_EQ(read.reduction.rows_done, out_height);
    EXPECT_FALSE(dots::feed_row(read, row));  // the read is over
    return pixels;
}

// A reduced read, pulled or pushed, whole or cut at any byte: the area
// average of the rows the file holds, the rest of the picture white, every
// reduced row written and nothing beyond each row's pixels.
TEST(BidPixels, ReducedReadsGiveTheAreaAverageOfWhatTheFileHolds) {
    for (const ReductionCase& c : reductions()) {
        SCOPED_TRACE(c.name);
        const Picture& p = c.picture;
        const std::size_t row_length = dots_test::bid_row_length(p.width);
        const std::size_t whole = p.rows.size();
        std::vector<std::size_t> lengths = {whole, 0, 1, row_length, whole - 1, whole / 2 + 1};
        if (whole < 400) {
            lengths.clear();
            for (std::size_t n = 0; n <= whole; ++n) {
                lengths.push_back(n);
            }
        }
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(std::to_string(length) + " bytes of rows");
            const Picture held =
                dots_test::cut_bid(p, dots_test::bid_header(p.width, p.height).size() + length);
            const std::vector<double> model =
                dots_test::area_average(held, held.height, c.out_width, c.out_height);
            for (const PixelLayout layout : {PixelLayout::grey8, PixelLayout::rgba8}) {
                const std::size_t step = dots::bytes_per_pixel(layout);
                const std::size_t line = static_cast<std::size_t>(c.out_width) * step;
                for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                    if (chunk == 1 && whole > 2000) {
                        continue;
                    }
                    const Bytes pixels =
                        read_picture(p, length, c.out_width, c.out_height, layout, line + 3, chunk);
                    const auto grey = [&](std::int32_t x, std::int32_t y) {
                        return pixels[static_cast<std::size_t>(y) * (line + 3) +
                                      static_cast<std::size_t>(x) * step];
                    };
                    EXPECT_LE(dots_test::grey_error(model, c.out_width, c.out_height, grey).max,
                              kTolerance)
                        << "chunk " << chunk;
                    for (std::int32_t y = 0; y < c.out_height; ++y) {
                        const std::size_t end = static_cast<std::size_t>(y) * (line + 3) + line;
                        EXPECT_EQ(Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(end),
                                        pixels.begin() + static_cast<std::ptrdiff_t>(end + 3)),
                                  Bytes(3, kUntouched));
                    }
                }
            }
        }
    }
}

TEST(BidPixels, ReducedReadsRefuseShortSpans) {
    const Picture p = dots_test::random_picture(20, 4, 1);
    std::vector<std::uint32_t> sums(10);
    Bytes pixels(2 * 12, kUntouched);
    Bytes row(3);
    dots::ReducedRead read;
    const auto start = [&](std::size_t n_sums, std::size_t n_pixels, std::size_t stride,
                           PixelLayout layout) {
        return dots::start_reduced_read(read, p.width, p.height, 10, 2,
                                        std::span(sums).first(n_sums),
                                        {std::span(pixels).first(n_pixels), stride, layout});
    };
    EXPECT_FALSE(start(9, 24, 12, PixelLayout::grey8));   // too few sums
    EXPECT_FALSE(start(10, 21, 12, PixelLayout::grey8));  // the last row cut
    EXPECT_FALSE(start(10, 24, 9, PixelLayout::grey8));   // rows that overlap
    EXPECT_FALSE(start(10, 24, 15, PixelLayout::grey8));  // a stride beyond the pixels
    EXPECT_FALSE(start(10, 24, 12, PixelLayout::rgb8));
    EXPECT_FALSE(dots::start_reduced_read(read, p.width, p.height, 21, 2, sums,
                                          {pixels, 12, PixelLayout::grey8}));
    EXPECT_TRUE(
        std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == kUntouched; }));
    ASSERT_TRUE(start(10, 22, 12, PixelLayout::grey8));  // the last row short of a stride
    EXPECT_FALSE(dots::feed_row(read, std::span(row).first(2)));
    EXPECT_FALSE(dots::feed_last_row(read, std::span(row).first(2), 1));
    EXPECT_FALSE(dots::feed_last_row(read, row, 3));  // a whole row is no end
    EXPECT_FALSE(dots::read_reduced(read, read_memory, nullptr, std::span(row).first(2)));
    EXPECT_FALSE(dots::read_reduced(read, nullptr, nullptr, row));
    EXPECT_TRUE(
        std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == kUntouched; }));
    EXPECT_TRUE(dots::feed_last_row(read, row, 0));  // an empty file: all white
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 10), Bytes(10, 0xFF));
    EXPECT_EQ(Bytes(pixels.begin() + 12, pixels.begin() + 22), Bytes(10, 0xFF));
    EXPECT_TRUE(dots::feed_last_row(read, row, 0));  // over already: left as it is
}

}  // namespace
