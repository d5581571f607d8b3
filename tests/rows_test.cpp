// The row transfer of the converter frame: rows read backwards, inverted,
// padded or unpadded, the row buffer, and inputs cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bid_format.h"
#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "file_stream.h"
#include "mono_bmp.h"
#include "core_calls.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace {

using dots::Failure;
using dots::Refusal;
using dots_test::bmp_header;
using dots_test::bmp_of;
using dots_test::Bytes;
using dots_test::concat;
using dots_test::Conversion;
using dots_test::convert_file;
using dots_test::converted;
using dots_test::describe;
using dots_test::open_in;
using dots_test::open_out;
using dots_test::ScratchFolder;

// 13 pixels wide: two bytes a row, three bits beyond the width, two bytes of
// BMP padding. Every row differs from its mirror and from its neighbours.
const Bytes kBidRows13x3 = {
    0x80, 0x01,  // row 0 (top): leftmost pixel, and one bit beyond the width
    0x3C, 0x5A,  // row 1
    0x00, 0xFF,  // row 2 (bottom): bits beyond the width all set
};

TEST(DotsoutTransfer, RowsComeOutBottomUpInvertedAndZeroPadded) {
    const Bytes out =
        converted(dots::kDotsoutProfile, concat(dots_test::bid_header(13, 3), kBidRows13x3));
    const Bytes rows = {
        0xFF, 0x00, 0x00, 0x00,  // row 2
        0xC3, 0xA5, 0x00, 0x00,  // row 1
        0x7F, 0xFE, 0x00, 0x00,  // row 0
    };
    const Bytes header =
        dots_test::with_fields(dots_test::kBmpHeader64x48, {{dots::kBmpFileSizeOffset, 4, 74},
                                                            {dots::kBmpWidthOffset, 4, 13},
                                                            {dots::kBmpHeightOffset, 4, 3},
                                                            {dots::kBmpImageSizeOffset, 4, 12}});
    EXPECT_BYTES(out, concat(header, rows));
}

// 13 pixels wide in the BMP, stride 4: the two padding bytes hold data that
// must not reach the BID file.
const Bytes kBmpRows13x3 = {
    0x12, 0x34, 0xAB, 0xCD,                          // bottom row
    0xF0, 0x0F, 0x55, 0x55, 0x01, 0x80, 0x00, 0xFF,  // top row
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
        Bytes file = bmp_header(13, 3, 12, c.pixel_offset);
        if (c.pixel_offset > 62) {
            dots_test::put32(file, dots::kBmpInfoSizeOffset, c.pixel_offset - 22);
            file.resize(c.pixel_offset, 0x77);
        }
        if (c.white_first) {
            dots_test::put32(file, dots::kBmpPaletteOffset, 0x00FFFFFF);
            dots_test::put32(file, dots::kBmpPaletteOffset + 4, 0);
        }
        const Bytes out = converted(dots::kDotsinProfile, concat(file, kBmpRows13x3));
        EXPECT_BYTES(out, concat(dots_test::bid_header(13, 3), kBidFrom13x3));
    }
}

TEST(Transfer, NoRowsWritesOnlyTheOutputHeader) {
    const Bytes trailing = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    for (const auto& [width, height] : {std::pair{13, 0}, std::pair{0, 5}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const dots_test::Picture empty{width, height, {}};
        const Bytes bmp = bmp_of(empty);
        ASSERT_EQ(bmp.size(), 62u);
        EXPECT_BYTES(converted(dots::kDotsoutProfile,
                               concat(dots_test::bid_header(width, height), trailing)),
                     bmp);
        EXPECT_BYTES(converted(dots::kDotsinProfile, concat(bmp, trailing)),
                     dots_test::bid_header(width, height));
    }
}

// Inputs cut short: the output keeps its full size, every byte the file lacks
// is white, and each row present comes out in its own place.
// Every cut of a small input from the shortest that the header check takes,
// and cuts of large ones across window boundaries: the rows that the file
// holds stay in place and the bytes it lacks come out white.
TEST(Transfer, CutInputsGiveWhiteForTheMissingBytes) {
    using Model = std::function<Bytes(const Bytes&)>;
    // Rows of distinct content, so that a row in the wrong place shows.
    const auto bid = [](std::int32_t width, std::int32_t height) {
        return dots_test::bid_file(dots_test::random_picture(width, height, 7));
    };
    const auto from_bid = [](std::int32_t width, std::int32_t height) -> Model {
        return [=](const Bytes& cut) { return dots_test::bmp_from_bid(cut, width, height); };
    };
    const auto bmp = [](std::int32_t width, std::int32_t height, std::uint32_t pixel_offset) {
        const std::uint32_t stride = dots_test::bmp_stride(width);
        const std::uint32_t image_size = stride * static_cast<std::uint32_t>(height);
        Bytes file = bmp_header(width, height, image_size, pixel_offset);
        file.resize(std::max<std::size_t>(62, pixel_offset), 0x5A);
        return concat(file, dots_test::random_bytes(image_size, 11));
    };
    const auto from_bmp = [](std::int32_t width, std::int32_t height,
                             std::uint32_t pixel_offset) -> Model {
        const std::uint32_t stride = dots_test::bmp_stride(width);
        const std::size_t rows_at = std::max<std::size_t>(62, pixel_offset);
        return [=](const Bytes& cut) {
            return dots_test::bid_from_bmp(cut, width, height, stride, rows_at);
        };
    };
    struct Case {
        const char* what;
        const dots::ToolProfile* profile;
        Bytes file;
        std::size_t shortest, longest;  // every cut length from one to the other
        Model model;
    };
    const std::size_t big_row = dots_test::bid_row_length(9999);
    const std::size_t big_stride = dots_test::bmp_stride(9999);
    const Case cases[] = {
        {"BID, from the header without its last byte to the whole file", &dots::kDotsoutProfile,
         bid(13, 5), 31, 42, from_bid(13, 5)},
        {"BID, tall picture, header only", &dots::kDotsoutProfile, bid(13, 4000), 32, 32,
         from_bid(13, 4000)},
        {"BID, rows wider than a window's worth, cut mid-row", &dots::kDotsoutProfile,
         bid(9999, 200), 32 + big_row * 77 + 611, 32 + big_row * 77 + 611, from_bid(9999, 200)},
        {"BID, rows wider than a window's worth, cut at a row", &dots::kDotsoutProfile,
         bid(9999, 200), 32 + big_row * 150, 32 + big_row * 150, from_bid(9999, 200)},
        {"BMP, from the header without its palette to the whole file", &dots::kDotsinProfile,
         bmp(13, 5, 62), 54, 82, from_bmp(13, 5, 62)},
        {"BMP, a gap before the rows, from inside the gap to the whole file", &dots::kDotsinProfile,
         bmp(13, 5, 130), 100, 150, from_bmp(13, 5, 130)},
        {"BMP, rows wider than a window's worth, cut mid-row", &dots::kDotsinProfile,
         bmp(9999, 200, 62), 62 + big_stride * 91 + 7, 62 + big_stride * 91 + 7,
         from_bmp(9999, 200, 62)},
        {"BMP, rows wider than a window's worth, gap, cut at a row", &dots::kDotsinProfile,
         bmp(9999, 200, 1000), 1000 + big_stride * 120, 1000 + big_stride * 120,
         from_bmp(9999, 200, 1000)},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.longest, c.file.size()) << c.what;
        for (std::size_t length = c.shortest; length <= c.longest; ++length) {
            SCOPED_TRACE(std::string(c.what) + ": " + std::to_string(length) + " bytes");
            const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_BYTES(converted(*c.profile, cut), c.model(cut));
        }
    }
}

TEST(Transfer, InputShorterThanTheHeaderCheckIsRefused) {
    // The bytes the file lacks are seen as zeros: a cut signature, or a
    // colours-used field without its low byte.
    const Bytes bid = dots_test::bid_header(13, 3);
    const Bytes bmp = bmp_header(13, 3, 12);
    struct Case {
        const char* what;
        const dots::ToolProfile* profile;
        Bytes input;
        Refusal refusal;
    };
    const Case cases[] = {
        {"BID header without its last two bytes", &dots::kDotsoutProfile,
         Bytes(bid.begin(), bid.begin() + 30), Refusal::no_signature},
        {"BMP header up to colours used", &dots::kDotsinProfile,
         Bytes(bmp.begin(), bmp.begin() + 46), Refusal::wrong_colours},
        {"empty BMP file", &dots::kDotsinProfile, Bytes(), Refusal::wrong_type},
        {"empty BID file", &dots::kDotsoutProfile, Bytes(), Refusal::no_signature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion conv = convert_file(*c.profile, c.input);
        EXPECT_EQ(conv.result.failure, Failure::refused) << describe(conv.result);
        EXPECT_EQ(conv.result.refusal, c.refusal) << describe(conv.result);
        EXPECT_EQ(conv.after, conv.before);
    }
}

// Header checks whose row lengths differ: the longest is read (8 bytes a
// row), or written (8 bytes a row, of which 2 are read and inverted).
Refusal long_source_rows(std::span<const std::uint8_t>, dots::HeaderFacts& facts) {
    facts.geometry = {8, 2, 2, 3, 0};
    return Refusal::none;
}

Refusal long_output_rows(std::span<const std::uint8_t>, dots::HeaderFacts& facts) {
    facts.geometry = {2, 2, 8, 3, 0};
    return Refusal::none;
}

bool write_nothing(const dots::HeaderFacts&, dots::OutputHeader&) {
    return true;
}

// The frame sizes the zero-filled row buffer to the longest row length of
// the geometry (AddressSanitizer sees a shorter one overrun). The input is a
// header alone, so every row is missing bytes, 0x00, inverted.
TEST(Transfer, RowBufferHoldsTheLongestRowLength) {
    struct Case {
        const char* what;
        dots::HeaderCheck check;
        Bytes output;
    };
    const Case cases[] = {
        {"source stride", long_source_rows, Bytes(6, 0xFF)},
        {"output length", long_output_rows,
         Bytes{0xFF, 0xFF, 0, 0, 0,    0,    0, 0, 0xFF, 0xFF, 0, 0,
               0,    0,    0, 0, 0xFF, 0xFF, 0, 0, 0,    0,    0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dots::ToolProfile profile{"", ".bid", ".bmp", 32, c.check, "", write_nothing, 0};
        EXPECT_EQ(converted(profile, dots_test::bid_header(13, 3)), c.output);
    }
}

TEST(Transfer, BufferShorterThanARowIsNeverUsed) {
    ScratchFolder s;
    s.put("in", dots_test::random_bytes(256, 3));
    struct Case {
        const char* what;
        dots::RowGeometry geometry;
        std::size_t buffer;  // bytes given
        bool transferred;
    };
    const Case cases[] = {
        {"source stride", {8, 2, 2, 3, 0}, 4, false},
        {"invert length", {2, 8, 2, 3, 0}, 4, false},
        {"output length", {2, 2, 8, 3, 0}, 4, false},
        {"every length", {4, 4, 4, 3, 0}, 3, false},
        // A negative row count transfers nothing.
        {"negative row count", {4, 2, 4, -3, 0}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = open_in(s.name("in"));
        auto out = open_out(s.name("out"), *in);
        std::array<std::uint8_t, 4> buffer{};
        EXPECT_EQ(dots::transfer_rows_reversed(*in, *out, std::span(buffer.data(), c.buffer),
                                               c.geometry, 0),
                  c.transferred);
        EXPECT_FALSE(in->failed);
        EXPECT_FALSE(out->failed);
        EXPECT_TRUE(dots::commit_output(*out));
        dots::close_input(*in);
        EXPECT_TRUE(s.get("out").empty());
    }
}

// The row loop as one row buffer gives it: each row read into the buffer
// (missing bytes as `missing`), inverted there in place and written from it.
Bytes model_transfer(const Bytes& file, const dots::RowGeometry& g, Bytes buffer,
                     std::uint8_t missing) {
    Bytes out;
    for (std::int64_t r = g.row_count - 1; r >= 0; --r) {
        const std::int64_t at = g.rows_gap + r * g.source_stride;
        for (std::size_t i = 0; i < g.source_stride; ++i) {
            const auto from = static_cast<std::size_t>(at) + i;
            buffer[i] = from < file.size() ? file[from] : missing;
        }
        for (std::size_t i = 0; i < g.invert_length; ++i) {
            buffer[i] = static_cast<std::uint8_t>(~buffer[i]);
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + g.output_length);
    }
    return out;
}

TEST(Transfer, EveryGeometryGivesTheRowsOfTheRowBufferWay) {
    // Rows are taken straight from the input window where they lie whole in
    // it; each case must still give what the way through the row buffer
    // gives, whatever the file's length, the window and output buffer
    // boundaries the rows cross and what the given buffer holds beyond the
    // rows it reads.
    struct Case {
        const char* what;
        dots::RowGeometry geometry;
    };
    const Case cases[] = {
        {"padded output", {13, 13, 16, 300, 32}},
        {"padded input", {16, 13, 13, 300, 62}},
        {"inverting part of what is written", {10, 3, 6, 200, 5}},
        {"writing beyond the stride, from the buffer", {5, 3, 8, 200, 0}},
        {"inverting beyond the stride", {4, 8, 8, 99, 0}},
        {"writing less than is inverted", {8, 8, 5, 99, 3}},
        {"one-byte rows", {1, 1, 4, 1000, 0}},
        {"rows across window and output blocks", {1250, 1250, 1252, 400, 62}},
        {"rows longer than a quarter window", {40000, 40000, 40000, 9, 0}},
        {"rows of the longest stride", {65535, 65535, 65535, 4, 1}},
    };
    ScratchFolder s;
    for (const Case& c : cases) {
        const dots::RowGeometry& g = c.geometry;
        const std::size_t whole =
            g.rows_gap + static_cast<std::size_t>(g.row_count) * g.source_stride;
        // A filler that marks bytes beyond the stride, should they be read.
        const Bytes buffer = dots_test::random_bytes(dots::row_buffer_length(g), g.source_stride);
        for (const std::size_t length :
             {whole, whole - 1, whole / 2 + 7, std::size_t{g.rows_gap}, std::size_t{0}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", file of " << length << " bytes");
            const Bytes file = dots_test::random_bytes(length, length + 11);
            s.put("in", file);
            auto in = open_in(s.name("in"));
            auto out = open_out(s.name("out"), *in);
            Bytes given = buffer;
            ASSERT_TRUE(dots::transfer_rows_reversed(*in, *out, std::span(given), g, 0xA5));
            ASSERT_TRUE(dots::commit_output(*out));
            dots::close_input(*in);
            EXPECT_BYTES(s.get("out"), model_transfer(file, g, buffer, 0xA5));
        }
    }
}

}  // namespace
