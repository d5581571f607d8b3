// dotsin: monochrome BMP file in, BID file out.
#pragma once

#include "converter_frame.h"

namespace dots {

// Accepts an uncompressed 1-bit, two-colour BMP header whose picture a BID
// header can describe; the palette is not consulted.
bool check_bmp_input(const std::uint8_t* header, HeaderFacts& facts);
bool write_bid_output_header(OutputStream& out, const HeaderFacts& facts);

inline constexpr ToolProfile kDotsinProfile{
    "\n\tdotsin filename[.bmp]\n",
    ".bmp",
    ".bid",
    62,
    check_bmp_input,
    "\n\tfile: %s is not an adequate BMP image.\n",
    write_bid_output_header,
    0xFF,  // palette index 1, white in the files dotsout writes
};

}  // namespace dots
