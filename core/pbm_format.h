// PBM files (netpbm's portable bitmap): a text header, then the raster.
//
//   "P4" (raw) or "P1" (plain), the magic number
//   whitespace, the width in ASCII decimal
//   whitespace, the height in ASCII decimal
//   one whitespace byte, then the raster
//
// Whitespace is any of space, TAB, LF, VT, FF and CR; a '#' anywhere a
// whitespace byte may stand in the header starts a comment that runs to the
// next LF or CR, and the comment counts as whitespace (after the height too).
//
// A raw raster holds the rows top row first, (width + 7) / 8 bytes each, no
// padding between rows; the leftmost pixel is the most significant bit and a
// set bit is black. The bits beyond the width carry no pixels (netpbm writes
// them as 0). A raw PBM row is a BID row, byte for byte.
//
// A plain raster holds one character a pixel, '1' black and '0' white, row
// after row, with whitespace anywhere between the characters.
//
// "P2"/"P5" (greymap), "P3"/"P6" (pixmap) and "P7" (PAM) are the other netpbm
// formats, with a maxval after the height: not PBM. A netpbm stream may hold
// several images one after the other; each starts with its own header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dots {

enum class PbmCoding : std::uint8_t { raw, plain };

// Numbers above this are counted as this: any such size is beyond what the
// formats here hold, and a header cannot overflow the counter.
inline constexpr std::int32_t kPbmNumberCeiling = 1'000'000;

enum class PbmHeaderStep : std::uint8_t {
    more,      // the byte belongs to the header; feed the next one
    complete,  // the byte ended the header: the raster starts with the next one
    refused,   // not a PBM header
};

// The header read one byte at a time, so that it needs no look-ahead and no
// more memory than this record, whatever the comments hold.
struct PbmHeaderReader {
    std::uint8_t stage = 0;   // which part of the header comes next
    bool in_comment = false;  // inside a '#' comment
    bool digits = false;      // the number being read has a digit
    std::int32_t number = 0;
    PbmCoding coding = PbmCoding::raw;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

[[nodiscard]] PbmHeaderStep feed_pbm_header(PbmHeaderReader& reader, std::uint8_t byte);

[[nodiscard]] constexpr bool is_pbm_whitespace(std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

// The raw header that netpbm's own programs write: "P4", LF, the width, a
// space, the height, LF. Gives its length in `out`, or 0 when a number is
// negative or above kPbmNumberCeiling.
inline constexpr std::size_t kPbmLongestHeader = 32;
using PbmHeaderText = std::array<std::uint8_t, kPbmLongestHeader>;
[[nodiscard]] std::size_t format_pbm_header(std::int32_t width, std::int32_t height,
                                            PbmHeaderText& out);

}  // namespace dots
