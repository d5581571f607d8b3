// The programs' run in the calling process (run_tool()) and the conversion
// in memory (convert_bytes()), each against the run on files that the
// programs make (convert()).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter_frame.h"
#include "core_calls.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "file_stream.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace {

using dots::Failure;
using dots::Refusal;
using dots_test::Bytes;
using dots_test::Picture;
using dots_test::ScratchFolder;

Bytes first(const Bytes& b, std::size_t length) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(length, b.size())));
}

Bytes bmp_of_layout(const Picture& p, void (*change)(dots_test::Bmp&)) {
    dots_test::Bmp m = dots_test::as_written(p);
    change(m);
    return dots_test::bmp_file(m, p);
}

struct BytesCase {
    const char* what;
    const dots::ToolProfile* profile;
    Bytes input;
    Failure failure;  // of both runs
};

std::vector<BytesCase> bytes_cases() {
    const dots::ToolProfile* out = &dots::kDotsoutProfile;
    const dots::ToolProfile* in = &dots::kDotsinProfile;
    const Picture p100x7 = dots_test::random_picture(100, 7, 1);
    const Bytes bid = dots_test::bid_file(p100x7);
    const Bytes bmp = dots_test::bmp_of(p100x7);
    // "Bix Image Data": one letter of the signature changed.
    const Bytes unsigned_bid = dots_test::with_fields(bid, {{12, 2, 0x2078}});
    std::vector<BytesCase> cases = {
        {"BID 100 x 7", out, bid, Failure::none},
        {"BID with bytes behind its rows", out, dots_test::concat(bid, Bytes(9, 0x5A)),
         Failure::none},
        {"BID cut within a row", out, first(bid, 32 + 13 * 3 + 5), Failure::none},
        {"BID cut at a row's end", out, first(bid, 32 + 13 * 4), Failure::none},
        {"BID of its header alone", out, first(bid, 32), Failure::none},
        {"BID of 31 bytes: the end mark is never read", out, first(bid, 31), Failure::none},
        {"BID cut in its signature", out, first(bid, 20), Failure::refused},
        {"empty input to dotsout", out, Bytes{}, Failure::refused},
        {"BID without its signature", out, unsigned_bid, Failure::refused},
        {"BID of negative width", out, dots_test::bid_header(-1, 48), Failure::refused},
        {"a BMP file to dotsout", out, bmp, Failure::refused},
        {"BMP 100 x 7", in, bmp, Failure::none},
        {"BMP cut within a row", in, first(bmp, 62 + 16 * 2 + 3), Failure::none},
        {"BMP of its headers alone", in, first(bmp, 62), Failure::none},
        {"BMP rows behind a gap", in,
         bmp_of_layout(p100x7,
                       [](dots_test::Bmp& m) {
                           m.off_bits = 130;
                           m.pixels_at = 130;
                           m.filler = 0xA5;
                       }),
         Failure::none},
        {"BMP rows longer than the picture", in,
         bmp_of_layout(p100x7,
                       [](dots_test::Bmp& m) {
                           m.stride += 8;
                           m.size_image = m.stride * 7;
                           m.padding = 0x3C;
                       }),
         Failure::none},
        {"BMP cut in its header", in, first(bmp, 40), Failure::refused},
        {"empty input to dotsin", in, Bytes{}, Failure::refused},
        {"BMP of 8 bits a pixel", in, dots_test::with_fields(bmp, {{28, 2, 8}}), Failure::refused},
        {"a BID file to dotsin", in, bid, Failure::refused},
    };
    const struct {
        std::int32_t width, height;
    } sizes[] = {{0, 0}, {1, 1}, {8, 2}, {13, 3}, {33, 2}, {64, 48}, {0, 5}, {9, 0}, {9999, 2}};
    for (const auto& size : sizes) {
        const Picture p = dots_test::random_picture(size.width, size.height, 7);
        cases.push_back({"BID of each size", out, dots_test::bid_file(p), Failure::none});
        cases.push_back({"BMP of each size", in, dots_test::bmp_of(p), Failure::none});
    }
    return cases;
}

// The same bytes as the run on a file writes, the same outcome and the same
// message, for whole, cut and refused inputs of both programs.
TEST(ConvertBytes, WritesWhatTheRunOnAFileWrites) {
    for (const BytesCase& c : bytes_cases()) {
        SCOPED_TRACE(testing::Message() << c.what << " (" << c.profile->output_extension << " out, "
                                        << c.input.size() << " bytes)");
        const dots_test::Conversion file = dots_test::convert_file(*c.profile, c.input);
        ASSERT_EQ(file.result.failure, c.failure) << dots_test::describe(file.result);

        std::vector<std::uint8_t> output = {1, 2, 3};  // cleared by the call
        const dots::Outcome memory = dots::convert_bytes(c.input, *c.profile, output);
        EXPECT_EQ(memory.failure, file.result.failure);
        EXPECT_EQ(memory.refusal, file.result.refusal);
        EXPECT_EQ(memory.name, nullptr);
        if (c.failure == Failure::none) {
            ASSERT_TRUE(file.output.has_value());
            EXPECT_EQ(dots_test::difference(output, *file.output), "");
        } else {
            EXPECT_TRUE(output.empty());
            EXPECT_FALSE(file.output.has_value());
            // The refusal in the program's words, with a name the caller gives.
            EXPECT_EQ(dots::message_text(dots::failure_text(memory, *c.profile), "pic"),
                      dots::message_text(c.profile->refusal_text, "pic"));
        }
    }
}

// A missing row is white in the input's own coding: dotsout's clear bits
// become set BMP bits, dotsin's palette index 1 becomes clear BID bits.
TEST(ConvertBytes, RowsThatTheInputLacksAreWhite) {
    std::vector<std::uint8_t> output;
    ASSERT_EQ(
        dots::convert_bytes(dots_test::bid_header(8, 2), dots::kDotsoutProfile, output).failure,
        Failure::none);
    const Bytes bmp_rows(output.begin() + 62, output.end());
    EXPECT_EQ(bmp_rows, (Bytes{0xFF, 0, 0, 0, 0xFF, 0, 0, 0}));

    const Picture p = dots_test::random_picture(8, 2, 3);
    ASSERT_EQ(
        dots::convert_bytes(first(dots_test::bmp_of(p), 62), dots::kDotsinProfile, output).failure,
        Failure::none);
    EXPECT_EQ(Bytes(output.begin() + 32, output.end()), (Bytes{0, 0}));
}

std::string named(const char* text, const std::string& name) {
    std::string message = text;
    const std::size_t slot = message.find("%s");
    return slot == std::string::npos ? message : message.replace(slot, 2, name);
}

// Each way a run ends: the program's status and its message, byte for byte.
TEST(RunTool, GivesTheProgramsStatusAndMessage) {
    ScratchFolder s;
    const Picture p = dots_test::random_picture(13, 3, 5);
    s.put("pic.bid", dots_test::bid_file(p));
    s.put("text.bid", Bytes(40, 'a'));
    s.put("pic.bmp", dots_test::bmp_of(p));
    struct Case {
        const char* what;
        const dots::ToolProfile* profile;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string pic = s.name("pic");
    const Case cases[] = {
        {"converted, the name completed", &dots::kDotsoutProfile, {pic}, EXIT_SUCCESS, ""},
        {"no argument", &dots::kDotsoutProfile, {}, EXIT_FAILURE, dots::kDotsoutProfile.usage_text},
        {"two arguments",
         &dots::kDotsinProfile,
         {pic, pic},
         EXIT_FAILURE,
         dots::kDotsinProfile.usage_text},
        {"not found",
         &dots::kDotsoutProfile,
         {s.name("none")},
         EXIT_FAILURE,
         named(dots::kNotFoundText, s.name("none.bid"))},
        {"refused",
         &dots::kDotsoutProfile,
         {s.name("text")},
         EXIT_FAILURE,
         named(dots::kDotsoutProfile.refusal_text, s.name("text.bid"))},
        {"a control byte in the name",
         &dots::kDotsinProfile,
         {s.name("a\tb")},
         EXIT_FAILURE,
         named(dots::kNotFoundText, s.name("a\\tb.bmp"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> argv = {"program"};
        for (const std::string& a : c.args) {
            argv.push_back(a.c_str());
        }
        const dots::RunResult r =
            dots::run_tool(static_cast<int>(argv.size()), argv.data(), *c.profile);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.outcome.failure == Failure::none, c.status == EXIT_SUCCESS);
    }
    EXPECT_EQ(dots_test::read_file(s.at("pic.bmp")), dots_test::bmp_of(p));
}

// The message goes to the writer in one piece.
TEST(RunTool, HandsTheMessageOverInOnePiece) {
    std::vector<std::string> pieces;
    const auto keep = [](void* context, const char* bytes, std::size_t count) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(bytes, count);
    };
    const char* argv[] = {"dotsout"};
    EXPECT_EQ(dots::run_tool(1, argv, dots::kDotsoutProfile, keep, &pieces), EXIT_FAILURE);
    EXPECT_EQ(pieces, std::vector<std::string>{dots::kDotsoutProfile.usage_text});
}

#ifndef _WIN32
struct sigaction disposition(int signal_number) {
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    return now;
}

// A run that opened an output leaves the process's signal handling as it
// found it: an ignored SIGPIPE (as a Python interpreter has it) stays
// ignored, a default SIGXFSZ and SIGINT stay default, a handler stays.
TEST(RunTool, LeavesNoSignalHookInstalled) {
    dots::remove_interruption_hooks();  // whatever an earlier test left
    const auto mark = [](int) {};
    struct sigaction own {};
    own.sa_handler = mark;
    sigemptyset(&own.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    const struct sigaction before_pipe = disposition(SIGPIPE);
    const struct sigaction before_file_size = disposition(SIGXFSZ);
    const struct sigaction before_int = disposition(SIGINT);
    const struct sigaction before_usr1 = disposition(SIGUSR1);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &fallback, nullptr);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGUSR1, &own, nullptr);

    ScratchFolder s;
    s.put("pic.bid", dots_test::bid_file(dots_test::random_picture(9, 4, 2)));
    const std::string pic = s.name("pic");
    const char* argv[] = {"dotsout", pic.c_str()};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const dots::RunResult r = dots::run_tool(2, argv, dots::kDotsoutProfile);
        ASSERT_EQ(r.status, EXIT_SUCCESS) << r.message;
        EXPECT_EQ(disposition(SIGPIPE).sa_handler, SIG_IGN);
        EXPECT_EQ(disposition(SIGXFSZ).sa_handler, SIG_DFL);
        EXPECT_EQ(disposition(SIGINT).sa_handler, SIG_DFL);
        EXPECT_EQ(disposition(SIGTERM).sa_handler, SIG_DFL);
        EXPECT_EQ(disposition(SIGUSR1).sa_handler, own.sa_handler);
    }
    // While a run has an output open, the hooks are there (convert() leaves
    // them, as the programs' runs need them up to their exit).
    EXPECT_EQ(dots_test::convert_args(dots::kDotsoutProfile, {pic}).failure, Failure::none);
    EXPECT_NE(disposition(SIGINT).sa_handler, SIG_DFL);
    EXPECT_EQ(disposition(SIGXFSZ).sa_handler, SIG_IGN);
    dots::remove_interruption_hooks();
    EXPECT_EQ(disposition(SIGINT).sa_handler, SIG_DFL);

    sigaction(SIGPIPE, &before_pipe, nullptr);
    sigaction(SIGXFSZ, &before_file_size, nullptr);
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGUSR1, &before_usr1, nullptr);
}

#endif

}  // namespace
