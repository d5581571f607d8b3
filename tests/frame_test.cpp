// The converter frame, the two tool profiles and the stream layer, called
// directly on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bid_format.h"
#include "byte_diff.h"
#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "file_stream.h"
#include "mono_bmp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A scratch file that is removed again.
class TempFile {
public:
    explicit TempFile(const Bytes& content = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "dots_unit_XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp failed";
            return;
        }
        name_ = pattern;
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
            if (put <= 0) {
                ADD_FAILURE() << "cannot write scratch file";
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        ::close(fd);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }

    const char* name() const { return name_.c_str(); }

    Bytes contents() const {
        std::ifstream f(name_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string name_;
};

// The streams hold 128 KiB each: keep them off the stack.
std::unique_ptr<dots::InputStream> open_in(const TempFile& file) {
    auto in = std::make_unique<dots::InputStream>();
    EXPECT_TRUE(dots::open_input(*in, file.name()));
    return in;
}

std::unique_ptr<dots::OutputStream> open_out(const char* name) {
    auto out = std::make_unique<dots::OutputStream>();
    EXPECT_TRUE(dots::open_output(*out, name)) << name;
    return out;
}

using dots_test::first_difference;

Bytes pseudo_random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(count);
    for (std::uint8_t& x : b) {
        x = static_cast<std::uint8_t>(gen() >> 24);
    }
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bid_header_bytes(std::int32_t width, std::int32_t height) {
    dots::BidHeader h;
    EXPECT_TRUE(dots::format_bid_header(width, height, h));
    return Bytes(h.begin(), h.end());
}

dots::MonoBmpHeader bmp_header(std::int32_t width, std::int32_t height, std::uint32_t image_size,
                               std::uint32_t pixel_offset = 62) {
    dots::MonoBmpHeader h = dots::build_mono_bmp_header(width, height, 0);
    dots::put_le32(h.data() + dots::kBmpImageSizeOffset, image_size);
    dots::put_le32(h.data() + dots::kBmpPixelOffsetOffset, pixel_offset);
    return h;
}

Bytes to_bytes(const dots::MonoBmpHeader& h) {
    return Bytes(h.begin(), h.end());
}

struct Conversion {
    dots::Prepared prepared = dots::Prepared::rejected;
    bool written = false;
    bool closed = false;
    Bytes output;
};

// One run of the frame from an input file to an output file, as
// run_conversion() does it after the names are settled.
Conversion convert(const dots::ToolProfile& profile, const Bytes& input) {
    Conversion c;
    TempFile in_file(input);
    TempFile out_file;
    auto in = open_in(in_file);
    dots::PreparedRun run;
    c.prepared = dots::prepare_rows(*in, profile, run);
    if (c.prepared == dots::Prepared::ready) {
        auto out = open_out(out_file.name());
        c.written = dots::write_converted(*in, *out, profile, run);
        c.closed = dots::close_output(*out);
    }
    dots::close_input(*in);
    c.output = out_file.contents();
    return c;
}

// What dotsout must write for a BID input, truncated or not: rows bottom-up,
// inverted, zero-padded; a byte the file lacks counts as white (0x00).
Bytes expected_bmp(std::int32_t width, std::int32_t height, const Bytes& input) {
    const std::size_t row = dots::bid_row_length(width);
    const std::size_t stride = (row + 3) & ~std::size_t{3};
    Bytes out = to_bytes(dots::build_mono_bmp_header(width, height, static_cast<std::uint16_t>(stride)));
    for (std::int32_t r = height - 1; r >= 0; --r) {
        for (std::size_t i = 0; i < stride; ++i) {
            const std::size_t at = 32 + static_cast<std::size_t>(r) * row + i;
            const std::uint8_t in = at < input.size() ? input[at] : 0x00;
            out.push_back(i < row ? static_cast<std::uint8_t>(~in) : 0x00);
        }
    }
    return out;
}

// What dotsin must write for a BMP input whose rows start at `rows_at`:
// rows top-down, inverted, padding dropped; a missing byte counts as white
// (0xFF).
Bytes expected_bid(std::int32_t width, std::int32_t height, std::size_t stride,
                   std::size_t rows_at, const Bytes& input) {
    const std::size_t row = dots::bid_row_length(width);
    Bytes out = bid_header_bytes(width, height);
    for (std::int32_t r = height - 1; r >= 0; --r) {
        for (std::size_t i = 0; i < row; ++i) {
            const std::size_t at = rows_at + static_cast<std::size_t>(r) * stride + i;
            const std::uint8_t in = at < input.size() ? input[at] : 0xFF;
            out.push_back(static_cast<std::uint8_t>(~in));
        }
    }
    return out;
}

// ---------------------------------------------------------------- names

struct GuardedName {
    dots::NameBuffer name;
    std::array<char, 32> guard;
};
static_assert(offsetof(GuardedName, guard) == dots::kNameBufferSize);

void fill_guard(GuardedName& g) {
    g.name.fill('#');
    g.guard.fill('@');
}

bool guard_intact(const GuardedName& g) {
    return std::all_of(g.guard.begin(), g.guard.end(), [](char c) { return c == '@'; });
}

TEST(FileNames, CompleteAtNoDotAndDeriveFromTheFirstDot) {
    struct Case {
        const char* argument;
        const char* dotsout_input;
        const char* dotsout_output;
        const char* dotsin_input;
        const char* dotsin_output;
    };
    const Case cases[] = {
        {"pic", "pic.bid", "pic.bmp", "pic.bmp", "pic.bid"},
        {"pic.bid", "pic.bid", "pic.bmp", "pic.bid", "pic.bid"},
        {"pic.bmp", "pic.bmp", "pic.bmp", "pic.bmp", "pic.bid"},
        {"pic.x.y", "pic.x.y", "pic.bmp", "pic.x.y", "pic.bid"},
        {"pic.", "pic.", "pic.bmp", "pic.", "pic.bid"},
        {"PIC.BID", "PIC.BID", "PIC.bmp", "PIC.BID", "PIC.bid"},
        {"pics.old/pic", "pics.old/pic", "pics.bmp", "pics.old/pic", "pics.bid"},
        {"./pic.bid", "./pic.bid", ".bmp", "./pic.bid", ".bid"},
        {"dir/pic", "dir/pic.bid", "dir/pic.bmp", "dir/pic.bmp", "dir/pic.bid"},
        {"", ".bid", ".bmp", ".bmp", ".bid"},
    };
    for (const Case& c : cases) {
        for (const dots::ToolProfile* p : {&dots::kDotsoutProfile, &dots::kDotsinProfile}) {
            const bool out = p == &dots::kDotsoutProfile;
            SCOPED_TRACE(testing::Message() << (out ? "dotsout " : "dotsin ") << '"' << c.argument
                                            << '"');
            GuardedName g;
            fill_guard(g);
            ASSERT_TRUE(dots::load_argument(g.name, c.argument));
            ASSERT_TRUE(dots::complete_input_name(g.name, p->default_input_extension));
            EXPECT_STREQ(g.name.data(), out ? c.dotsout_input : c.dotsin_input);
            ASSERT_TRUE(dots::derive_output_name(g.name, p->output_extension));
            EXPECT_STREQ(g.name.data(), out ? c.dotsout_output : c.dotsin_output);
            EXPECT_TRUE(guard_intact(g));
        }
    }
}

TEST(FileNames, ArgumentsUpTo255BytesFitAndLongerOnesAreRefused) {
    struct Case {
        std::string argument;
        std::string input;   // after completion
        std::string output;  // after derivation
    };
    const std::string a255(255, 'a');
    const std::string a254(254, 'a');
    const Case cases[] = {
        {a255, a255 + ".bid", a255 + ".bmp"},
        {a254 + ".", a254 + ".", a254 + ".bmp"},
        {"." + a254, "." + a254, ".bmp"},
        {std::string(100, 'd') + "." + std::string(154, 'e'),
         std::string(100, 'd') + "." + std::string(154, 'e'), std::string(100, 'd') + ".bmp"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.argument.size(), 255u);
        GuardedName g;
        fill_guard(g);
        ASSERT_TRUE(dots::load_argument(g.name, c.argument.c_str()));
        ASSERT_TRUE(dots::complete_input_name(g.name, ".bid"));
        EXPECT_EQ(std::string(g.name.data()), c.input);
        ASSERT_TRUE(dots::derive_output_name(g.name, ".bmp"));
        EXPECT_EQ(std::string(g.name.data()), c.output);
        EXPECT_TRUE(guard_intact(g));
    }
    for (const std::string& too_long :
         {std::string(256, 'a'), std::string(255, 'a') + ".", std::string(300, 'b')}) {
        GuardedName g;
        fill_guard(g);
        EXPECT_FALSE(dots::load_argument(g.name, too_long.c_str())) << too_long.size();
        EXPECT_TRUE(guard_intact(g));
    }
}

TEST(FileNames, OperationsRefuseWhatDoesNotFitAndLeaveTheName) {
    // 256 bytes or more without a dot: no room for an extension and its zero.
    GuardedName g;
    for (const std::size_t length : {std::size_t{256}, std::size_t{259}}) {
        fill_guard(g);
        std::memset(g.name.data(), 'n', length);
        g.name[length] = '\0';
        const dots::NameBuffer before = g.name;
        EXPECT_FALSE(dots::complete_input_name(g.name, ".bid")) << length;
        EXPECT_EQ(g.name, before) << length;
        EXPECT_TRUE(guard_intact(g)) << length;
    }

    // A first dot at offset 256 leaves 4 bytes: one too few for ".bmp" and
    // its zero.
    g.name[256] = '.';
    const dots::NameBuffer dotted = g.name;
    EXPECT_TRUE(dots::complete_input_name(g.name, ".bid"));
    EXPECT_EQ(g.name, dotted);
    EXPECT_FALSE(dots::derive_output_name(g.name, ".bmp"));
    EXPECT_EQ(g.name, dotted);

    // No terminating zero within the buffer.
    g.name.fill('.');
    const dots::NameBuffer unterminated = g.name;
    EXPECT_FALSE(dots::complete_input_name(g.name, ".bid"));
    EXPECT_FALSE(dots::derive_output_name(g.name, ".bmp"));
    EXPECT_EQ(g.name, unterminated);
    EXPECT_TRUE(guard_intact(g));
}

// ---------------------------------------------------------------- geometry

TEST(DotsoutGeometry, BidRowsInAndPaddedBmpRowsOut) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t row_length, stride;
    };
    const Case cases[] = {{0, 5, 0, 0},   {1, 1, 1, 4},     {8, 2, 1, 4},        {13, 3, 2, 4},
                          {33, 7, 5, 8},  {100, 3, 13, 16}, {640, 48, 80, 80},   {64, 48, 8, 8},
                          {13, 0, 2, 4},  {9999, 9999, 1250, 1252}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes header = bid_header_bytes(c.width, c.height);
        dots::HeaderFacts f;
        ASSERT_TRUE(dots::check_bid_input(header.data(), f));
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.geometry.source_stride, c.row_length);
        EXPECT_EQ(f.geometry.invert_length, c.row_length);
        EXPECT_EQ(f.geometry.output_length, c.stride);
        EXPECT_EQ(f.geometry.buffer_size, c.stride);
        EXPECT_EQ(f.geometry.row_count, c.height);
        EXPECT_EQ(f.geometry.rows_gap, 0u);
    }
}

TEST(DotsoutGeometry, RejectsNegativeNumbersAndAMissingSignature) {
    const std::pair<std::int32_t, std::int32_t> negative[] = {
        {-1, 48}, {64, -1}, {-8, 1}, {-999, -999}, {-31, 5}};
    for (const auto& [w, h] : negative) {
        const Bytes header = bid_header_bytes(w, h);
        dots::HeaderFacts f;
        EXPECT_FALSE(dots::check_bid_input(header.data(), f)) << w << "x" << h;
    }
    Bytes unsigned_header = bid_header_bytes(64, 48);
    unsigned_header[10] = 'b';
    dots::HeaderFacts f;
    EXPECT_FALSE(dots::check_bid_input(unsigned_header.data(), f));
    // A BMP file is not a BID file.
    const dots::MonoBmpHeader bmp = dots::build_mono_bmp_header(64, 48, 8);
    EXPECT_FALSE(dots::check_bid_input(bmp.data(), f));
}

TEST(DotsinGeometry, StrideFromImageSizeOverHeight) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint32_t image_size, pixel_offset;
        std::uint16_t stride, row_length;
        std::uint32_t gap;
    };
    const Case cases[] = {
        {"64x48 worked example", 64, 48, 384, 62, 8, 8, 0},
        {"100x3 worked example", 100, 3, 48, 62, 16, 13, 0},
        {"image size over by less than the height", 100, 3, 50, 62, 16, 13, 0},
        {"image size over by the height", 100, 3, 51, 62, 17, 13, 0},
        {"quotient equal to the row length", 100, 3, 39, 62, 13, 13, 0},
        {"quotient one short of the row length", 100, 3, 38, 62, 16, 13, 0},
        {"image size 0", 100, 3, 0, 62, 16, 13, 0},
        {"image size 0, width 13", 13, 5, 0, 62, 4, 2, 0},
        {"image size 0, width 33", 33, 2, 0, 62, 8, 5, 0},
        {"width 0", 0, 5, 0, 62, 0, 0, 0},
        {"height 0", 13, 0, 0, 62, 4, 2, 0},
        {"height 0, any image size", 13, 0, 0xFFFFFFFF, 62, 4, 2, 0},
        {"largest picture", 9999, 9999, 1252u * 9999u, 62, 1252, 1250, 0},
        {"largest stride", 9999, 1, 32767, 62, 32767, 1250, 0},
        {"gap before the pixels", 64, 48, 384, 130, 8, 8, 68},
        {"one byte of gap", 64, 48, 384, 63, 8, 8, 1},
        {"offset inside the header", 64, 48, 384, 14, 8, 8, 0},
        {"offset 0", 64, 48, 384, 0, 8, 8, 0},
        {"last row ends at the largest offset", 64, 48, 384, kMax - 384, 8, 8, kMax - 384 - 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dots::MonoBmpHeader h = bmp_header(c.width, c.height, c.image_size, c.pixel_offset);
        dots::HeaderFacts f;
        ASSERT_TRUE(dots::check_bmp_input(h.data(), f));
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.geometry.source_stride, c.stride);
        EXPECT_EQ(f.geometry.invert_length, c.row_length);
        EXPECT_EQ(f.geometry.output_length, c.row_length);
        EXPECT_EQ(f.geometry.buffer_size, c.stride);
        EXPECT_EQ(f.geometry.row_count, c.height);
        EXPECT_EQ(f.geometry.rows_gap, c.gap);
    }
}

TEST(DotsinGeometry, RejectsWhatABidHeaderCannotHoldOrAFileOffsetCannotReach) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint32_t image_size, pixel_offset;
    };
    const Case cases[] = {
        {"negative width", -1, 3, 48, 62},
        {"negative height (top-down)", 100, -3, 48, 62},
        {"most negative height", 100, std::numeric_limits<std::int32_t>::min(), 48, 62},
        {"width 10000", 10000, 3, 3756, 62},
        {"height 10000", 8, 10000, 40000, 62},
        {"quotient 32768", 1, 1, 32768, 62},
        {"quotient 65536, 0 in 16 bits", 8, 2, 131072, 62},
        {"quotient beyond 16 bits", 8, 3, 0xFFFFFFFF, 62},
        {"last row ends one past the largest offset", 64, 48, 384, kMax - 383},
        {"offset at 2^31", 64, 48, 384, kMax + 1},
        {"largest offset", 64, 48, 384, 0xFFFFFFFF},
        {"largest offset, height 0", 64, 0, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const dots::MonoBmpHeader h = bmp_header(c.width, c.height, c.image_size, c.pixel_offset);
        dots::HeaderFacts f;
        EXPECT_FALSE(dots::check_bmp_input(h.data(), f)) << c.what;
    }
    // The format checks come first.
    dots::MonoBmpHeader h = bmp_header(64, 48, 384);
    dots::put_le32(h.data() + dots::kBmpColorsUsedOffset, 0);
    dots::HeaderFacts f;
    EXPECT_FALSE(dots::check_bmp_input(h.data(), f));
}

// ---------------------------------------------------------------- row transfer

// 13 pixels wide: two bytes a row, three bits beyond the width, two bytes of
// BMP padding. Every row differs from its mirror and from its neighbours.
const Bytes kBidRows13x3 = {
    0x80, 0x01,  // row 0 (top): leftmost pixel, and one bit beyond the width
    0x3C, 0x5A,  // row 1
    0x00, 0xFF,  // row 2 (bottom): bits beyond the width all set
};

TEST(DotsoutTransfer, RowsComeOutBottomUpInvertedAndZeroPadded) {
    const Conversion c = convert(dots::kDotsoutProfile, concat(bid_header_bytes(13, 3), kBidRows13x3));
    ASSERT_EQ(c.prepared, dots::Prepared::ready);
    EXPECT_TRUE(c.written);
    EXPECT_TRUE(c.closed);
    const Bytes rows = {
        0xFF, 0x00, 0x00, 0x00,  // row 2
        0xC3, 0xA5, 0x00, 0x00,  // row 1
        0x7F, 0xFE, 0x00, 0x00,  // row 0
    };
    EXPECT_EQ(first_difference(c.output, concat(to_bytes(dots::build_mono_bmp_header(13, 3, 4)), rows)),
              "");
}

// 13 pixels wide in the BMP, stride 4: the two padding bytes hold data that
// must not reach the BID file.
const Bytes kBmpRows13x3 = {
    0x12, 0x34, 0xAB, 0xCD,  // bottom row
    0xF0, 0x0F, 0x55, 0x55,
    0x01, 0x80, 0x00, 0xFF,  // top row
};
const Bytes kBidFrom13x3 = {0xFE, 0x7F, 0x0F, 0xF0, 0xED, 0xCB};

TEST(DotsinTransfer, RowsComeOutTopDownInvertedWithoutPadding) {
    struct Case {
        const char* what;
        std::uint32_t pixel_offset;
        bool white_first;
    };
    const Case cases[] = {
        {"rows behind the header", 62, false},
        {"108-byte information header", 130, false},
        {"offset inside the header", 54, false},
        {"white-first palette, not consulted", 62, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dots::MonoBmpHeader h = bmp_header(13, 3, 12, c.pixel_offset);
        Bytes file = to_bytes(h);
        if (c.pixel_offset > 62) {
            dots::put_le32(file.data() + dots::kBmpInfoSizeOffset, c.pixel_offset - 22);
            file.resize(c.pixel_offset, 0x77);
        }
        if (c.white_first) {
            dots::put_le32(file.data() + dots::kBmpPaletteOffset, 0x00FFFFFF);
            dots::put_le32(file.data() + dots::kBmpPaletteOffset + 4, 0);
        }
        const Conversion conv = convert(dots::kDotsinProfile, concat(file, kBmpRows13x3));
        ASSERT_EQ(conv.prepared, dots::Prepared::ready);
        EXPECT_TRUE(conv.written);
        EXPECT_TRUE(conv.closed);
        EXPECT_EQ(first_difference(conv.output, concat(bid_header_bytes(13, 3), kBidFrom13x3)), "");
    }
}

TEST(Transfer, NoRowsWritesOnlyTheOutputHeader) {
    const Bytes trailing = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    const Bytes bmp13x0 = to_bytes(dots::build_mono_bmp_header(13, 0, 4));
    const Bytes bmp0x5 = to_bytes(dots::build_mono_bmp_header(0, 5, 0));

    Conversion c = convert(dots::kDotsoutProfile, concat(bid_header_bytes(13, 0), trailing));
    EXPECT_TRUE(c.written && c.closed);
    EXPECT_EQ(first_difference(c.output, bmp13x0), "");

    c = convert(dots::kDotsoutProfile, concat(bid_header_bytes(0, 5), trailing));
    EXPECT_TRUE(c.written && c.closed);
    EXPECT_EQ(first_difference(c.output, bmp0x5), "");

    c = convert(dots::kDotsinProfile, concat(bmp13x0, trailing));
    EXPECT_TRUE(c.written && c.closed);
    EXPECT_EQ(first_difference(c.output, bid_header_bytes(13, 0)), "");

    c = convert(dots::kDotsinProfile, concat(bmp0x5, trailing));
    EXPECT_TRUE(c.written && c.closed);
    EXPECT_EQ(first_difference(c.output, bid_header_bytes(0, 5)), "");
}

// Inputs cut short: the output keeps its full size, every byte the file lacks
// is white, and each row present comes out in its own place.
TEST(DotsoutTransfer, TruncatedInputGivesWhiteForMissingBytes) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::size_t length;  // of the cut file
    };
    const std::size_t big_row = dots::bid_row_length(9999);
    const Case cases[] = {
        {"whole file", 13, 5, 32 + 10},
        {"middle of the last row", 13, 5, 32 + 9},
        {"middle of row 2", 13, 5, 32 + 5},
        {"row boundary", 13, 5, 32 + 4},
        {"header only", 13, 5, 32},
        {"header without its last byte", 13, 5, 31},
        {"tall picture, header only", 13, 4000, 32},
        {"rows wider than a window's worth, cut mid-row", 9999, 200, 32 + big_row * 77 + 611},
        {"rows wider than a window's worth, cut at a row", 9999, 200, 32 + big_row * 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t row = dots::bid_row_length(c.width);
        Bytes input = concat(bid_header_bytes(c.width, c.height),
                             pseudo_random_bytes(row * static_cast<std::size_t>(c.height), 7));
        // Rows of distinct content, so that a row in the wrong place shows.
        input.resize(c.length);
        const Conversion conv = convert(dots::kDotsoutProfile, input);
        ASSERT_EQ(conv.prepared, dots::Prepared::ready);
        EXPECT_TRUE(conv.written && conv.closed);
        EXPECT_EQ(first_difference(conv.output, expected_bmp(c.width, c.height, input)), "");
    }
}

TEST(DotsinTransfer, TruncatedInputGivesWhiteForMissingBytes) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint32_t pixel_offset;
        std::size_t length;  // of the cut file
    };
    const std::size_t big_stride = 1252;
    const Case cases[] = {
        {"whole file", 13, 5, 62, 62 + 20},
        {"middle of the last row", 13, 5, 62, 62 + 17},
        {"middle of row 1", 13, 5, 62, 62 + 5},
        {"padding of row 1 missing", 13, 5, 62, 62 + 6},
        {"row boundary", 13, 5, 62, 62 + 8},
        {"header only", 13, 5, 62, 62},
        {"header without its palette", 13, 5, 62, 54},
        {"gap, cut in the middle of row 2", 13, 5, 130, 130 + 9},
        {"gap, cut inside the gap", 13, 5, 130, 100},
        {"rows wider than a window's worth, cut mid-row", 9999, 200, 62, 62 + big_stride * 91 + 7},
        {"rows wider than a window's worth, gap, cut at a row", 9999, 200, 1000,
         1000 + big_stride * 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t stride = dots::natural_mono_bmp_stride(c.width);
        const auto image_size = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(c.height));
        Bytes input = to_bytes(bmp_header(c.width, c.height, image_size, c.pixel_offset));
        input.resize(std::max<std::size_t>(62, c.pixel_offset), 0x5A);
        input = concat(input, pseudo_random_bytes(image_size, 11));
        input.resize(c.length);
        const Conversion conv = convert(dots::kDotsinProfile, input);
        ASSERT_EQ(conv.prepared, dots::Prepared::ready);
        EXPECT_TRUE(conv.written && conv.closed);
        EXPECT_EQ(first_difference(conv.output,
                                   expected_bid(c.width, c.height, stride,
                                                std::max<std::size_t>(62, c.pixel_offset), input)),
                  "");
    }
}

TEST(Transfer, InputShorterThanTheHeaderCheckIsRejected) {
    // The bytes the file lacks are seen as zeros: a cut signature, or a
    // colours-used field without its low byte.
    const Bytes bid = bid_header_bytes(13, 3);
    EXPECT_EQ(convert(dots::kDotsoutProfile, Bytes(bid.begin(), bid.begin() + 30)).prepared,
              dots::Prepared::rejected);
    const Bytes bmp = to_bytes(bmp_header(13, 3, 12));
    EXPECT_EQ(convert(dots::kDotsinProfile, Bytes(bmp.begin(), bmp.begin() + 46)).prepared,
              dots::Prepared::rejected);
    EXPECT_EQ(convert(dots::kDotsinProfile, Bytes()).prepared, dots::Prepared::rejected);
}

// A header check whose geometry reaches beyond its buffer.
bool oversized_geometry(const std::uint8_t*, dots::HeaderFacts& facts) {
    facts.geometry = {8, 2, 2, 3, 4, 0};
    return true;
}

bool write_nothing(dots::OutputStream&, const dots::HeaderFacts&) {
    return true;
}

TEST(Transfer, GeometryBeyondItsBufferIsNeverUsed) {
    const dots::ToolProfile profile{"", ".bid", ".bmp", 32, oversized_geometry, "",
                                    write_nothing, 0};
    EXPECT_EQ(convert(profile, bid_header_bytes(13, 3)).prepared, dots::Prepared::rejected);

    const TempFile in_file(pseudo_random_bytes(256, 3));
    const TempFile out_file;
    const dots::RowGeometry too_large[] = {
        {8, 2, 2, 3, 4, 0},  // source stride
        {2, 8, 2, 3, 4, 0},  // invert length
        {2, 2, 8, 3, 4, 0},  // output length
    };
    for (const dots::RowGeometry& g : too_large) {
        auto in = open_in(in_file);
        auto out = open_out(out_file.name());
        std::array<std::uint8_t, 4> buffer{};
        EXPECT_FALSE(dots::transfer_rows_reversed(*in, *out, buffer.data(), g, 0));
        EXPECT_TRUE(dots::close_output(*out));
        dots::close_input(*in);
        EXPECT_TRUE(out_file.contents().empty());
    }
    // A negative row count transfers nothing.
    auto in = open_in(in_file);
    auto out = open_out(out_file.name());
    std::array<std::uint8_t, 4> buffer{};
    dots::transfer_rows_reversed(*in, *out, buffer.data(), {4, 2, 4, -3, 4, 0}, 0);
    EXPECT_TRUE(dots::close_output(*out));
    dots::close_input(*in);
    EXPECT_TRUE(out_file.contents().empty());
}

// ---------------------------------------------------------------- streams

constexpr std::size_t kLargeFileSize = 3 * dots::kInputWindowSize + 12345;

// What a read at `position` of `count` bytes must give.
Bytes model_read(const Bytes& file, std::int64_t position, std::size_t count) {
    if (position >= static_cast<std::int64_t>(file.size())) {
        return {};
    }
    const auto from = static_cast<std::size_t>(position);
    const std::size_t n = std::min(count, file.size() - from);
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST(InputStream, BackwardAndForwardRowWalksAcrossWindows) {
    const Bytes file = pseudo_random_bytes(kLargeFileSize, 21);
    const TempFile f(file);
    for (const std::size_t stride : {std::size_t{1252}, std::size_t{4096}, std::size_t{32767},
                                     std::size_t{13}}) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        auto in = open_in(f);
        Bytes row(stride);
        // Backwards from a row that ends beyond the file, as the row loop does.
        std::int64_t at = static_cast<std::int64_t>(file.size() / stride) * static_cast<std::int64_t>(stride);
        ASSERT_TRUE(dots::seek_relative(*in, at));
        while (at >= 0) {
            const std::size_t got = dots::read_bytes(*in, row.data(), stride);
            ASSERT_EQ(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(got)),
                      model_read(file, at, stride))
                << "row at " << at;
            const std::int64_t back = -static_cast<std::int64_t>(got + stride);
            EXPECT_EQ(dots::seek_relative(*in, back), at - static_cast<std::int64_t>(stride) >= 0);
            at -= static_cast<std::int64_t>(stride);
        }
        // Forwards again from the start.
        dots::close_input(*in);
        in = open_in(f);
        for (std::int64_t pos = 0; pos < static_cast<std::int64_t>(file.size());
             pos += static_cast<std::int64_t>(stride)) {
            const std::size_t got = dots::read_bytes(*in, row.data(), stride);
            ASSERT_EQ(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(got)),
                      model_read(file, pos, stride))
                << "row at " << pos;
        }
        dots::close_input(*in);
    }
}

TEST(InputStream, RandomReadsAndRelativeSeeksMatchTheFile) {
    const Bytes file = pseudo_random_bytes(kLargeFileSize, 5);
    const TempFile f(file);
    auto in = open_in(f);
    std::mt19937 engine(99);
    const auto gen = [&engine] { return static_cast<std::uint32_t>(engine()); };
    const auto size = static_cast<std::int64_t>(file.size());
    std::int64_t position = 0;
    Bytes buffer(100000);
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t pick = gen() % 10;
        if (pick < 5) {
            // Mostly rows, sometimes more than half a window, which bypasses it.
            const std::size_t count = pick == 0 ? 65536 + gen() % 30000 : gen() % 3000;
            const std::size_t got = dots::read_bytes(*in, buffer.data(), count);
            ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)),
                      model_read(file, position, count))
                << "step " << step << ": read " << count << " at " << position;
            position += static_cast<std::int64_t>(got);
        } else {
            // Short steps either way, long jumps, and now and then beyond
            // either end of the file.
            const std::int64_t span = pick < 8 ? 5000 : size + 20000;
            const std::int64_t distance =
                static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(2 * span + 1)) - span;
            const bool moved = dots::seek_relative(*in, distance);
            ASSERT_EQ(moved, position + distance >= 0) << "step " << step;
            if (moved) {
                position += distance;
            }
        }
    }
    dots::close_input(*in);
}

TEST(OutputStream, WritesOfEverySizeArriveInOrder) {
    const TempFile f;
    auto out = open_out(f.name());
    const Bytes data = pseudo_random_bytes(3 * dots::kOutputBufferSize + 777, 8);
    const std::size_t pieces[] = {1, 61, dots::kOutputBufferSize - 62, 1, dots::kOutputBufferSize,
                                  7, dots::kOutputBufferSize + 5, 0};
    std::size_t done = 0;
    for (const std::size_t n : pieces) {
        dots::write_bytes(*out, data.data() + done, n);
        done += n;
    }
    dots::write_bytes(*out, data.data() + done, data.size() - done);
    EXPECT_TRUE(dots::close_output(*out));
    EXPECT_EQ(first_difference(f.contents(), data), "");
}

TEST(OutputStream, OpenKeepsAnExistingFileUntilTruncated) {
    const Bytes old = {1, 2, 3, 4, 5};
    const TempFile f(old);
    auto out = open_out(f.name());
    EXPECT_EQ(f.contents(), old);
    EXPECT_TRUE(dots::truncate_output(*out));
    EXPECT_TRUE(f.contents().empty());
    dots::write_bytes(*out, old.data(), 2);
    EXPECT_TRUE(dots::close_output(*out));
    EXPECT_EQ(f.contents(), Bytes({1, 2}));
}

TEST(OutputStream, FullDeviceFailsFlushAndClose) {
    auto probe = std::make_unique<dots::OutputStream>();
    if (!dots::open_output(*probe, "/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const std::uint8_t small[16] = {1};
    dots::write_bytes(*probe, small, sizeof small);
    EXPECT_FALSE(dots::flush_output(*probe));
    dots::write_bytes(*probe, small, sizeof small);
    EXPECT_FALSE(dots::close_output(*probe));

    // A block larger than the buffer fails at once, and stays failed.
    auto out = open_out("/dev/full");
    const Bytes big(dots::kOutputBufferSize + 1, 0);
    dots::write_bytes(*out, big.data(), big.size());
    EXPECT_TRUE(out->failed);
    EXPECT_FALSE(dots::close_output(*out));

    // Through the frame: rows that overflow the buffer fail write_converted,
    // a small picture fails when closed.
    for (const std::int32_t height : {3, 200}) {
        const std::size_t row = dots::bid_row_length(9999);
        const TempFile in_file(concat(bid_header_bytes(9999, height),
                                      pseudo_random_bytes(row * static_cast<std::size_t>(height), 2)));
        auto in = open_in(in_file);
        dots::PreparedRun run;
        ASSERT_EQ(dots::prepare_rows(*in, dots::kDotsoutProfile, run), dots::Prepared::ready);
        auto device = open_out("/dev/full");
        const bool written = dots::write_converted(*in, *device, dots::kDotsoutProfile, run);
        EXPECT_EQ(written, height == 3) << "height " << height;
        EXPECT_FALSE(dots::close_output(*device)) << "height " << height;
        dots::close_input(*in);
    }
}

}  // namespace
