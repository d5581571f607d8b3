/*
 * Reads a PBM header byte by byte and writes the raw form of one. The caller keeps one
 * PbmHeaderReader and feeds it the bytes in file order; its stage picks the branch that takes the
 * next byte. Width and height are gathered in the same number field, so each is copied out when
 * the byte after its last digit arrives. Feeding must stop at complete or refused, since neither
 * moves the reader to a final stage.
 */
#include "pbm_format.h"

#include <cstdio>
#include <cstring>

namespace dots {

namespace {

// In header order. kMagicP must stay 0, the stage a fresh PbmHeaderReader starts with.
enum Stage : std::uint8_t {
    kMagicP,
    kMagicDigit,
    kBeforeWidth,
    kWidth,
    kBeforeHeight,
    kHeight,
    kCommentAfterHeight,
};

bool is_digit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

void add_digit(PbmHeaderReader& r, std::uint8_t byte) {
    r.digits = true;
    // number is at most 1000000 here, so next is at most 10000009 and fits 32 bits. Once at the
    // ceiling it stays there, whatever digits follow.
    const std::int32_t next = r.number * 10 + (byte - '0');
    r.number = next > kPbmNumberCeiling ? kPbmNumberCeiling : next;
}

void start_number(PbmHeaderReader& r, std::uint8_t byte, std::uint8_t stage) {
    r.number = 0;
    r.digits = false;
    add_digit(r, byte);
    r.stage = stage;
}

// Whitespace and comments before a number; its first digit starts it.
PbmHeaderStep before_number(PbmHeaderReader& r, std::uint8_t byte, std::uint8_t number_stage) {
    // Tested first, so that digits and '#' within a comment are skipped.
    if (r.in_comment) {
        r.in_comment = byte != '\n' && byte != '\r';
        return PbmHeaderStep::more;
    }
    if (byte == '#') {
        r.in_comment = true;
        return PbmHeaderStep::more;
    }
    if (is_pbm_whitespace(byte)) {
        return PbmHeaderStep::more;
    }
    if (is_digit(byte)) {
        start_number(r, byte, number_stage);
        return PbmHeaderStep::more;
    }
    return PbmHeaderStep::refused;
}

}  // namespace

PbmHeaderStep feed_pbm_header(PbmHeaderReader& r, std::uint8_t byte) {
    switch (r.stage) {
        case kMagicP:
            if (byte != 'P') {
                return PbmHeaderStep::refused;
            }
            r.stage = kMagicDigit;
            return PbmHeaderStep::more;
        case kMagicDigit:
            if (byte != '1' && byte != '4') {
                return PbmHeaderStep::refused;
            }
            r.coding = byte == '1' ? PbmCoding::plain : PbmCoding::raw;
            r.stage = kBeforeWidth;
            return PbmHeaderStep::more;
        case kBeforeWidth: return before_number(r, byte, kWidth);
        case kWidth:
            if (is_digit(byte)) {
                add_digit(r, byte);
                return PbmHeaderStep::more;
            }
            // A '#' may touch the width: "12#x", LF, "34" gives 12 and 34. The '#' is used up
            // here, so in_comment has to be set here too.
            if (!is_pbm_whitespace(byte) && byte != '#') {
                return PbmHeaderStep::refused;
            }
            r.width = r.number;
            r.in_comment = byte == '#';
            r.stage = kBeforeHeight;
            return PbmHeaderStep::more;
        case kBeforeHeight: return before_number(r, byte, kHeight);
        case kHeight:
            if (is_digit(byte)) {
                add_digit(r, byte);
                return PbmHeaderStep::more;
            }
            r.height = r.number;
            if (is_pbm_whitespace(byte)) {
                return PbmHeaderStep::complete;
            }
            if (byte == '#') {
                r.stage = kCommentAfterHeight;
                return PbmHeaderStep::more;
            }
            return PbmHeaderStep::refused;
        case kCommentAfterHeight:
            // The line end that closes the comment also serves as the one whitespace byte before
            // the raster.
            return byte == '\n' || byte == '\r' ? PbmHeaderStep::complete : PbmHeaderStep::more;
        default: return PbmHeaderStep::refused;
    }
}

std::size_t format_pbm_header(std::int32_t width, std::int32_t height, PbmHeaderText& out) {
    if (width < 0 || height < 0 || width > kPbmNumberCeiling || height > kPbmNumberCeiling) {
        return 0;
    }
    // One byte more for the zero that snprintf adds, which is not copied to out. The longest text,
    // with both numbers 1000000, takes 3 + 7 + 1 + 7 + 1 = 19 bytes.
    char text[kPbmLongestHeader + 1];
    const int length = std::snprintf(text, sizeof text, "P4\n%d %d\n", static_cast<int>(width),
                                     static_cast<int>(height));
    if (length <= 0 || static_cast<std::size_t>(length) > kPbmLongestHeader) {
        return 0;
    }
    std::memcpy(out.data(), text, static_cast<std::size_t>(length));
    return static_cast<std::size_t>(length);
}

}  // namespace dots
