// dotsout: BID file in, monochrome BMP file out.
#pragma once

#include "bid_format.h"
#include "converter_frame.h"

namespace dots {

// Accepts a BID header with its signature and a width and height of 0 or
// more; each BMP row is the BID row padded with zeros to a multiple of 4.
[[nodiscard]] Refusal check_bid_input(std::span<const std::uint8_t> header, HeaderFacts& facts);
[[nodiscard]] bool write_bmp_output_header(OutputStream& out, const HeaderFacts& facts);

inline constexpr ToolProfile kDotsoutProfile{
    "\n\tdotsout filename[.bid]\n",
    ".bid",
    ".bmp",
    kBidHeaderSize,
    check_bid_input,
    "\n\tfile: %s is not Bit Image Data.\n",
    write_bmp_output_header,
    0x00,  // a clear BID bit is a white pixel
};

}  // namespace dots
