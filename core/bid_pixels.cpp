#include "bid_pixels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace dots {

namespace {

constexpr std::uint8_t kBlack = 0x00;
constexpr std::uint8_t kWhite = 0xFF;
constexpr std::uint8_t kOpaque = 0xFF;

// The eight pixels of each BID byte in a layout of `Channels` bytes,
// leftmost pixel first: one memcpy a byte where a loop over the bits would
// be eight branches.
template <std::size_t Channels>
using ByteExpansion = std::array<std::array<std::uint8_t, 8 * Channels>, 256>;

template <std::size_t Channels>
constexpr ByteExpansion<Channels> make_expansion() {
    ByteExpansion<Channels> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        for (std::size_t bit = 0; bit < 8; ++bit) {
            const bool black = ((byte >> (7 - bit)) & 1u) != 0;
            for (std::size_t c = 0; c < Channels; ++c) {
                const bool alpha = Channels == 4 && c == 3;
                table[byte][bit * Channels + c] = alpha ? kOpaque : black ? kBlack : kWhite;
            }
        }
    }
    return table;
}

template <std::size_t Channels>
constexpr ByteExpansion<Channels> kExpansion = make_expansion<Channels>();

template <std::size_t Channels>
void expand_bits(const std::uint8_t* src, std::size_t width, std::uint8_t* dst) {
    const std::size_t whole = width / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(dst + i * 8 * Channels, kExpansion<Channels>[src[i]].data(), 8 * Channels);
    }
    const std::size_t rest = width % 8;
    if (rest != 0) {
        std::memcpy(dst + whole * 8 * Channels, kExpansion<Channels>[src[whole]].data(),
                    rest * Channels);
    }
}

// Set bits of each byte. A table, not std::popcount(): without a popcount
// instruction in the target's baseline (x86-64 has none) that is a call
// into libgcc per byte.
constexpr std::array<std::uint8_t, 256> make_bit_counts() {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(byte)));
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kBitCount = make_bit_counts();

// Black pixels among the bits [begin, end) of a row, begin < end, leftmost
// pixel in the most significant bit.
std::uint32_t count_black(const std::uint8_t* row, std::size_t begin, std::size_t end) {
    const std::size_t first = begin / 8;
    const std::size_t last = end / 8;                 // the byte that holds bit `end`, if any
    const unsigned head_mask = 0xFFu >> (begin % 8);  // bits from `begin` on
    const unsigned tail_mask = ~(0xFFu >> (end % 8)) & 0xFFu;  // bits before `end`
    if (first == last) {
        return kBitCount[row[first] & head_mask & tail_mask];
    }
    std::uint32_t count = kBitCount[row[first] & head_mask];
    for (std::size_t i = first + 1; i < last; ++i) {
        count += kBitCount[row[i]];
    }
    if (end % 8 != 0) {
        count += kBitCount[row[last] & tail_mask];
    }
    return count;
}

std::size_t row_bytes(std::int32_t width) {
    return (static_cast<std::size_t>(width) + 7) / 8;
}

void put_pixel(std::uint8_t* dst, PixelLayout layout, std::uint8_t grey) {
    switch (layout) {
        case PixelLayout::grey8: dst[0] = grey; break;
        case PixelLayout::rgb8: dst[0] = dst[1] = dst[2] = grey; break;
        case PixelLayout::rgba8:
            dst[0] = dst[1] = dst[2] = grey;
            dst[3] = kOpaque;
            break;
    }
}

bool known_layout(PixelLayout layout) {
    return layout == PixelLayout::grey8 || layout == PixelLayout::rgb8 ||
           layout == PixelLayout::rgba8;
}

// The record is as start_box_reduction() made it, advanced by the calls
// below, and the spans are long enough for it: what every index below
// relies on, checked on each call since the record is the caller's.
bool usable(const BoxReduction& r, std::span<const std::uint32_t> counts, PixelLayout layout,
            std::span<const std::uint8_t> out) {
    const ReducedSize size = reduced_size(r.width, r.height, r.factor);
    return size.width > 0 && size.width == r.out_width && size.height == r.out_height &&
           r.next_row >= 0 && r.next_row < r.height && r.bands_done >= 0 &&
           r.bands_done < r.out_height && known_layout(layout) &&
           counts.size() >= static_cast<std::size_t>(r.out_width) &&
           out.size() / bytes_per_pixel(layout) >= static_cast<std::size_t>(r.out_width);
}

// The first picture row below band `band`: the last band takes the rows
// left over at the bottom.
std::int64_t band_end(const BoxReduction& r, std::int32_t band) {
    return band + 1 == r.out_height ? r.height : std::int64_t{band + 1} * r.factor;
}

// Writes reduced row r.bands_done from the counts and clears them.
void write_band(BoxReduction& r, std::span<std::uint32_t> counts, PixelLayout layout,
                std::span<std::uint8_t> out) {
    const std::int64_t top = std::int64_t{r.bands_done} * r.factor;
    const auto box_height = static_cast<std::uint64_t>(band_end(r, r.bands_done) - top);
    const auto f = static_cast<std::uint64_t>(r.factor);
    const auto last = static_cast<std::size_t>(r.out_width) - 1;
    const std::uint64_t last_width = static_cast<std::uint64_t>(r.width) - last * f;
    const std::size_t step = bytes_per_pixel(layout);
    for (std::size_t j = 0; j <= last; ++j) {
        const std::uint64_t total = (j == last ? last_width : f) * box_height;
        const std::uint64_t white = total - std::min<std::uint64_t>(counts[j], total);
        put_pixel(out.data() + j * step, layout,
                  static_cast<std::uint8_t>((255 * white + total / 2) / total));
        counts[j] = 0;
    }
    ++r.bands_done;
}

}  // namespace

bool expand_row(std::span<const std::uint8_t> row, std::int32_t width, PixelLayout layout,
                std::span<std::uint8_t> out) {
    if (width < 0 || !known_layout(layout) || row.size() < row_bytes(width) ||
        out.size() / bytes_per_pixel(layout) < static_cast<std::size_t>(width)) {
        return false;
    }
    const auto w = static_cast<std::size_t>(width);
    switch (layout) {
        case PixelLayout::grey8: expand_bits<1>(row.data(), w, out.data()); break;
        case PixelLayout::rgb8: expand_bits<3>(row.data(), w, out.data()); break;
        case PixelLayout::rgba8: expand_bits<4>(row.data(), w, out.data()); break;
    }
    return true;
}

bool copy_mono_row(std::span<const std::uint8_t> row, std::int32_t width,
                   std::span<std::uint8_t> out) {
    if (width < 0 || row.size() < row_bytes(width) || out.size() < row_bytes(width)) {
        return false;
    }
    const std::size_t length = row_bytes(width);
    if (length == 0) {
        return true;
    }
    std::memcpy(out.data(), row.data(), length);
    out[length - 1] &= last_byte_mask(width);
    return true;
}

ReducedSize reduced_size(std::int32_t width, std::int32_t height, std::int32_t factor) {
    if (width < 1 || height < 1 || factor < 1) {
        return {};
    }
    return {std::max(1, width / factor), std::max(1, height / factor)};
}

std::int32_t reduction_factor(std::int32_t width, std::int32_t height, std::int32_t asked_width,
                              std::int32_t asked_height) {
    if (width < 1 || height < 1 || asked_width < 1 || asked_height < 1) {
        return 1;
    }
    // factor <= width / asked_width gives factor * asked_width <= width, so
    // floor(width / factor) >= asked_width; the same for the height.
    return std::max(1, std::min(width / asked_width, height / asked_height));
}

bool start_box_reduction(BoxReduction& r, std::int32_t width, std::int32_t height,
                         std::int32_t factor) {
    const ReducedSize size = reduced_size(width, height, factor);
    if (size.width == 0) {
        return false;
    }
    // Every box count, and every box's pixel total, is at most the
    // picture's pixels.
    if (std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) >
        UINT32_MAX) {
        return false;
    }
    r = {width, height, factor, size.width, size.height, 0, 0};
    return true;
}

BandStep reduce_row(BoxReduction& r, std::span<std::uint32_t> counts,
                    std::span<const std::uint8_t> row, PixelLayout layout,
                    std::span<std::uint8_t> out) {
    if (!usable(r, counts, layout, out) || row.size() < row_bytes(r.width)) {
        return BandStep::refused;
    }
    const auto f = static_cast<std::size_t>(r.factor);
    const auto last = static_cast<std::size_t>(r.out_width) - 1;
    for (std::size_t j = 0; j < last; ++j) {
        counts[j] += count_black(row.data(), j * f, (j + 1) * f);
    }
    counts[last] += count_black(row.data(), last * f, static_cast<std::size_t>(r.width));
    ++r.next_row;
    if (r.next_row < band_end(r, r.bands_done)) {
        return BandStep::added;
    }
    write_band(r, counts, layout, out);
    return BandStep::written;
}

BandStep finish_reduction(BoxReduction& r, std::span<std::uint32_t> counts, PixelLayout layout,
                          std::span<std::uint8_t> out) {
    if (r.next_row == r.height) {
        return BandStep::nothing;  // every row came, or the reduction is over
    }
    if (!usable(r, counts, layout, out)) {
        return BandStep::refused;
    }
    const bool begun = r.next_row > std::int64_t{r.bands_done} * r.factor;
    r.next_row = r.height;
    if (!begun) {
        return BandStep::nothing;
    }
    write_band(r, counts, layout, out);
    return BandStep::written;
}

}  // namespace dots
