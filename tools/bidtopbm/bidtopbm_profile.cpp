/*
 * Reads a BID header into the size and coding from which the PBM header is then written, both
 * functions serving as callbacks of kBidtopbmProfile.
 */
#include "bidtopbm_profile.h"

#include <array>

#include "bid_format.h"

namespace dots {

Refusal read_bid_filter_header(InputStream& in, FilterFacts& facts) {
    std::array<std::uint8_t, kBidHeaderSize> header{};
    const std::size_t got = read_bytes(in, header.data(), header.size());
    const BidInput input = check_bid_input(std::span(header.data(), got));
    // The facts are filled in even on a refusal, so the caller must test the result before relying
    // on them.
    facts.width = input.width;
    facts.height = input.height;
    facts.coding = PbmCoding::raw;
    return input.refusal;
}

void write_pbm_filter_header(OutputStream& out, const FilterFacts& facts) {
    PbmHeaderText header;
    const std::size_t length = format_pbm_header(facts.width, facts.height, header);
    write_bytes(out, header.data(), length);
}

const char* bidtopbm_refusal_text(Refusal /*refusal*/) {
    // dotsout's words for the same files.
    return "\n\tfile: %s is not Bit Image Data.\n";
}

}  // namespace dots
