// Pixels of BID rows, for picture viewers: each row's bits expanded to
// 8-bit pixels, and the box reduction that makes thumbnails from rows fed
// one at a time, so that a viewer never holds the full picture to reduce it.
//
// The header check is not here: a viewer checks the 32-byte header with
// the BID input rule (dots::check_bid_input, bid_format.h), dotsout's own,
// so that it opens exactly the files that dotsout converts; that check
// gives the width, the height, the row length and the bytes before the
// first row.
//
// Full size, one row at a time (`row` holds bid_row_length(width) bytes):
//
//     expand_row(row, width, PixelLayout::rgb8, out_row);  // 3 * width bytes
//     copy_mono_row(row, width, out_row);  // or 1 bit a pixel, as in the file
//
// Reduced, for a size asked for (a thumbnail):
//
//     const std::int32_t factor = reduction_factor(width, height, 256, 256);
//     BoxReduction r;
//     if (!start_box_reduction(r, width, height, factor)) ... // too large
//     std::vector<std::uint32_t> counts(r.out_width);  // the caller's, zeros
//     for each row of the file, top-down:
//         // `out` is reduced row r.bands_done, out_width pixels long
//         if (reduce_row(r, counts, row, PixelLayout::grey8, out) == BandStep::written) ...
//     at a file that ends early:
//         finish_reduction(r, counts, PixelLayout::grey8, out);  // the band begun, if any
//
// Nothing here allocates: the caller owns every buffer (the pixel rows and
// the counts, one std::uint32_t per reduced column) and hands it over as a
// span, whose length is checked before anything is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dots {

// Pixels as a viewer stores them, one byte a channel: black 0x00 and white
// 0xFF (a box of the reduction: the share of its pixels that are white,
// 0 to 255, rounded) in each colour channel; alpha, where there is one,
// 0xFF.
enum class PixelLayout : std::uint8_t {
    grey8 = 1,  // one grey byte
    rgb8 = 3,   // R, G, B
    rgba8 = 4,  // R, G, B, alpha
};

[[nodiscard]] constexpr std::size_t bytes_per_pixel(PixelLayout layout) {
    return static_cast<std::size_t>(layout);
}

// Writes the first `width` pixels of a BID row (leftmost pixel in the most
// significant bit, a set bit black) into `out`. The bits beyond the width
// in the last byte never show. Returns false, writing nothing, when `width`
// is negative, `row` is shorter than (width + 7) / 8 bytes or `out` shorter
// than width * bytes_per_pixel(layout).
[[nodiscard]] bool expand_row(std::span<const std::uint8_t> row, std::int32_t width,
                              PixelLayout layout, std::span<std::uint8_t> out);

// The bits of the last byte of a `width`-pixel row that hold pixels
// (leftmost pixel in the most significant bit): all eight for a width that
// is a multiple of 8. The other bits carry no pixel, whatever a file holds
// there.
[[nodiscard]] constexpr std::uint8_t last_byte_mask(std::int32_t width) {
    const unsigned used = static_cast<unsigned>(width) % 8u;
    return static_cast<std::uint8_t>(used == 0 ? 0xFFu : 0xFFu << (8u - used));
}

// Copies the (width + 7) / 8 bytes of a BID row into `out` as 1-bit
// pixels of the same order (leftmost pixel in the most significant bit, a
// set bit black), the bits beyond the width cleared. Returns false, writing
// nothing, when `width` is negative or a span is shorter than that.
[[nodiscard]] bool copy_mono_row(std::span<const std::uint8_t> row, std::int32_t width,
                                 std::span<std::uint8_t> out);

// The size of a width x height picture reduced by a whole factor:
// floor(width / factor) x floor(height / factor), at least 1 x 1. The
// columns and rows left over at the right and bottom go into the last
// box of their row and column, so that every reduced pixel stands for at
// least a whole factor x factor box. 0 x 0 for a size or factor below 1.
struct ReducedSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
[[nodiscard]] ReducedSize reduced_size(std::int32_t width, std::int32_t height,
                                       std::int32_t factor);

// The largest whole factor that keeps the reduced picture at least
// asked_width x asked_height (the viewer's scaling does the rest), 1 when
// the picture is no larger than asked or a size is below 1.
[[nodiscard]] std::int32_t reduction_factor(std::int32_t width, std::int32_t height,
                                            std::int32_t asked_width, std::int32_t asked_height);

// One reduction in progress. Reduced row `b` (a band) is the picture's
// rows [b * factor, (b + 1) * factor), the last band down to the bottom.
struct BoxReduction {
    std::int32_t width = 0;  // of the picture
    std::int32_t height = 0;
    std::int32_t factor = 1;
    std::int32_t out_width = 0;  // reduced_size()
    std::int32_t out_height = 0;
    std::int32_t next_row = 0;    // the picture row that reduce_row() takes next
    std::int32_t bands_done = 0;  // reduced rows written so far
};

// Starts a reduction of a width x height picture by `factor`: `r` as
// above, at row 0. Returns
// false when a size or the factor is below 1, or when the picture has more
// than 2^32 - 1 pixels (a box's count would not fit its std::uint32_t; a
// BID picture has at most 9999 x 9999).
[[nodiscard]] bool start_box_reduction(BoxReduction& r, std::int32_t width, std::int32_t height,
                                       std::int32_t factor);

enum class BandStep : std::uint8_t {
    added,    // the row is counted; its band is not complete yet
    written,  // reduced row bands_done - 1 is complete, now in `out`
    nothing,  // finish_reduction(): no band was begun, nothing written
    refused,  // nothing done: the reduction is over, or a span is too short
};

// Adds the next row of the picture (BID bits, bid_row_length(width)
// bytes) to the black pixels counted for its band. When the row completes
// the band, writes reduced row r.bands_done into `out` (out_width pixels
// of `layout`) and clears the counts. `counts` holds out_width entries,
// all zero when the reduction starts; the caller keeps it between calls.
[[nodiscard]] BandStep reduce_row(BoxReduction& r, std::span<std::uint32_t> counts,
                                  std::span<const std::uint8_t> row, PixelLayout layout,
                                  std::span<std::uint8_t> out);

// For a picture that ends early, and ends the reduction: writes the band
// that the last rows began, the rows it lacks counted white, into `out`
// (reduced row r.bands_done) and returns written, or returns nothing when
// no band was begun. The reduced rows below are the caller's (white, for a
// picture whose missing pixels are white). reduce_row() refuses from then
// on.
[[nodiscard]] BandStep finish_reduction(BoxReduction& r, std::span<std::uint32_t> counts,
                                        PixelLayout layout, std::span<std::uint8_t> out);

}  // namespace dots
