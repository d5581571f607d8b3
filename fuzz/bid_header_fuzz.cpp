// The BID header: parse_bid_header() and format_bid_header(), and dotsout's
// header check, its refusal reason and the row geometry it gives the frame.
//
// Input: bytes 0-31 are the header as the frame hands it over (zeros where
// the input is shorter); bytes 32-39, when present, are a width and a height
// (little-endian, signed 32 bits) for format_bid_header().
#include <algorithm>
#include <cstring>
#include <span>

#include "bid_format.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "fuzz_support.h"
#include "mono_bmp.h"

namespace {

using namespace dots;

bool fits_columns(std::int32_t value) {
    return value >= kBidMinDimension && value <= kBidMaxDimension;
}

bool same_dimensions(const BidDimensions& a, const BidDimensions& b) {
    return a.refusal == b.refusal && a.width == b.width && a.height == b.height;
}

bool has_signature(const BidHeader& header) {
    return std::memcmp(header.data() + kBidSignatureOffset, kBidSignature, kBidSignatureSize) == 0;
}

void check_parse(const BidHeader& header) {
    const BidDimensions dims = parse_bid_header(header);
    FUZZ_CHECK(dims.refusal == (has_signature(header) ? Refusal::none : Refusal::no_signature));
    FUZZ_CHECK(fits_columns(dims.width) && fits_columns(dims.height));

    // The letter x, the space and the end mark are never examined, and each
    // number ends with its four columns: digits in the bytes behind the
    // fields change nothing, nor does a zero there.
    for (const std::uint8_t filler : {std::uint8_t{'7'}, std::uint8_t{0}}) {
        BidHeader other = header;
        other[kBidCrossOffset] = filler;
        other[kBidSpaceOffset] = filler;
        other[kBidEofMarkOffset] = filler;
        FUZZ_CHECK(same_dimensions(parse_bid_header(other), dims));
    }

    // Numbers read from an accepted header format back into one that reads
    // the same.
    if (dims.refusal == Refusal::none) {
        BidHeader formatted;
        FUZZ_CHECK(format_bid_header(dims.width, dims.height, formatted));
        FUZZ_CHECK(same_dimensions(parse_bid_header(formatted), dims));
    }
}

// dotsout refuses for the first rule a header breaks: the signature, then
// the sign of either number.
Refusal expected_refusal(const BidHeader& header, const BidDimensions& dims) {
    if (!has_signature(header)) {
        return Refusal::no_signature;
    }
    if (dims.width < 0 || dims.height < 0) {
        return Refusal::negative_size;
    }
    return Refusal::none;
}

// `input` is the whole fuzz input, checked as the frame checks an input's
// start; `header` is its first 32 bytes, zeros where it is shorter.
void check_dotsout_geometry(std::span<const std::uint8_t> input, const BidHeader& header) {
    const BidDimensions dims = parse_bid_header(header);
    HeaderFacts facts;
    const Refusal refusal = check_input_header(input, kDotsoutProfile, facts);
    FUZZ_CHECK(refusal == expected_refusal(header, dims));
    // The format's own rule, which the viewers check by, says the same.
    const BidInput rule = check_bid_input(input);
    FUZZ_CHECK(rule.refusal == refusal);
    if (refusal != Refusal::none) {
        return;
    }
    FUZZ_CHECK(rule.width == facts.width && rule.height == facts.height);
    FUZZ_CHECK(rule.row_length == facts.geometry.source_stride &&
               rule.rows_offset == kBidHeaderSize + facts.geometry.rows_gap);
    const RowGeometry& g = facts.geometry;
    const auto row_length = static_cast<std::uint32_t>((dims.width + 7) / 8);
    FUZZ_CHECK(facts.width == dims.width && facts.height == dims.height);
    FUZZ_CHECK(g.row_count == dims.height);
    FUZZ_CHECK(g.source_stride == row_length && g.invert_length == row_length);
    FUZZ_CHECK(g.output_length % 4 == 0 && g.output_length >= row_length &&
               g.output_length < row_length + 4);
    FUZZ_CHECK(g.rows_gap == 0);

    // The BMP header that dotsout writes for this picture is one that dotsin
    // accepts, with the same picture and the BMP rows as its source rows.
    const MonoBmpHeader bmp = build_mono_bmp_header(facts.width, facts.height, g.output_length);
    HeaderFacts back;
    FUZZ_CHECK(check_bmp_input(bmp, back) == Refusal::none);
    FUZZ_CHECK(back.width == facts.width && back.height == facts.height);
    FUZZ_CHECK(back.geometry.source_stride == g.output_length);
    FUZZ_CHECK(back.geometry.invert_length == row_length &&
               back.geometry.output_length == row_length);
    FUZZ_CHECK(back.geometry.row_count == facts.height && back.geometry.rows_gap == 0);
}

// A header shorter than the format's is refused, and only its own bytes are
// read (AddressSanitizer sees the fuzzer's buffer end at `size`).
void check_short(const std::uint8_t* data, std::size_t size) {
    HeaderFacts facts;
    FUZZ_CHECK(check_dotsout_header(std::span(data, size), facts) == Refusal::no_signature);
    // The format's own rule counts zeros for the missing bytes, as the frame
    // does for a file that ends within its header.
    BidHeader padded{};
    std::copy_n(data, std::min(size, padded.size()), padded.begin());
    const BidInput short_input = check_bid_input(std::span(data, size));
    const BidInput padded_input = check_bid_input(padded);
    FUZZ_CHECK(short_input.refusal == padded_input.refusal &&
               short_input.width == padded_input.width &&
               short_input.height == padded_input.height);
}

void check_format(std::int32_t width, std::int32_t height) {
    BidHeader header;
    header.fill(0xA5);
    const BidHeader untouched = header;
    const bool fits = fits_columns(width) && fits_columns(height);
    FUZZ_CHECK(format_bid_header(width, height, header) == fits);
    if (!fits) {
        FUZZ_CHECK(header == untouched);
        return;
    }
    FUZZ_CHECK(header[kBidCrossOffset] == 'x' && header[kBidSpaceOffset] == ' ' &&
               header[kBidEofMarkOffset] == 0x1A);
    // Right-aligned: spaces, then an optional minus, then digits to the last column.
    for (const std::size_t field : {kBidWidthOffset, kBidHeightOffset}) {
        std::size_t i = field;
        while (i < field + kBidNumberColumns && header[i] == ' ') {
            ++i;
        }
        if (i < field + kBidNumberColumns && header[i] == '-') {
            ++i;
        }
        FUZZ_CHECK(i < field + kBidNumberColumns);
        for (; i < field + kBidNumberColumns; ++i) {
            FUZZ_CHECK(header[i] >= '0' && header[i] <= '9');
        }
    }
    FUZZ_CHECK(has_signature(header));
    const BidDimensions dims = parse_bid_header(header);
    FUZZ_CHECK(dims.refusal == Refusal::none && dims.width == width && dims.height == height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BidHeader header{};
    std::copy(data, data + std::min(size, header.size()), header.begin());
    check_parse(header);
    check_dotsout_geometry(std::span(data, size), header);
    if (size < kBidHeaderSize) {
        check_short(data, size);
    }
    if (size >= kBidHeaderSize + 8) {
        check_format(static_cast<std::int32_t>(get_le32(data + kBidHeaderSize)),
                     static_cast<std::int32_t>(get_le32(data + kBidHeaderSize + 4)));
    }
    return 0;
}
