// Monochrome BMP files: 1 bit per pixel, one plane, no compression, a
// two-entry palette. All multi-byte fields are little-endian.
//
//   offset size field            written            checked on reading
//        0    2 bfType           0x4D42 "BM"        must be 0x4D42
//        2    4 bfSize           image size + 62    -
//        6    2 bfReserved1      0                  -
//        8    2 bfReserved2      0                  -
//       10    4 bfOffBits        62                 where the pixels start
//       14    4 biSize           40                 -
//       18    4 biWidth          width              width (signed)
//       22    4 biHeight         height             height (signed)
//       26    2 biPlanes         1                  must be 1
//       28    2 biBitCount       1                  must be 1
//       30    4 biCompression    0 (BI_RGB)         must be 0, all 32 bits
//       34    4 biSizeImage      stride * height    gives the row stride
//       38    4 biXPelsPerMeter  0                  -
//       42    4 biYPelsPerMeter  0                  -
//       46    4 biClrUsed        2                  must be 2, all 32 bits
//       50    4 biClrImportant   2                  -
//       54    4 palette[0] BGRA  00 00 00 00 black  -
//       58    4 palette[1] BGRA  FF FF FF 00 white  -
//       62    - pixel rows, bottom row first, each `stride` bytes; leftmost
//               pixel in the most significant bit; each bit a palette index
//
// The palette is never consulted on reading: index 0 is always taken as black.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "refusal.h"

namespace dots {

inline constexpr std::size_t kMonoBmpHeaderSize = 62;
using MonoBmpHeader = std::array<std::uint8_t, kMonoBmpHeaderSize>;

inline constexpr std::size_t kBmpTypeOffset = 0;
inline constexpr std::size_t kBmpFileSizeOffset = 2;
inline constexpr std::size_t kBmpReserved1Offset = 6;
inline constexpr std::size_t kBmpReserved2Offset = 8;
inline constexpr std::size_t kBmpPixelOffsetOffset = 10;
inline constexpr std::size_t kBmpInfoSizeOffset = 14;
inline constexpr std::size_t kBmpWidthOffset = 18;
inline constexpr std::size_t kBmpHeightOffset = 22;
inline constexpr std::size_t kBmpPlanesOffset = 26;
inline constexpr std::size_t kBmpBitCountOffset = 28;
inline constexpr std::size_t kBmpCompressionOffset = 30;
inline constexpr std::size_t kBmpImageSizeOffset = 34;
inline constexpr std::size_t kBmpXPelsOffset = 38;
inline constexpr std::size_t kBmpYPelsOffset = 42;
inline constexpr std::size_t kBmpColoursUsedOffset = 46;
inline constexpr std::size_t kBmpColoursImportantOffset = 50;
inline constexpr std::size_t kBmpPaletteOffset = 54;
static_assert(kBmpPaletteOffset + 2 * 4 == kMonoBmpHeaderSize);

inline constexpr std::uint16_t kBmpType = 0x4D42;  // "BM"
inline constexpr std::uint32_t kBmpInfoHeaderSize = 40;

struct MonoBmpInfo {
    Refusal refusal = Refusal::none;  // the first of the checked fields that is wrong
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t image_size = 0;    // biSizeImage
    std::uint32_t pixel_offset = 0;  // bfOffBits, as stored
};

void put_le16(std::uint8_t* at, std::uint16_t value);
void put_le32(std::uint8_t* at, std::uint32_t value);
[[nodiscard]] std::uint16_t get_le16(const std::uint8_t* at);
[[nodiscard]] std::uint32_t get_le32(const std::uint8_t* at);

// The header of a bottom-up picture whose rows are `stride` bytes long; the
// image size is stride * height in 32-bit unsigned arithmetic.
[[nodiscard]] MonoBmpHeader build_mono_bmp_header(std::int32_t width, std::int32_t height,
                                                  std::uint16_t stride);

// Accepts exactly the headers whose type, planes, bit count, compression and
// colours-used fields describe an uncompressed 1-bit, two-colour picture,
// checked in that order; the other fields are read as they are.
[[nodiscard]] MonoBmpInfo accept_mono_bmp_header(
    std::span<const std::uint8_t, kMonoBmpHeaderSize> header);

// Bytes in one row of a 1-bit BMP as the format lays it out: the bits rounded
// up to a whole number of 32-bit words. Width must not be negative.
[[nodiscard]] std::uint32_t natural_mono_bmp_stride(std::int32_t width);

// A row's bytes inverted, every bit flipped: a BID row into the BMP row of
// dotsout's palette (index 0 black) and back.
void invert_bytes(std::uint8_t* bytes, std::size_t count);
// The same inversion from `from` into `count` bytes at `to`, which must not
// overlap it.
void invert_into(std::uint8_t* to, const std::uint8_t* from, std::size_t count);

}  // namespace dots
