// pbmtobid: a PBM picture in, raw or plain, the same picture as a BID file
// out. Raw rows pass through as they are; plain rows are packed into bits.
#pragma once

#include "filter_frame.h"

namespace dots {

// Accepts a raw (P4) or plain (P1) PBM header, comments included, of at most
// 9999 by 9999 pixels; greymaps, pixmaps and PAM files are refused.
[[nodiscard]] Refusal read_pbm_filter_header(InputStream& in, FilterFacts& facts);
void write_bid_filter_header(OutputStream& out, const FilterFacts& facts);
[[nodiscard]] const char* pbmtobid_refusal_text(Refusal refusal);

inline constexpr char kNotPbmText[] = "\n\tfile: %s is not a PBM image.\n";
inline constexpr char kPbmTooLargeText[] = "\n\tfile: %s is too large for Bit Image Data.\n";

inline constexpr FilterProfile kPbmtobidProfile{
    "\n\tpbmtobid [filename]\n",
    read_pbm_filter_header,
    write_bid_filter_header,
    pbmtobid_refusal_text,
    false,  // a BID row carries the bits beyond the width as they came
};

}  // namespace dots
