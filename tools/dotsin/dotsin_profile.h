// dotsin: monochrome BMP file in, BID file out.
#pragma once

#include "converter_frame.h"
#include "mono_bmp.h"

namespace dots {

// The longest row stride accepted, the largest signed 16-bit number. No
// monochrome picture of the 9999 pixels a BID header can describe needs more
// than 1252 bytes a row, so a longer stride is padding that the row loop
// reads and drops; the bound keeps that padding, and the row buffer that
// holds it, under 32 KiB, well inside the row lengths' 16 bits.
inline constexpr std::uint32_t kLongestSourceStride = 32767;

// Accepts an uncompressed 1-bit, two-colour BMP header whose picture a BID
// header can describe; the palette is not consulted.
[[nodiscard]] Refusal check_bmp_input(std::span<const std::uint8_t> header, HeaderFacts& facts);
[[nodiscard]] bool write_bid_output_header(const HeaderFacts& facts, OutputHeader& out);

inline constexpr ToolProfile kDotsinProfile{
    "\n\tdotsin filename[.bmp]\n",
    ".bmp",
    ".bid",
    kMonoBmpHeaderSize,
    check_bmp_input,
    "\n\tfile: %s is not an adequate BMP image.\n",
    write_bid_output_header,
    0xFF,  // palette index 1, white in the files dotsout writes
};

}  // namespace dots
