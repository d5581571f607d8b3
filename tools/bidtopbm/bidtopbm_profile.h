// bidtopbm: a BID picture in, the same picture as a raw PBM out, for netpbm
// pipelines. The rows pass through as they are, the bits beyond the width
// cleared, as netpbm writes them.
#pragma once

#include "filter_frame.h"

namespace dots {

// Accepts exactly the BID headers that dotsout accepts (the BID input rule,
// check_bid_input()): the signature, and a width and height of 0 or more. A
// header cut short counts zeros for its missing bytes, as in dotsout.
[[nodiscard]] Refusal read_bid_filter_header(InputStream& in, FilterFacts& facts);
void write_pbm_filter_header(OutputStream& out, const FilterFacts& facts);
[[nodiscard]] const char* bidtopbm_refusal_text(Refusal refusal);

inline constexpr FilterProfile kBidtopbmProfile{
    "\n\tbidtopbm [filename]\n",
    read_bid_filter_header,
    write_pbm_filter_header,
    bidtopbm_refusal_text,
    true,  // netpbm's own rows hold zeros beyond the width
};

}  // namespace dots
