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

// Set bits of a 64-bit word, by halves, quarters and bytes: std::popcount()
// would be a call into libgcc without a popcount instruction in the
// target's baseline (x86-64 has none).
constexpr std::uint64_t bit_count(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return (bits * 0x0101010101010101u) >> 56;
}

// The 64 pixels of a row from byte `at` on, leftmost in the most
// significant bit; bytes at or past `length` count as white (0).
std::uint64_t bits_near_end(const std::uint8_t* row, std::size_t length, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits = bits << 8 | (at + i < length ? row[at + i] : 0u);
    }
    return bits;
}

inline std::uint64_t bits_at(const std::uint8_t* row, std::size_t length, std::size_t at) {
    if (at > length || length - at < 8) [[unlikely]] {
        return bits_near_end(row, length, at);
    }
    const std::uint8_t* p = row + at;
    return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
           std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
           std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

// Black pixels among the bits [begin, end) of a row of `length` bytes,
// begin < end <= 8 * length, leftmost pixel in the most significant bit.
std::uint64_t count_black(const std::uint8_t* row, std::size_t length, std::size_t begin,
                          std::size_t end) {
    std::uint64_t count = 0;
    while (begin < end) {
        const unsigned skip = static_cast<unsigned>(begin % 8);
        const std::size_t n = std::min<std::size_t>(end - begin, 64 - skip);  // 1 to 64
        count += bit_count((bits_at(row, length, begin / 8) << skip) >> (64 - n));
        begin += n;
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
// The black weight of each reduced column in one row, in units, column
// after column. Reduced column j spans the units [j * w, (j + 1) * w);
// picture column x spans [x * ow, (x + 1) * ow), of which `used` units
// went to the reduced columns before j. Column j takes `left` units of
// column x, the `whole` columns after it and `right` units of the next
// one: left + whole * ow + right = w = q * ow + s, found without a
// division since s + used < 2 * ow.
struct ColumnWalk {
    const std::uint8_t* row;
    std::size_t length;  // of the row, in bytes
    std::uint64_t ow;
    std::uint64_t q;  // w / ow, at least 1 since ow <= w
    std::uint64_t s;  // w % ow
    std::size_t x = 0;
    std::uint64_t used = 0;
};

inline std::uint64_t next_column_black(ColumnWalk& c) {
    const std::uint64_t left = c.ow - c.used;
    const std::uint64_t past = c.s + c.used;
    const bool carry = past >= c.ow;
    const std::uint64_t whole = c.q - (carry ? 0 : 1);
    const std::uint64_t right = carry ? past - c.ow : past;
    const std::size_t x = c.x;
    const std::size_t next = x + 1 + static_cast<std::size_t>(whole);  // the column of `right`
    c.x = next;
    c.used = right;
    const unsigned skip = static_cast<unsigned>(x % 8);
    if (skip + whole + 2 <= 64) [[likely]] {
        // Pixels x to `next` in one word, x in the top bit. Bit `next` may
        // lie past the row when right is 0: its product is 0 then.
        const std::uint64_t bits = bits_at(c.row, c.length, x / 8) << skip;
        const std::uint64_t middle = (~std::uint64_t{0} >> 1) & ~(~std::uint64_t{0} >> (1 + whole));
        return left * (bits >> 63) + c.ow * bit_count(bits & middle) +
               right * ((bits >> (62 - whole)) & 1u);
    }
    std::uint64_t black =
        left * (black_bit(c.row, x) ? 1u : 0u) + c.ow * count_black(c.row, c.length, x + 1, next);
    if (right > 0 && black_bit(c.row, next)) {
        black += right;
    }
    return black;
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
    const auto columns = static_cast<std::size_t>(r.out_width);
    std::uint32_t* const sum = sums.data();
    if (!complete) {
        // The common row, wholly inside one reduced row or reaching into
        // the next: nothing written.
        ColumnWalk walk{row, row_bytes(r.width), ow, w / ow, w % ow};
        for (std::size_t j = 0; j < columns; ++j) {
            sum[j] = static_cast<std::uint32_t>(sum[j] + weight * next_column_black(walk));
        }
        return;
    }
    const std::uint64_t total = w * static_cast<std::uint64_t>(r.height);
    const std::size_t step = bytes_per_pixel(layout);
    ColumnWalk walk{row, row_bytes(r.width), ow, w / ow, w % ow};
    for (std::size_t j = 0; j < columns; ++j) {
        const std::uint64_t black = row != nullptr ? next_column_black(walk) : 0;
        put_pixel(out + j * step, layout, grey_of(sum[j] + weight * black, total));
        sum[j] = static_cast<std::uint32_t>(carried * black);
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
