#include "bidtopbm_profile.h"

#include <array>

#include "dotsout_profile.h"

namespace dots {

Refusal read_bid_filter_header(InputStream& in, FilterFacts& facts) {
    std::array<std::uint8_t, kBidHeaderSize> header{};
    const std::size_t got = read_bytes(in, header.data(), header.size());
    HeaderFacts checked;
    const Refusal refusal =
        check_input_header(std::span(header.data(), got), kDotsoutProfile, checked);
    facts.width = checked.width;
    facts.height = checked.height;
    facts.coding = PbmCoding::raw;
    return refusal;
}

void write_pbm_filter_header(OutputStream& out, const FilterFacts& facts) {
    PbmHeaderText header;
    const std::size_t length = format_pbm_header(facts.width, facts.height, header);
    write_bytes(out, header.data(), length);
}

const char* bidtopbm_refusal_text(Refusal /*refusal*/) {
    return kDotsoutProfile.refusal_text;
}

}  // namespace dots
