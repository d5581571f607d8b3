/*
 * Writes and reads the 32-byte text header that starts a BID file. Reading goes from the raw bytes
 * through the signature test to the sign test, and only then derives the row length and the offset
 * of the rows. No state is kept between calls.
 */
#include "bid_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dots {

namespace {

bool fits_columns(std::int32_t value) {
    return value >= kBidMinDimension && value <= kBidMaxDimension;
}

// Reads a signed decimal from one four-column field: leading spaces and tabs,
// one optional sign, then digits up to the first other byte or the field's
// end. No digits read as 0. Four columns cannot overflow 32 bits.
std::int32_t read_field_number(const std::uint8_t* field) {
    std::size_t i = 0;
    while (i < kBidNumberColumns && (field[i] == ' ' || field[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < kBidNumberColumns && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    std::int32_t value = 0;
    while (i < kBidNumberColumns && field[i] >= '0' && field[i] <= '9') {
        value = value * 10 + (field[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

}  // namespace

bool format_bid_header(std::int32_t width, std::int32_t height, BidHeader& out) {
    if (!fits_columns(width) || !fits_columns(height)) {
        return false;
    }
    // One byte more than the header, for the terminating zero that snprintf adds; the copy below
    // leaves it out.
    char text[kBidHeaderSize + 1];
    const int length = std::snprintf(text, sizeof text, "%4dx%4d %s\x1a", static_cast<int>(width),
                                     static_cast<int>(height), kBidSignature);
    // The columns add up to 4 + 1 + 4 + 1 + 21 + 1 = 32, and a number that overran its four would
    // shift everything after it.
    if (length != static_cast<int>(kBidHeaderSize)) {
        return false;
    }
    std::memcpy(out.data(), text, kBidHeaderSize);
    return true;
}

BidDimensions parse_bid_header(std::span<const std::uint8_t, kBidHeaderSize> header) {
    BidDimensions result;
    result.width = read_field_number(header.data() + kBidWidthOffset);
    result.height = read_field_number(header.data() + kBidHeightOffset);
    const bool signed_ =
        std::memcmp(header.data() + kBidSignatureOffset, kBidSignature, kBidSignatureSize) == 0;
    result.refusal = signed_ ? Refusal::none : Refusal::no_signature;
    return result;
}

std::uint16_t bid_row_length(std::int32_t width) {
    // Rounds up to whole bytes: 2480 pixels give 2487 >> 3 = 310, and 9 pixels give 2.
    const std::uint32_t sum = static_cast<std::uint32_t>(width) + 7u;
    return static_cast<std::uint16_t>(sum >> 3);
}

BidInput check_bid_input(std::span<const std::uint8_t> start) {
    BidHeader header{};
    // Fewer than 31 bytes leave zeros inside the signature, so they are refused; 31 are enough, as
    // the end mark is not compared.
    std::copy_n(start.begin(), std::min(start.size(), header.size()), header.begin());
    const BidDimensions dims = parse_bid_header(header);
    BidInput input;
    input.refusal = dims.refusal;
    if (input.refusal != Refusal::none) {
        return input;
    }
    input.width = dims.width;
    input.height = dims.height;
    // Must come before bid_row_length(), where a width of -999 would wrap to 65412. Zero passes,
    // with rows of 0 bytes.
    if (dims.width < 0 || dims.height < 0) {
        input.refusal = Refusal::negative_size;
        return input;
    }
    input.row_length = bid_row_length(dims.width);
    input.rows_offset = kBidHeaderSize;
    return input;
}

}  // namespace dots
