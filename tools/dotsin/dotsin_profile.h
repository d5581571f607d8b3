// dotsin: monochrome BMP file in, BID file out.
#pragma once

#include "converter_frame.h"
#include "mono_bmp.h"

namespace dots {

// The longest row stride accepted. The row buffer's 16-bit lengths would take
// up to 65535 bytes; the limit has stayed where it was first set, so that the
// same files are accepted as always (no monochrome picture of the 9999
// pixels a BID header can describe needs more than 1252 bytes a row).
inline constexpr std::uint32_t kLongestSourceStride = 32767;

// Accepts an uncompressed 1-bit, two-colour BMP header whose picture a BID
// header can describe; the palette is not consulted.
Refusal check_bmp_input(std::span<const std::uint8_t> header, HeaderFacts& facts);
bool write_bid_output_header(OutputStream& out, const HeaderFacts& facts);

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
