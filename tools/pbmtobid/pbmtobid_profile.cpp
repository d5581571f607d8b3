/*
 * Reads a PBM header from a stream and writes a BID header of the same size. The parser's state
 * carries over from byte to byte until the header is complete, refused or cut off by the end of
 * the input. The facts are filled in only on success.
 */
#include "pbmtobid_profile.h"

#include "bid_format.h"

namespace dots {

Refusal read_pbm_filter_header(InputStream& in, FilterFacts& facts) {
    PbmHeaderReader reader;
    for (;;) {
        // One byte per step, so the loop takes nothing past the byte that completes the header.
        const std::span<const std::uint8_t> next = view_bytes(in, 1);
        if (next.empty()) {
            return Refusal::not_pbm;
        }
        const PbmHeaderStep step = feed_pbm_header(reader, next[0]);
        if (step == PbmHeaderStep::refused) {
            return Refusal::not_pbm;
        }
        if (step == PbmHeaderStep::complete) {
            break;
        }
    }
    if (reader.width > kBidMaxDimension || reader.height > kBidMaxDimension) {
        return Refusal::pbm_too_large;
    }
    facts.width = reader.width;
    facts.height = reader.height;
    facts.coding = reader.coding;
    return Refusal::none;
}

void write_bid_filter_header(OutputStream& out, const FilterFacts& facts) {
    BidHeader header;
    if (format_bid_header(facts.width, facts.height, header)) {
        write_bytes(out, header.data(), header.size());
    }
}

const char* pbmtobid_refusal_text(Refusal refusal) {
    // Every refusal other than the size limit gets the not-a-PBM text.
    return refusal == Refusal::pbm_too_large ? kPbmTooLargeText : kNotPbmText;
}

}  // namespace dots
