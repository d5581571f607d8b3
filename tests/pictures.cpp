/*
 * Makes pictures in memory, turns them into BID and BMP file bytes, and works out what either
 * conversion should give. A generator fills a Picture, whose packed rows are what the other
 * functions pass around; bid_file() and bmp_file() put headers before them. The conversion models
 * go through rows_of(), which cuts a Picture out of a file's bytes and fills in what the file
 * lacks, then hand it to one of those two writers. The pixels of a random picture depend on its
 * size and seed alone.
 */
#include "pictures.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace dots_test {

// Opening at the end lets tellg() give the size for one allocation and one read. An empty file
// gives an empty vector, not nullopt.
std::optional<Bytes> read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) {
        return std::nullopt;
    }
    Bytes bytes(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        return std::nullopt;
    }
    return bytes;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return f.good();
}

// Only the counter is stored: each call adds a constant to it and mixes a copy, so the nth number
// depends on the seed and n alone. Unsigned arithmetic wraps modulo 2^64 by definition.
std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Width 13 gives 20 / 8 = 2, width 0 gives 0. The cast comes before the addition, so the largest
// width does not overflow; a negative one would wrap, so bmp_file() tests the sign first.
std::size_t bid_row_length(std::int32_t width) {
    return (static_cast<std::size_t>(width) + 7) / 8;
}

std::uint32_t bmp_stride(std::int32_t width) {
    return static_cast<std::uint32_t>((bid_row_length(width) + 3) / 4 * 4);
}

// Each 64-bit number supplies eight bytes, lowest first, so with the same seed a shorter run is
// the beginning of a longer one.
Bytes random_bytes(std::size_t count, std::uint64_t seed) {
    Bytes bytes(count, 0);
    Random random(seed);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t bits = random.next();
        for (std::size_t k = i; k < std::min(i + 8, bytes.size()); ++k, bits >>= 8) {
            bytes[k] = static_cast<std::uint8_t>(bits);
        }
    }
    return bytes;
}

Picture random_picture(std::int32_t width, std::int32_t height, std::uint64_t seed) {
    return Picture{width, height,
                   random_bytes(bid_row_length(width) * static_cast<std::size_t>(height), seed)};
}

// The highest bit is the leftmost pixel: x = 10 is in byte 1 of its row, shifted down by 5. The
// caller keeps x and y within the picture.
bool black_at(const Picture& p, std::int32_t x, std::int32_t y) {
    const std::size_t at =
        static_cast<std::size_t>(y) * bid_row_length(p.width) + static_cast<std::size_t>(x / 8);
    return ((p.rows[at] >> (7 - x % 8)) & 1) != 0;
}

void set_black(Picture& p, std::int32_t x, std::int32_t y) {
    const std::size_t at =
        static_cast<std::size_t>(y) * bid_row_length(p.width) + static_cast<std::size_t>(x / 8);
    p.rows[at] = static_cast<std::uint8_t>(p.rows[at] | (0x80u >> (x % 8)));
}

Picture text_page(std::int32_t width, std::int32_t height, std::uint64_t seed) {
    Picture p{width, height, Bytes(bid_row_length(width) * static_cast<std::size_t>(height))};
    Random random(seed);
    // Glyphs 8 pixels wide and 12 high, from a few shapes, in lines 18 rows
    // apart, a margin of a tenth of the page all round.
    const std::int32_t margin_x = width / 10;
    const std::int32_t margin_y = height / 10;
    std::uint64_t shapes[6];
    for (auto& shape : shapes) {
        shape = random.next();
    }
    for (std::int32_t y = margin_y; y < height - margin_y; ++y) {
        const std::int32_t line = (y - margin_y) / 18;
        const std::int32_t in_line = (y - margin_y) % 18;
        if (in_line >= 12) {
            continue;
        }
        for (std::int32_t x = margin_x; x < width - margin_x; ++x) {
            const std::int32_t glyph = (x - margin_x) / 8;
            // Spaces between words, every so many glyphs.
            if ((glyph + line * 3) % 7 == 6) {
                continue;
            }
            // As 5 is -1 modulo 6, neighbouring glyphs step backwards through all six shapes
            // before one repeats.
            const std::uint64_t shape = shapes[static_cast<std::size_t>(glyph * 5 + line) % 6];
            // The pattern has eight rows, so rows 8 to 11 of a glyph repeat rows 0 to 3: row 9,
            // column 3 reads bit 1 * 8 + 3 = 11. Column 7 stays white to keep glyphs apart.
            const int bit = (in_line % 8) * 8 + (x - margin_x) % 8;
            if (((shape >> bit) & 1u) != 0 && (x - margin_x) % 8 != 7) {
                set_black(p, x, y);
            }
        }
    }
    return p;
}

Picture bars(std::int32_t width, std::int32_t height, std::int32_t period, bool across) {
    Picture p{width, height, Bytes(bid_row_length(width) * static_cast<std::size_t>(height))};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (((across ? y : x) / period) % 2 == 0) {
                set_black(p, x, y);
            }
        }
    }
    return p;
}

// Spreads each black pixel over the reduced pixels it overlaps, first across into row_black, then
// down into black, and turns the sums into grey at the end. This works because the area two
// rectangles share is the overlap in width times the overlap in height.
std::vector<double> area_average(const Picture& p, std::int32_t held, std::int32_t out_width,
                                 std::int32_t out_height) {
    const double sx = static_cast<double>(p.width) / out_width;
    const double sy = static_cast<double>(p.height) / out_height;
    // Black area of each picture column's share in each reduced column,
    // per row: overlap of [x, x + 1) with [j * sx, (j + 1) * sx).
    std::vector<double> black(static_cast<std::size_t>(out_width) *
                              static_cast<std::size_t>(out_height));
    std::vector<double> row_black(static_cast<std::size_t>(out_width));
    for (std::int32_t y = 0; y < std::min(held, p.height); ++y) {
        std::fill(row_black.begin(), row_black.end(), 0.0);
        for (std::int32_t x = 0; x < p.width; ++x) {
            if (!black_at(p, x, y)) {
                continue;
            }
            // With 10 columns reduced to 4, sx is 2.5, and column 2 gives 0.5 each to reduced
            // columns 0 and 1. The walk starts at the reduced column that holds x.
            for (std::int32_t j = static_cast<std::int32_t>(x / sx); j < out_width; ++j) {
                const double overlap =
                    std::min(x + 1.0, (j + 1) * sx) - std::max<double>(x, j * sx);
                if (overlap <= 0) {
                    // Rounding can start the walk one column early, where nothing overlaps; that
                    // column is passed over. Only a column that begins at or after the pixel's
                    // right edge ends the walk.
                    if (j * sx >= x + 1.0) {
                        break;
                    }
                    continue;
                }
                row_black[static_cast<std::size_t>(j)] += overlap;
            }
        }
        for (std::int32_t i = static_cast<std::int32_t>(y / sy); i < out_height; ++i) {
            const double overlap = std::min(y + 1.0, (i + 1) * sy) - std::max<double>(y, i * sy);
            if (overlap <= 0) {
                if (i * sy >= y + 1.0) {
                    break;
                }
                continue;
            }
            for (std::size_t j = 0; j < row_black.size(); ++j) {
                black[static_cast<std::size_t>(i) * row_black.size() + j] += overlap * row_black[j];
            }
        }
    }
    const double area = sx * sy;
    for (double& b : black) {
        b = 255.0 * (1.0 - b / area);
    }
    return black;
}

// The size test keeps the unsigned subtraction from wrapping. A number of five characters comes
// out whole and would make the BID header longer than 32 bytes.
std::string four_columns(std::int32_t value) {
    const std::string digits = std::to_string(value);
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, ' ') + digits;
}

const std::string kSignature = "Bit Image Data     \r\n";

// 4 + 1 + 4 + 1 + 21 + 1 = 32 bytes, so the signature begins at offset 10 and the end mark is byte
// 31.
Bytes bid_header(std::int32_t width, std::int32_t height) {
    const std::string header =
        four_columns(width) + "x" + four_columns(height) + " " + kSignature + "\x1a";
    return Bytes(header.begin(), header.end());
}

Bytes bid_file(const Picture& p) {
    Bytes file = bid_header(p.width, p.height);
    file.insert(file.end(), p.rows.begin(), p.rows.end());
    return file;
}

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(b.at(at + i)) << (8 * i);
    }
    return v;
}

// Works on its own copy, so a shared header stays unchanged. Any size other than 2 is written as
// four bytes.
Bytes with_fields(Bytes bytes, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        if (f.size == 2) {
            put16(bytes, f.offset, f.value);
        } else {
            put32(bytes, f.offset, f.value);
        }
    }
    return bytes;
}

// 64 by 48, stride 8: image size 384 (0x180), file size 446 (0x1BE).
const Bytes kBmpHeader64x48 = {
    0x42, 0x4D,              // 0x00 bfType "BM"
    0xBE, 0x01, 0x00, 0x00,  // 0x02 bfSize 446
    0x00, 0x00,              // 0x06 bfReserved1
    0x00, 0x00,              // 0x08 bfReserved2
    0x3E, 0x00, 0x00, 0x00,  // 0x0A bfOffBits 62
    0x28, 0x00, 0x00, 0x00,  // 0x0E biSize 40
    0x40, 0x00, 0x00, 0x00,  // 0x12 biWidth 64
    0x30, 0x00, 0x00, 0x00,  // 0x16 biHeight 48
    0x01, 0x00,              // 0x1A biPlanes 1
    0x01, 0x00,              // 0x1C biBitCount 1
    0x00, 0x00, 0x00, 0x00,  // 0x1E biCompression 0
    0x80, 0x01, 0x00, 0x00,  // 0x22 biSizeImage 384
    0x00, 0x00, 0x00, 0x00,  // 0x26 biXPelsPerMeter
    0x00, 0x00, 0x00, 0x00,  // 0x2A biYPelsPerMeter
    0x02, 0x00, 0x00, 0x00,  // 0x2E biClrUsed 2
    0x02, 0x00, 0x00, 0x00,  // 0x32 biClrImportant 2
    0x00, 0x00, 0x00, 0x00,  // 0x36 palette[0] black
    0xFF, 0xFF, 0xFF, 0x00,  // 0x3A palette[1] white
};

// 100 by 3, stride 16: image size 48, file size 110.
const std::vector<Field> kBmpFields100x3 = {
    {0x02, 4, 110},  // bfSize
    {0x12, 4, 100},  // biWidth
    {0x16, 4, 3},    // biHeight
    {0x22, 4, 48},   // biSizeImage
};

Bytes bmp_header_100x3() {
    return with_fields(kBmpHeader64x48, kBmpFields100x3);
}

Bmp as_written(const Picture& p) {
    Bmp b;
    b.width = p.width;
    b.height = p.height;
    b.stride = bmp_stride(p.width);
    b.size_image = b.stride * static_cast<std::uint32_t>(p.height);
    return b;
}

// The layout m decides the header fields and the row spacing, p the pixels. The two may disagree:
// m.width and m.height go into the header only, while the rows stored follow p.
Bytes bmp_file(const Bmp& m, const Picture& p) {
    const std::size_t rows = p.height > 0 ? static_cast<std::size_t>(p.height) : 0;
    const std::size_t row_length = p.width > 0 ? bid_row_length(p.width) : 0;
    // At least 62 bytes come before the row space, so the fixed fields fit even when pixels_at is
    // smaller; the rows then overwrite part of them.
    Bytes f(std::max<std::size_t>(m.pixels_at, 62) + std::size_t{m.stride} * rows, m.filler);
    put16(f, 0, 0x4D42);  // "BM"
    put32(f, 2, static_cast<std::uint32_t>(f.size()));
    put16(f, 6, 0);
    put16(f, 8, 0);
    put32(f, 10, m.off_bits);
    put32(f, 14, m.info_size);
    put32(f, 18, static_cast<std::uint32_t>(m.width));
    put32(f, 22, static_cast<std::uint32_t>(m.height));
    put16(f, 26, 1);
    put16(f, 28, 1);
    put32(f, 30, 0);
    put32(f, 34, m.size_image);
    put32(f, 38, 0);
    put32(f, 42, 0);
    put32(f, 46, m.colours_used);
    put32(f, 50, 2);
    // The rest of a longer information header (colour masks and the like)
    // lies where a 40-byte header has its palette.
    const std::size_t palette_at = 14 + std::max<std::size_t>(m.info_size, 40);
    // With info_size 40 the range is 54 to 54, empty. With 108 it ends at 122, or at pixels_at if
    // that comes first, so the filling does not reach the rows.
    std::fill(f.begin() + 54,
              f.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                              palette_at, std::max<std::size_t>(m.pixels_at, 54))),
              std::uint8_t{0x5A});
    if (palette_at + 8 <= m.pixels_at) {
        put32(f, palette_at, m.palette[0]);
        put32(f, palette_at + 4, m.palette[1]);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t at = m.pixels_at + r * m.stride;
        // The first stored row is the picture's last: with 3 rows of 2 bytes, r = 0 copies from
        // byte 4.
        const std::size_t from = (rows - 1 - r) * row_length;
        for (std::size_t j = 0; j < m.stride; ++j) {
            f[at + j] =
                j < row_length ? static_cast<std::uint8_t>(~p.rows.at(from + j)) : m.padding;
        }
    }
    return with_fields(f, m.overrides);
}

namespace {

// The picture, top row first, whose rows a program reads from `file`: row k
// from `offset + k * stride` (top-down) or `offset + (height - 1 - k) *
// stride` (bottom-up), `row_length` bytes of it, a byte the file lacks read
// as `missing`, and each byte inverted when the file is a BMP file.
struct Layout {
    std::uint64_t stride;
    std::uint64_t offset;
    bool bmp;  // bottom-up, inverted, white is palette index 1
};

// The result has the full width x height however short the file is. As BMP rows are stored
// bottom-up, a BMP file that ends early loses the top of the picture, a BID file the bottom.
Picture rows_of(const Bytes& file, std::int32_t width, std::int32_t height, const Layout& l) {
    Picture p{width, height, {}};
    const std::size_t row_length = bid_row_length(width);
    // Both values come out as clear bits, white: 0xFF is inverted below like a stored BMP byte,
    // 0x00 is taken as it is.
    const std::uint8_t missing = l.bmp ? 0xFF : 0x00;
    for (std::int32_t k = 0; k < height; ++k) {
        const auto stored_row = static_cast<std::uint64_t>(l.bmp ? height - 1 - k : k);
        const std::uint64_t row_at = l.offset + stored_row * l.stride;
        for (std::size_t j = 0; j < row_length; ++j) {
            const std::uint64_t at = row_at + j;
            const std::uint8_t stored =
                at < file.size() ? file[static_cast<std::size_t>(at)] : missing;
            p.rows.push_back(l.bmp ? static_cast<std::uint8_t>(~stored) : stored);
        }
    }
    return p;
}

}  // namespace

// The file's own header is not read: the sizes come from the caller, and bytes after the last row
// have no effect.
Bytes bmp_from_bid(const Bytes& file, std::int32_t width, std::int32_t height) {
    const Picture p = rows_of(file, width, height, {bid_row_length(width), 32, false});
    return bmp_file(as_written(p), p);
}

Bytes bid_from_bmp(const Bytes& file, std::int32_t width, std::int32_t height, std::uint64_t stride,
                   std::uint64_t offset) {
    return bid_file(rows_of(file, width, height, {stride, offset, true}));
}

// The length includes the 32-byte header, so up to 32 every row is white. A 13 by 3 picture makes
// a 38-byte file; a length of 35 keeps row 0 and the first byte of row 1.
Picture cut_bid(Picture p, std::size_t length) {
    Bytes file = bid_file(p);
    file.resize(std::min(length, file.size()));
    return rows_of(file, p.width, p.height, {bid_row_length(p.width), 32, false});
}

// Equal beginnings of different length are still reported, by the sizes at the end, so only
// identical bytes give the empty string.
std::string difference(std::span<const std::uint8_t> got, std::span<const std::uint8_t> want) {
    std::ostringstream s;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] != want[i]) {
            s << "first difference at offset " << i << ": got 0x" << std::hex << int{got[i]}
              << ", want 0x" << int{want[i]} << std::dec << "; ";
            break;
        }
    }
    if (got.size() != want.size()) {
        s << "size " << got.size() << ", want " << want.size();
    }
    return s.str();
}

}  // namespace dots_test
