// Why a header check refused a file. The message the user sees is the same
// for every reason of one format; the reason is there for tests, fuzz
// targets and tools that need to know which rule a file broke.
#pragma once

#include <cstdint>

namespace dots {

enum class Refusal : std::uint8_t {
    none,  // accepted
    // BID
    no_signature,   // bytes 10-30 do not hold "Bit Image Data     \r\n"
    negative_size,  // a negative width or height
    // Monochrome BMP
    wrong_type,           // bfType is not "BM"
    wrong_planes,         // biPlanes is not 1
    wrong_bit_count,      // biBitCount is not 1
    compressed,           // biCompression is not 0 in all 32 bits
    wrong_colours,        // biClrUsed is not 2 in all 32 bits
    width_range,          // biWidth outside 0..9999, what a BID header holds
    height_range,         // biHeight outside 0..9999 (negative: a top-down picture)
    stride_too_long,      // biSizeImage / biHeight is 32768 bytes or more
    rows_beyond_offsets,  // the last row would end past a signed 32-bit offset
    // PBM
    not_pbm,        // no raw or plain PBM header, or a plain raster with a byte that is no pixel
    pbm_too_large,  // a width or height above what a BID header holds
};

constexpr const char* refusal_name(Refusal r) {
    switch (r) {
        case Refusal::none: return "none";
        case Refusal::no_signature: return "no_signature";
        case Refusal::negative_size: return "negative_size";
        case Refusal::wrong_type: return "wrong_type";
        case Refusal::wrong_planes: return "wrong_planes";
        case Refusal::wrong_bit_count: return "wrong_bit_count";
        case Refusal::compressed: return "compressed";
        case Refusal::wrong_colours: return "wrong_colours";
        case Refusal::width_range: return "width_range";
        case Refusal::height_range: return "height_range";
        case Refusal::stride_too_long: return "stride_too_long";
        case Refusal::rows_beyond_offsets: return "rows_beyond_offsets";
        case Refusal::not_pbm: return "not_pbm";
        case Refusal::pbm_too_large: return "pbm_too_large";
    }
    return "unknown";
}

}  // namespace dots
