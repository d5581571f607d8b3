#include "bid_pixels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "bid_format.h"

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

bool black_bit(const std::uint8_t* row, std::size_t x) {
    return ((static_cast<unsigned>(row[x / 8]) >> (7u - x % 8u)) & 1u) != 0;
}

// The record is as start_area_reduction() made it, advanced by the calls
// below: what every index and weight below relies on, checked on each call
// since the record is the caller's.
bool valid_reduction(const AreaReduction& r) {
    if (r.width < 1 || r.height < 1 || r.out_width < 1 || r.out_height < 1 ||
        r.out_width > r.width || r.out_height > r.height ||
        std::uint64_t{static_cast<std::uint32_t>(r.width)} * static_cast<std::uint32_t>(r.height) >
            UINT32_MAX ||
        r.next_row < 0 || r.next_row >= r.height) {
        return false;
    }
    // The reduced row in progress is the one that the next row's top edge
    // falls in.
    return std::int64_t{r.next_row} * r.out_height / r.height == r.rows_done;
}

bool usable(const AreaReduction& r, std::span<const std::uint32_t> sums, PixelLayout layout,
            std::span<const std::uint8_t> out) {
    return valid_reduction(r) && known_layout(layout) &&
           sums.size() >= static_cast<std::size_t>(r.out_width) &&
           out.size() / bytes_per_pixel(layout) >= static_cast<std::size_t>(r.out_width);
}

std::uint8_t grey_of(std::uint64_t black, std::uint64_t total) {
    const std::uint64_t white = total - std::min(black, total);
    return static_cast<std::uint8_t>((255 * white + total / 2) / total);
}

// Adds `weight` times each reduced column's black weight in `row` to the
// sums (weight 0 for a missing row: nothing). When `complete`, writes the
// reduced row from the sums into `out` and starts the sums again at
// `carried` times the row's weights: the part of the row below the
// reduced row's bottom edge.
void sum_row(const AreaReduction& r, std::span<std::uint32_t> sums, const std::uint8_t* row,
             std::uint64_t weight, bool complete, std::uint64_t carried, PixelLayout layout,
             std::uint8_t* out) {
    const auto w = static_cast<std::uint64_t>(r.width);
    const auto ow = static_cast<std::uint64_t>(r.out_width);
    const std::uint64_t total = w * static_cast<std::uint64_t>(r.height);
    const std::size_t step = bytes_per_pixel(layout);
    // Reduced column j spans the units [j * w, (j + 1) * w); picture column
    // x spans [x * ow, (x + 1) * ow), of which `used` units went to the
    // reduced columns before j.
    std::size_t x = 0;
    std::uint64_t used = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(r.out_width); ++j) {
        std::uint64_t black = 0;
        if (row != nullptr) {
            const std::uint64_t left = ow - used;  // at most w, since ow <= w
            const std::uint64_t rest = w - left;
            const std::size_t whole = static_cast<std::size_t>(rest / ow);
            const std::uint64_t right = rest % ow;
            black = black_bit(row, x) ? left : 0;
            if (whole > 0) {
                black += ow * count_black(row, x + 1, x + 1 + whole);
            }
            x += 1 + whole;
            if (right > 0 && black_bit(row, x)) {
                black += right;
            }
            used = right;
        }
        const std::uint64_t sum = sums[j] + weight * black;
        if (complete) {
            put_pixel(out + j * step, layout, grey_of(sum, total));
            sums[j] = static_cast<std::uint32_t>(carried * black);
        } else {
            sums[j] = static_cast<std::uint32_t>(sum);
        }
    }
}

bool reduction_to_own_size(const AreaReduction& r) {
    return r.out_width == r.width && r.out_height == r.height;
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

ReducedSize reduced_size(std::int32_t width, std::int32_t height, std::int32_t asked_width,
                         std::int32_t asked_height) {
    if (width < 1 || height < 1) {
        return {};
    }
    return {asked_width < 1 ? width : std::min(width, asked_width),
            asked_height < 1 ? height : std::min(height, asked_height)};
}

ReducedSize fitted_size(std::int32_t width, std::int32_t height, std::int32_t max_width,
                        std::int32_t max_height) {
    if (width < 1 || height < 1 || max_width < 1 || max_height < 1) {
        return {};
    }
    if (width <= max_width && height <= max_height) {
        return {width, height};
    }
    const std::int64_t w = width;
    const std::int64_t h = height;
    // The side that limits: max_width / width <= max_height / height.
    if (std::int64_t{max_width} * h <= std::int64_t{max_height} * w) {
        const std::int64_t side = (h * max_width * 2 + w) / (2 * w);
        return {max_width,
                static_cast<std::int32_t>(std::clamp<std::int64_t>(side, 1, max_height))};
    }
    const std::int64_t side = (w * max_height * 2 + h) / (2 * h);
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(side, 1, max_width)), max_height};
}

bool start_area_reduction(AreaReduction& r, std::int32_t width, std::int32_t height,
                          std::int32_t out_width, std::int32_t out_height) {
    const AreaReduction made{width, height, out_width, out_height, 0, 0};
    if (!valid_reduction(made)) {
        return false;
    }
    r = made;
    return true;
}

BandStep reduce_row(AreaReduction& r, std::span<std::uint32_t> sums,
                    std::span<const std::uint8_t> row, PixelLayout layout,
                    std::span<std::uint8_t> out) {
    if (!usable(r, sums, layout, out) || row.size() < row_bytes(r.width)) {
        return BandStep::refused;
    }
    if (reduction_to_own_size(r)) {
        static_cast<void>(expand_row(row, r.width, layout, out));
        ++r.next_row;
        ++r.rows_done;
        return BandStep::written;
    }
    // The row spans [top, top + oh) in units where reduced row rows_done
    // ends at `bottom`; a row is at most one reduced row high (oh <= h).
    const auto oh = static_cast<std::int64_t>(r.out_height);
    const std::int64_t top = std::int64_t{r.next_row} * oh;
    const std::int64_t bottom = (std::int64_t{r.rows_done} + 1) * r.height;
    const bool complete = top + oh >= bottom;
    const std::int64_t inside = complete ? bottom - top : oh;
    sum_row(r, sums, row.data(), static_cast<std::uint64_t>(inside), complete,
            static_cast<std::uint64_t>(oh - inside), layout, out.data());
    ++r.next_row;
    if (!complete) {
        return BandStep::added;
    }
    ++r.rows_done;
    return BandStep::written;
}

BandStep finish_reduction(AreaReduction& r, std::span<std::uint32_t> sums, PixelLayout layout,
                          std::span<std::uint8_t> out) {
    if (r.next_row == r.height) {
        return BandStep::nothing;  // every row came, or the reduction is over
    }
    if (!usable(r, sums, layout, out)) {
        return BandStep::refused;
    }
    // Begun: the rows taken reach into reduced row rows_done.
    const bool begun =
        std::int64_t{r.next_row} * r.out_height > std::int64_t{r.rows_done} * r.height;
    r.next_row = r.height;
    if (!begun) {
        return BandStep::nothing;
    }
    sum_row(r, sums, nullptr, 0, true, 0, layout, out.data());
    ++r.rows_done;
    return BandStep::written;
}

namespace {

// Whether `out` holds out_height rows of out_width pixels.
bool holds_rows(const PixelRows& out, std::int32_t out_width, std::int32_t out_height) {
    if (!known_layout(out.layout) || out_width < 1 || out_height < 1) {
        return false;
    }
    const std::uint64_t line = static_cast<std::uint64_t>(out_width) * bytes_per_pixel(out.layout);
    const std::uint64_t stride = out.stride;
    if (stride < line) {
        return false;
    }
    // (out_height - 1) * stride + line <= size, by division: the last row
    // may end before a whole stride (GdkPixbuf's do).
    const std::uint64_t size = out.pixels.size();
    return line <= size && static_cast<std::uint64_t>(out_height) - 1 <= (size - line) / stride;
}

std::span<std::uint8_t> reduced_row(const ReducedRead& read, std::int32_t y) {
    const std::size_t line =
        static_cast<std::size_t>(read.reduction.out_width) * bytes_per_pixel(read.out.layout);
    return read.out.pixels.subspan(static_cast<std::size_t>(y) * read.out.stride, line);
}

// The read's record and spans as start_reduced_read() checked them.
bool read_usable(const ReducedRead& read) {
    return valid_reduction(read.reduction) &&
           read.sums.size() >= static_cast<std::size_t>(read.reduction.out_width) &&
           holds_rows(read.out, read.reduction.out_width, read.reduction.out_height);
}

bool read_over(const ReducedRead& read) {
    return read.reduction.next_row == read.reduction.height;
}

}  // namespace

bool start_reduced_read(ReducedRead& read, std::int32_t width, std::int32_t height,
                        std::int32_t out_width, std::int32_t out_height,
                        std::span<std::uint32_t> sums, PixelRows out) {
    ReducedRead made;
    if (!start_area_reduction(made.reduction, width, height, out_width, out_height) ||
        sums.size() < static_cast<std::size_t>(out_width) ||
        !holds_rows(out, out_width, out_height)) {
        return false;
    }
    made.sums = sums.first(static_cast<std::size_t>(out_width));
    made.out = out;
    std::fill(made.sums.begin(), made.sums.end(), 0u);
    read = made;
    return true;
}

bool feed_row(ReducedRead& read, std::span<const std::uint8_t> row) {
    if (read_over(read) || !read_usable(read)) {
        return false;
    }
    return reduce_row(read.reduction, read.sums, row, read.out.layout,
                      reduced_row(read, read.reduction.rows_done)) != BandStep::refused;
}

bool feed_last_row(ReducedRead& read, std::span<std::uint8_t> row, std::size_t got) {
    if (read_over(read)) {
        return true;
    }
    if (!read_usable(read)) {
        return false;
    }
    const std::size_t length = row_bytes(read.reduction.width);
    if (row.size() < length || got >= length) {
        return false;
    }
    if (got > 0) {
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(got),
                  row.begin() + static_cast<std::ptrdiff_t>(length), kBidWhiteByte);
        if (!feed_row(read, row)) {
            return false;
        }
    }
    AreaReduction& r = read.reduction;
    if (r.rows_done < r.out_height &&
        finish_reduction(r, read.sums, read.out.layout, reduced_row(read, r.rows_done)) ==
            BandStep::refused) {
        return false;
    }
    r.next_row = r.height;
    const std::size_t line =
        static_cast<std::size_t>(r.out_width) * bytes_per_pixel(read.out.layout);
    for (; r.rows_done < r.out_height; ++r.rows_done) {
        const std::span<std::uint8_t> rest = reduced_row(read, r.rows_done);
        for (std::size_t at = 0; at < line; at += bytes_per_pixel(read.out.layout)) {
            put_pixel(rest.data() + at, read.out.layout, kWhite);
        }
    }
    return true;
}

bool read_reduced(ReducedRead& read, ReadBytes read_bytes, void* source,
                  std::span<std::uint8_t> row) {
    if (read_bytes == nullptr || !read_usable(read)) {
        return false;
    }
    const std::size_t length = row_bytes(read.reduction.width);
    if (row.size() < length) {
        return false;
    }
    const std::span<std::uint8_t> line = row.first(length);
    while (!read_over(read)) {
        const std::size_t got = std::min(read_bytes(source, line), length);
        if (got < length) {
            return feed_last_row(read, line, got);
        }
        if (!feed_row(read, line)) {
            return false;
        }
    }
    return true;
}

}  // namespace dots
