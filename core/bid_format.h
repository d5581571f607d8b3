// BID ("Bit Image Data") files: a 32-byte text header, then the pixel rows.
//
//   offset  length  content
//        0       4  width in pixels, decimal, right-aligned in four columns
//        4       1  'x'
//        5       4  height in pixels, written like the width
//        9       1  ' '
//       10      21  "Bit Image Data     \r\n" (three words, five spaces, CR LF)
//       31       1  0x1A, the MS-DOS end-of-file mark
//       32       -  rows, top row first, (width + 7) / 8 bytes each, no padding;
//                   leftmost pixel in the most significant bit, a set bit is black
//
// The header carries no terminating zero in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "refusal.h"

namespace dots {

inline constexpr std::size_t kBidHeaderSize = 32;
using BidHeader = std::array<std::uint8_t, kBidHeaderSize>;

inline constexpr std::size_t kBidWidthOffset = 0;
inline constexpr std::size_t kBidCrossOffset = 4;  // the letter 'x', never checked
inline constexpr std::size_t kBidHeightOffset = 5;
inline constexpr std::size_t kBidSpaceOffset = 9;  // never checked
inline constexpr std::size_t kBidSignatureOffset = 10;
inline constexpr std::size_t kBidSignatureSize = 21;
inline constexpr std::size_t kBidEofMarkOffset = 31;  // never checked
inline constexpr std::size_t kBidNumberColumns = 4;

inline constexpr char kBidSignature[] = "Bit Image Data     \r\n";
static_assert(sizeof kBidSignature - 1 == kBidSignatureSize);
static_assert(kBidSignatureOffset + kBidSignatureSize == kBidEofMarkOffset);

// A clear bit is a white pixel: what a byte that a file lacks stands for.
inline constexpr std::uint8_t kBidWhiteByte = 0x00;

// The largest and smallest numbers that four columns hold.
inline constexpr std::int32_t kBidMaxDimension = 9999;
inline constexpr std::int32_t kBidMinDimension = -999;

struct BidDimensions {
    Refusal refusal = Refusal::no_signature;  // none when the signature is present
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Formats the header of a width x height picture. Returns false, leaving
// `out` untouched, when either number does not fit its four columns.
[[nodiscard]] bool format_bid_header(std::int32_t width, std::int32_t height, BidHeader& out);

// Accepts a header by its signature alone; the numbers are read but never
// range-checked here, and a header without digits gives 0 by 0.
[[nodiscard]] BidDimensions parse_bid_header(std::span<const std::uint8_t, kBidHeaderSize> header);

// Bytes in one BID row: (width + 7) / 8 for every width that a header check
// accepts (0 to 9999, at most 1250 bytes). Computed unsigned in 32 bits and
// cut to the 16 bits of the row lengths, so that any width, a negative one
// included, gives a defined value instead of a signed overflow.
[[nodiscard]] std::uint16_t bid_row_length(std::int32_t width);

// What a reader learns from the start of a BID file: the file is accepted
// when `refusal` is none, and the other fields hold only then.
struct BidInput {
    Refusal refusal = Refusal::no_signature;
    std::int32_t width = 0;         // 0 to 9999
    std::int32_t height = 0;        // 0 to 9999
    std::uint16_t row_length = 0;   // bid_row_length(width): bytes per row
    std::uint32_t rows_offset = 0;  // bytes before the first row (the header's)
};

// The BID input rule, the one dotsout converts by: the signature at offset
// 10, and a width and height of 0 or more (a negative number has no picture
// behind it, and its row length would wrap around 16 bits). Takes the first
// bytes of a file, as many of the 32 as it has: zeros stand for the header
// bytes that `start` lacks, as they do for a file that ends within its
// header. Rows are top row first; a row that the file cuts short is white
// (kBidWhiteByte) where it lacks bytes.
[[nodiscard]] BidInput check_bid_input(std::span<const std::uint8_t> start);

}  // namespace dots
