// Pixels of BID rows, for picture viewers: each row's bits expanded to
// 8-bit pixels, and the area reduction that makes thumbnails from rows fed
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
// Reduced, straight to the size asked for (a thumbnail): every reduced
// pixel is the exact average of the picture's area under it, the box edges
// at fractions of a pixel, in one pass that holds one row of sums. A
// viewer that pulls its bytes hands over a read function:
//
//     const ReducedSize size = fitted_size(width, height, 256, 256);
//     // or reduced_size(width, height, asked_width, asked_height)
//     std::vector<std::uint32_t> sums(size.width);      // the caller's
//     std::vector<std::uint8_t> pixels(...);            // size.height rows of `stride`
//     std::vector<std::uint8_t> row(bid_row_length(width));
//     ReducedRead read;
//     if (!start_reduced_read(read, width, height, size.width, size.height, sums,
//                             {pixels, stride, PixelLayout::grey8})) ... // too large
//     read_reduced(read, read_bytes, &file, row);  // every reduced row written
//
// one that is handed its bytes (a push loader) feeds whole rows and says
// where the file ended; read.reduction.rows_done counts the rows written:
//
//     feed_row(read, row);                     // each whole row, top-down
//     feed_last_row(read, row_buffer, got);    // at the end: the bytes of the row begun
//
// Underneath, reduce_row() and finish_reduction() are the pass itself on
// an AreaReduction, one reduced row span at a time.
//
// Nothing here allocates: the caller owns every buffer (the pixel rows,
// the file row and the sums, one std::uint32_t per reduced column) and
// hands it over as a span, whose length is checked before anything is
// touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dots {

// Pixels as a viewer stores them, one byte a channel: black 0x00 and white
// 0xFF (a pixel of a reduction: the share of its area that is white,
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

// The size a picture is reduced to for a size asked for: each side the
// one asked, never beyond the picture's own (a viewer that wants it larger
// scales the rest of the way up); an asked side below 1 keeps the
// picture's side. 0 x 0 for a picture side below 1.
struct ReducedSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
[[nodiscard]] ReducedSize reduced_size(std::int32_t width, std::int32_t height,
                                       std::int32_t asked_width, std::int32_t asked_height);

// The largest size of the picture's shape that fits within
// max_width x max_height (sides rounded to the nearest pixel, at least 1),
// the picture's own size when it fits already: a thumbnail's size. 0 x 0
// for a side below 1.
[[nodiscard]] ReducedSize fitted_size(std::int32_t width, std::int32_t height,
                                      std::int32_t max_width, std::int32_t max_height);

// One area reduction in progress: a width x height picture to
// out_width x out_height (each side at most the picture's), every reduced
// pixel the exact average of the picture's area under it. Picture column x
// spans [x * out_width, (x + 1) * out_width) in units where reduced column
// j spans [j * width, (j + 1) * width), so that a column shares its weight
// between at most two reduced columns by their overlap; rows alike. Only
// one row of sums is held: the black weight of the reduced row in
// progress, one std::uint32_t a reduced column.
struct AreaReduction {
    std::int32_t width = 0;  // of the picture
    std::int32_t height = 0;
    std::int32_t out_width = 0;  // of the reduced picture
    std::int32_t out_height = 0;
    std::int32_t next_row = 0;   // the picture row that reduce_row() takes next
    std::int32_t rows_done = 0;  // reduced rows written so far
};

// Starts a reduction of a width x height picture to
// out_width x out_height: `r` as above, at row 0. Returns false when a
// size is below 1, a reduced side is larger than the picture's, or the
// picture has more than 2^32 - 1 pixels (a sum would not fit its
// std::uint32_t; a BID picture has at most 9999 x 9999).
[[nodiscard]] bool start_area_reduction(AreaReduction& r, std::int32_t width, std::int32_t height,
                                        std::int32_t out_width, std::int32_t out_height);

enum class BandStep : std::uint8_t {
    added,    // the row is summed; its reduced row is not complete yet
    written,  // reduced row rows_done - 1 is complete, now in `out`
    nothing,  // finish_reduction(): no reduced row was begun, nothing written
    refused,  // nothing done: the reduction is over, or a span is too short
};

// Adds the next row of the picture (BID bits, bid_row_length(width)
// bytes) to the sums. When the row completes reduced row r.rows_done,
// writes it into `out` (out_width pixels of `layout`) and starts the next
// one's sums with the rest of the row's weight: a picture row completes at
// most one reduced row. `sums` holds out_width entries, all zero when the
// reduction starts; the caller keeps it between calls. A reduction to the
// picture's own size writes each row as expand_row() does.
[[nodiscard]] BandStep reduce_row(AreaReduction& r, std::span<std::uint32_t> sums,
                                  std::span<const std::uint8_t> row, PixelLayout layout,
                                  std::span<std::uint8_t> out);

// For a picture that ends early, and ends the reduction: writes the
// reduced row that the last rows began, the area they lack counted white,
// into `out` (reduced row r.rows_done) and returns written, or returns
// nothing when no row was begun. The reduced rows below are the caller's
// (read_reduced() and feed_last_row() write them white). reduce_row()
// refuses from then on.
[[nodiscard]] BandStep finish_reduction(AreaReduction& r, std::span<std::uint32_t> sums,
                                        PixelLayout layout, std::span<std::uint8_t> out);

// The reduced picture in the caller's memory: reduced row y at
// pixels[y * stride], out_width pixels of `layout`.
struct PixelRows {
    std::span<std::uint8_t> pixels;
    std::size_t stride = 0;
    PixelLayout layout = PixelLayout::grey8;
};

// A BID picture read and reduced row by row, whatever the viewer's I/O:
// the reduction, its sums and where the reduced rows go, all the caller's.
struct ReducedRead {
    AreaReduction reduction;
    std::span<std::uint32_t> sums;
    PixelRows out;
};

// Starts a read of a width x height picture reduced to
// out_width x out_height (start_area_reduction()) into `out`, with `sums`
// (out_width entries, set to zero here). Returns false, touching nothing,
// when the reduction cannot start or a span is too short for it.
[[nodiscard]] bool start_reduced_read(ReducedRead& read, std::int32_t width, std::int32_t height,
                                      std::int32_t out_width, std::int32_t out_height,
                                      std::span<std::uint32_t> sums, PixelRows out);

// The next whole row of the file, bid_row_length(width) bytes. Returns
// false when the read is over or the row too short.
[[nodiscard]] bool feed_row(ReducedRead& read, std::span<const std::uint8_t> row);

// The file ends: `row` holds the first `got` bytes of the row it ended in
// (0 when it ended between rows), in a buffer of bid_row_length(width)
// bytes. The rest of that row becomes white (kBidWhiteByte of bid_format.h), the row is
// fed, the reduced row in progress written and every reduced row below it
// written white: after it the whole reduced picture is written. Returns
// false when `row` is too short, or `got` is not below its length while a
// row is still to come. A read that is over already is left as it is.
[[nodiscard]] bool feed_last_row(ReducedRead& read, std::span<std::uint8_t> row, std::size_t got);

// Reads up to into.size() bytes into `into` and returns how many: fewer
// only at the end of the file (or a read error, which ends the picture
// there).
using ReadBytes = std::size_t (*)(void* source, std::span<std::uint8_t> into);

// The whole read for a viewer that pulls its bytes: reads the rows with
// `read` (on `source`, positioned at the first row) into `row`
// (bid_row_length(width) bytes), feeds them and ends with feed_last_row(),
// so that every reduced row is written. Reads nothing past the last row.
// Returns false only when a span is too short for the read.
[[nodiscard]] bool read_reduced(ReducedRead& read, ReadBytes read_bytes, void* source,
                                std::span<std::uint8_t> row);

}  // namespace dots
