// The stream layer: the input read in windows, forward and backward, and
// the output written to a temporary file that replaces the name when committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "converter_frame.h"
#include "dotsout_profile.h"
#include "file_stream.h"
#include "core_calls.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using dots::Failure;
using dots_test::Bytes;
using dots_test::convert_args;
using dots_test::describe;
using dots_test::open_in;
using dots_test::open_out;
using dots_test::Result;
using dots_test::ScratchFolder;
using dots_test::Snapshot;
using dots_test::unchanged_except;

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
    const Bytes file = dots_test::random_bytes(kLargeFileSize, 21);
    ScratchFolder s;
    s.put("in", file);
    for (const std::size_t stride :
         {std::size_t{1252}, std::size_t{4096}, std::size_t{32767}, std::size_t{13}}) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        auto in = open_in(s.name("in"));
        Bytes row(stride);
        // Backwards from a row that ends beyond the file, as the row loop does.
        std::int64_t at =
            static_cast<std::int64_t>(file.size() / stride) * static_cast<std::int64_t>(stride);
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
        in = open_in(s.name("in"));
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
    const Bytes file = dots_test::random_bytes(kLargeFileSize, 5);
    ScratchFolder s;
    s.put("in", file);
    auto in = open_in(s.name("in"));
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

#if defined(__linux__)
// Reading /proc/self/mem at offset 0, where no page of the process is
// mapped, fails with EIO: a real read error on a file that open_input()
// takes for a regular one.
TEST(InputStream, AReadErrorMarksTheStreamFailed) {
    auto in = std::make_unique<dots::InputStream>();
    if (!dots::open_input(*in, "/proc/self/mem")) {
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    }
    std::array<std::uint8_t, 32> header{};
    EXPECT_EQ(dots::read_bytes(*in, header.data(), header.size()), 0u);
    EXPECT_TRUE(in->failed);
    // It stays failed: nothing more is read.
    EXPECT_EQ(dots::read_bytes(*in, header.data(), header.size()), 0u);
    EXPECT_TRUE(in->failed);
    dots::close_input(*in);

    // Through the whole run: the input name in the message, no output.
    ScratchFolder s;
    fs::create_symlink("/proc/self/mem", s.at("pic.bid"));
    const Snapshot before = s.snapshot();
    const Result r = convert_args(dots::kDotsoutProfile, {s.name("pic")});
    EXPECT_EQ(r.failure, Failure::cannot_read) << describe(r);
    EXPECT_EQ(r.name, s.name("pic.bid"));
    EXPECT_TRUE(unchanged_except(before, s.snapshot(), ""));
}
#endif

// ---------------------------------------------------------------- output stream

// An input for open_output() to keep clear of, in the folder of the outputs.
struct OutputFolder {
    ScratchFolder scratch;
    std::unique_ptr<dots::InputStream> input;
    OutputFolder() {
        scratch.put("input", {1, 2, 3});
        input = open_in(scratch.name("input"));
    }
    ~OutputFolder() { dots::close_input(*input); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
};

// The entries of the folder that are neither `input` nor one of `names`.
std::vector<std::string> others(const Snapshot& tree, std::vector<std::string> names) {
    names.push_back("input");
    std::vector<std::string> rest;
    for (const auto& entry : tree) {
        if (std::find(names.begin(), names.end(), entry.first) == names.end()) {
            rest.push_back(entry.first);
        }
    }
    return rest;
}

TEST(OutputStream, WritesOfEverySizeArriveInOrder) {
    OutputFolder f;
    auto out = open_out(f.scratch.name("out"), *f.input);
    const Bytes data = dots_test::random_bytes(3 * dots::kOutputBufferSize + 777, 8);
    const std::size_t pieces[] = {1,
                                  61,
                                  dots::kOutputBufferSize - 62,
                                  1,
                                  dots::kOutputBufferSize,
                                  7,
                                  dots::kOutputBufferSize + 5,
                                  0};
    std::size_t done = 0;
    for (const std::size_t n : pieces) {
        dots::write_bytes(*out, data.data() + done, n);
        done += n;
    }
    dots::write_bytes(*out, data.data() + done, data.size() - done);
    EXPECT_FALSE(out->failed);
    EXPECT_TRUE(dots::commit_output(*out));
    EXPECT_BYTES(f.scratch.get("out"), data);
}

// Until commit_output() the output name keeps what it held (nothing, or its
// old bytes) and the bytes go to one temporary file: one without a name in
// the output's folder where the file system makes them (Linux's O_TMPFILE),
// a hidden one beside the output otherwise; after it the name holds the new
// bytes and no other file is left. abandon_output() leaves the folder as it
// was.
TEST(OutputStream, OutputAppearsUnderItsNameOnlyWhenCommitted) {
    const Bytes old = {9, 8, 7, 6, 5};
    const Bytes data = dots_test::random_bytes(2 * dots::kOutputBufferSize + 99, 4);
    for (const bool existing : {false, true}) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(testing::Message() << (existing ? "existing name, " : "new name, ")
                                            << (commit ? "committed" : "abandoned"));
            OutputFolder f;
            if (existing) {
                f.scratch.put("out.bmp", old);
            }
            const Snapshot before = f.scratch.snapshot();
            auto out = open_out(f.scratch.name("out.bmp"), *f.input);
            dots::write_bytes(*out, data.data(), data.size());
            ASSERT_TRUE(dots::flush_output(*out));

            const Snapshot open = f.scratch.snapshot();
            EXPECT_EQ(open.count("out.bmp"), existing ? 1u : 0u);
            if (existing) {
                EXPECT_EQ(open.at("out.bmp").content, old);
            }
            const std::vector<std::string> temporary = others(open, {"out.bmp"});
            if (out->temporary_unnamed) {
                EXPECT_TRUE(temporary.empty()) << temporary.size() << " new names";
#if !defined(_WIN32)
                struct stat st {};
                ASSERT_EQ(::fstat(static_cast<int>(out->file), &st), 0);
                EXPECT_EQ(st.st_nlink, 0u) << "the temporary file has a name";
                EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
#endif
            } else {
                ASSERT_EQ(temporary.size(), 1u) << "one temporary file while the output is open";
#if !defined(_WIN32)
                EXPECT_EQ(temporary[0].front(), '.') << temporary[0] << " is not hidden";
#endif
                EXPECT_BYTES(open.at(temporary[0]).content.value_or(Bytes{}), data);
            }

            if (commit) {
                EXPECT_TRUE(dots::commit_output(*out));
                const Snapshot after = f.scratch.snapshot();
                EXPECT_TRUE(others(after, {"out.bmp"}).empty());
                ASSERT_EQ(after.count("out.bmp"), 1u);
                EXPECT_BYTES(after.at("out.bmp").content.value_or(Bytes{}), data);
            } else {
                dots::abandon_output(*out);
                EXPECT_TRUE(unchanged_except(before, f.scratch.snapshot(), ""));
            }
        }
    }
}

// The temporary file is named a dot, the output's last part (at most
// kLongestTemporaryStem bytes of it, never half a UTF-8 character: Windows
// names are UTF-16 and take no broken one; a name that is not UTF-8 is cut
// at any byte), a dot and kTemporarySuffixLength lower-case letters and
// digits, so that a user can tell a leftover one.
TEST(OutputStream, TheTemporaryNameKeepsWholeCharacters) {
#if !defined(_WIN32)
    const std::string e_acute = "\xC3\xA9";  // two bytes
#endif
    struct Case {
        const char* what;
        std::string name;
        std::string stem;
    };
    const Case cases[] = {
        {"a short name", "out.bmp", "out.bmp"},
        {"a long name", std::string(250, 'a'), std::string(dots::kLongestTemporaryStem, 'a')},
#if !defined(_WIN32)  // the scratch folder's names are the ANSI code page's there
        {"a character across the cut",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + e_acute + "b.bmp",
         std::string(dots::kLongestTemporaryStem - 1, 'a')},
        {"a character just before the cut",
         std::string(dots::kLongestTemporaryStem - 2, 'a') + e_acute + "b.bmp",
         std::string(dots::kLongestTemporaryStem - 2, 'a') + e_acute},
        {"a four-byte character across the cut",
         std::string(dots::kLongestTemporaryStem - 3, 'a') + "\xF0\x9F\x98\x80.bmp",
         std::string(dots::kLongestTemporaryStem - 3, 'a')},
        // Bytes that are not UTF-8 are cut where the length says.
        {"continuation bytes only", std::string(251, '\x80') + ".bmp",
         std::string(dots::kLongestTemporaryStem, '\x80')},
        {"a lead byte without its continuation",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xC3" + "b.bmp",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xC3"},
        {"an overlong form across the cut",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xC0\xAF.bmp",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xC0"},
        {"a surrogate across the cut",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xED\xA0\x80.bmp",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xED"},
        {"a sequence cut short across the cut",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xE2\x82.bmp",
         std::string(dots::kLongestTemporaryStem - 1, 'a') + "\xE2"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputFolder f;
        auto out = open_out(f.scratch.name(c.name), *f.input);
        // The name it has, or the one it gets when it is committed.
        const std::string given = out->temporary;
        const std::string t = given.substr(given.find_last_of("/\\") + 1);
        const std::vector<std::string> temporary = others(f.scratch.snapshot(), {c.name});
        if (out->temporary_unnamed) {
            EXPECT_TRUE(temporary.empty());
        } else {
            EXPECT_EQ(temporary, std::vector<std::string>{t});
        }
        ASSERT_EQ(t.size(), 1 + c.stem.size() + 1 + dots::kTemporarySuffixLength) << t;
        EXPECT_EQ(t.substr(0, 1 + c.stem.size() + 1), "." + c.stem + ".");
        for (const char ch : t.substr(t.size() - dots::kTemporarySuffixLength)) {
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) << t;
        }
        dots::abandon_output(*out);
    }
}

TEST(OutputStream, NamesThatCannotBeWrittenAreRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        void (*setup)(const ScratchFolder&);
        const char* name;
        dots::OutputOpen open;
    };
    const Case cases[] = {
        {"the input itself", [](const ScratchFolder&) {}, "input", dots::OutputOpen::is_input},
        {"a folder", [](const ScratchFolder& s) { s.make_dir("out.bmp"); }, "out.bmp",
         dots::OutputOpen::cannot_create},
        {"in a missing folder", [](const ScratchFolder&) {}, "missing/out.bmp",
         dots::OutputOpen::cannot_create},
#if !defined(_WIN32)
        {"a hard link to the input",
         [](const ScratchFolder& s) { fs::create_hard_link(s.at("input"), s.at("out.bmp")); },
         "out.bmp", dots::OutputOpen::is_input},
        {"a symbolic link to the input",
         [](const ScratchFolder& s) { fs::create_symlink("input", s.at("out.bmp")); }, "out.bmp",
         dots::OutputOpen::is_input},
        {"a link to a link to the input",
         [](const ScratchFolder& s) {
             fs::create_symlink("input", s.at("link"));
             fs::create_symlink("link", s.at("out.bmp"));
         },
         "out.bmp", dots::OutputOpen::is_input},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputFolder f;
        c.setup(f.scratch);
        const Snapshot before = f.scratch.snapshot();
        auto out = std::make_unique<dots::OutputStream>();
        EXPECT_EQ(dots::open_output(*out, f.scratch.name(c.name).c_str(), *f.input), c.open);
        EXPECT_TRUE(unchanged_except(before, f.scratch.snapshot(), ""));
    }
}

#if !defined(_WIN32)
TEST(OutputStream, ReplacingAFileKeepsItsPermissionBits) {
    for (const fs::perms mode :
         {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
          fs::perms::owner_all | fs::perms::others_read,
          fs::perms::owner_read | fs::perms::owner_write}) {
        SCOPED_TRACE(testing::Message() << std::oct << static_cast<int>(mode));
        OutputFolder f;
        f.scratch.put("out.bmp", {1});
        fs::permissions(f.scratch.at("out.bmp"), mode);
        auto out = open_out(f.scratch.name("out.bmp"), *f.input);
        const std::uint8_t byte = 2;
        dots::write_bytes(*out, &byte, 1);
        ASSERT_TRUE(dots::commit_output(*out));
        EXPECT_EQ(fs::status(f.scratch.at("out.bmp")).permissions(), mode);
        EXPECT_EQ(f.scratch.get("out.bmp"), Bytes{2});
    }
}

// A character device is written directly; /dev/full fails every write.
TEST(OutputStream, FullDeviceFailsFlushAndCommit) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    OutputFolder f;
    auto probe = open_out("/dev/full", *f.input);
    const std::uint8_t small[16] = {1};
    dots::write_bytes(*probe, small, sizeof small);
    EXPECT_FALSE(probe->failed) << "a small write waits in the buffer";
    EXPECT_FALSE(dots::flush_output(*probe));
    dots::write_bytes(*probe, small, sizeof small);
    EXPECT_FALSE(dots::commit_output(*probe));

    // A block larger than the buffer fails at once, and stays failed.
    auto out = open_out("/dev/full", *f.input);
    const Bytes big(dots::kOutputBufferSize + 1, 0);
    dots::write_bytes(*out, big.data(), big.size());
    EXPECT_TRUE(out->failed);
    EXPECT_FALSE(dots::commit_output(*out));

    // Through the whole run, whether the rows overflow the buffer or a small
    // picture fails when committed: the output name in the message.
    for (const std::int32_t height : {3, 200}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        ScratchFolder s;
        s.put("pic.bid", dots_test::bid_file(dots_test::random_picture(9999, height, 2)));
        fs::create_symlink("/dev/full", s.at("pic.bmp"));
        const Snapshot before = s.snapshot();
        const Result r = convert_args(dots::kDotsoutProfile, {s.name("pic")});
        EXPECT_EQ(r.failure, Failure::cannot_write) << describe(r);
        EXPECT_EQ(r.name, s.name("pic.bmp"));
        EXPECT_TRUE(unchanged_except(before, s.snapshot(), ""));
    }
}
#endif

}  // namespace
