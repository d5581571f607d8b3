// Test pictures and the files that stand for them, shared by the unit tests
// and the command-line tests.
//
// Everything here is made byte by byte, without the core library, so that
// the tests check both file formats independently of the code under test.
// bmp_from_bid() and bid_from_bmp() are the one model of what a conversion
// produces: which input byte each output byte comes from, inverted, and
// white where the input file has no byte.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dots_test {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: the same pixels on every run for a given seed.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();

private:
    std::uint64_t state_;
};

// Bytes of one BID row: (width + 7) / 8, for a width of 0 or more.
std::size_t bid_row_length(std::int32_t width);

// The BMP row length as dotsout writes it: the BID row rounded up to 4 bytes.
std::uint32_t bmp_stride(std::int32_t width);

// A picture as a BID file holds it: rows top first, a set bit is black, the
// bits beyond the width included.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes rows;
};

Picture random_picture(std::int32_t width, std::int32_t height, std::uint64_t seed);

// `count` bytes of the same stream as random_picture().
Bytes random_bytes(std::size_t count, std::uint64_t seed);

// A number right-aligned in four columns, as a BID header holds it.
std::string four_columns(std::int32_t value);

extern const std::string kSignature;  // "Bit Image Data     \r\n", 21 bytes

// The 32-byte BID header of a width x height picture.
Bytes bid_header(std::int32_t width, std::int32_t height);
Bytes bid_file(const Picture& p);

// Little-endian fields.
void put16(Bytes& b, std::size_t at, std::uint32_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint16_t get16(const Bytes& b, std::size_t at);
std::uint32_t get32(const Bytes& b, std::size_t at);

// One little-endian field of a header: where, how many bytes (2 or 4), what.
struct Field {
    std::size_t offset = 0;
    std::size_t size = 4;
    std::uint32_t value = 0;
};

// `bytes` with each field written over it, in order.
Bytes with_fields(Bytes bytes, const std::vector<Field>& fields);

// The header dotsout writes for a 64 by 48 picture, spelt out byte by byte,
// and that of 100 by 3, which differs from it in four size fields.
extern const Bytes kBmpHeader64x48;
extern const std::vector<Field> kBmpFields100x3;
Bytes bmp_header_100x3();

// How a 1-bit BMP file is laid out. The defaults and as_written() give what
// dotsout writes; tests change single members, and `overrides` are written
// over the finished file last.
struct Bmp {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t stride = 0;      // bytes per stored row
    std::uint32_t size_image = 0;  // biSizeImage
    std::uint32_t off_bits = 62;   // bfOffBits as stored
    std::uint32_t pixels_at = 62;  // where the rows really are
    std::uint32_t info_size = 40;  // biSize
    std::uint32_t colours_used = 2;
    std::uint32_t palette[2] = {0x00000000u, 0x00FFFFFFu};  // black, white
    std::uint8_t padding = 0;                               // bytes behind the pixels of each row
    std::uint8_t filler = 0;  // bytes between the headers and the rows
    std::vector<Field> overrides;
};

Bmp as_written(const Picture& p);

// BMP row r (from the start of the pixel array) is BID row height - 1 - r,
// every byte inverted.
Bytes bmp_file(const Bmp& m, const Picture& p);

// What dotsout writes for the BID file `file` whose header says width x
// height (0 or more): its rows as far as the file holds them, the bytes it
// lacks white (clear bits), bottom row first, inverted, zero-padded.
Bytes bmp_from_bid(const Bytes& file, std::int32_t width, std::int32_t height);

// What dotsin writes for a BMP file whose rows are `stride` bytes from
// `offset` on: bytes that the file does not hold count as white (palette
// index 1), so they come out as clear BID bits.
Bytes bid_from_bmp(const Bytes& file, std::int32_t width, std::int32_t height, std::uint64_t stride,
                   std::uint64_t offset);

// The picture that the first `length` bytes of its BID file hold: the rows
// that are missing are white.
Picture cut_bid(Picture p, std::size_t length);

// Pictures that reductions get wrong in sight: a page of text (lines of
// glyph-like bit patterns, blank rows between them, wide margins) and bars
// (stripes of `period` pixels, black and white alternating, across if
// `across`, else down).
Picture text_page(std::int32_t width, std::int32_t height, std::uint64_t seed);
Picture bars(std::int32_t width, std::int32_t height, std::int32_t period, bool across);
// Pixel (x, y) of the picture: true where it is black.
bool black_at(const Picture& p, std::int32_t x, std::int32_t y);
void set_black(Picture& p, std::int32_t x, std::int32_t y);

// The exact area average, the model of a reduced read: the picture's first
// `held` rows (the rest white, as for a file that ends there) reduced to
// out_width x out_height, each reduced pixel the share of white in the
// picture's area under it (reduced pixel (j, i) covers
// [j * width / out_width, (j + 1) * width / out_width) across, rows
// alike), times 255, in doubles, row by row.
std::vector<double> area_average(const Picture& p, std::int32_t held, std::int32_t out_width,
                                 std::int32_t out_height);

// The largest difference between grey levels and the model's, and the
// mean; `grey(x, y)` reads a level of the reduced picture under test.
struct GreyError {
    double max = 0;
    double mean = 0;
};
template <class Grey>
GreyError grey_error(const std::vector<double>& model, std::int32_t out_width,
                     std::int32_t out_height, Grey grey) {
    GreyError e;
    double sum = 0;
    for (std::int32_t y = 0; y < out_height; ++y) {
        for (std::int32_t x = 0; x < out_width; ++x) {
            const double want =
                model[static_cast<std::size_t>(y) * static_cast<std::size_t>(out_width) +
                      static_cast<std::size_t>(x)];
            const double d = std::abs(static_cast<double>(grey(x, y)) - want);
            e.max = std::max(e.max, d);
            sum += d;
        }
    }
    e.mean = sum / (static_cast<double>(out_width) * out_height);
    return e;
}

// A whole file's bytes, or nothing if it cannot be read.
std::optional<Bytes> read_file(const std::filesystem::path& path);
// Writes the file, creating its folders; false if it was not stored whole.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// "" when equal, else where the first difference lies and, if the sizes
// differ, both sizes.
std::string difference(std::span<const std::uint8_t> got, std::span<const std::uint8_t> want);

}  // namespace dots_test

// Byte strings compared with the place of their first difference.
#define EXPECT_BYTES(got, want) EXPECT_EQ(::dots_test::difference((got), (want)), "")
#define ASSERT_BYTES(got, want) ASSERT_EQ(::dots_test::difference((got), (want)), "")
