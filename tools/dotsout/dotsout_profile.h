// dotsout: BID file in, monochrome BMP file out.
#pragma once

#include "bid_format.h"
#include "converter_frame.h"

namespace dots {

// The BID input rule (check_bid_input() of bid_format.h) as the frame's
// header check; each BMP row is the BID row padded with zeros to a multiple
// of 4.
[[nodiscard]] Refusal check_dotsout_header(std::span<const std::uint8_t> header,
                                           HeaderFacts& facts);
[[nodiscard]] bool write_bmp_output_header(const HeaderFacts& facts, OutputHeader& out);

inline constexpr ToolProfile kDotsoutProfile{
    "\n\tdotsout filename[.bid]\n",
    ".bid",
    ".bmp",
    kBidHeaderSize,
    check_dotsout_header,
    "\n\tfile: %s is not Bit Image Data.\n",
    write_bmp_output_header,
    kBidWhiteByte,
};

}  // namespace dots
