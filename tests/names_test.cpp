// The name operations of the converter frame: completing the input name,
// deriving the output name, and what does not fit the name buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"

namespace {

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

// The name rules look at the last part of a path only: completion when it
// holds no dot, the output name from its first dot.
TEST(FileNames, CompleteAtNoDotAndDeriveFromTheFirstDotOfTheLastPart) {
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
        {".bid", ".bid", ".bmp", ".bid", ".bid"},
        {"", ".bid", ".bmp", ".bmp", ".bid"},
        {"./pic.bid", "./pic.bid", "./pic.bmp", "./pic.bid", "./pic.bid"},
        {"dir/pic", "dir/pic.bid", "dir/pic.bmp", "dir/pic.bmp", "dir/pic.bid"},
        {"pics.old/pic", "pics.old/pic.bid", "pics.old/pic.bmp", "pics.old/pic.bmp",
         "pics.old/pic.bid"},
        {"d.v/pic.bmp", "d.v/pic.bmp", "d.v/pic.bmp", "d.v/pic.bmp", "d.v/pic.bid"},
        {"a.b/pic.x.y", "a.b/pic.x.y", "a.b/pic.bmp", "a.b/pic.x.y", "a.b/pic.bid"},
        {"a.b/c.d/pic", "a.b/c.d/pic.bid", "a.b/c.d/pic.bmp", "a.b/c.d/pic.bmp", "a.b/c.d/pic.bid"},
        {"../pic", "../pic.bid", "../pic.bmp", "../pic.bmp", "../pic.bid"},
        // Nothing after the last slash, so no dot: completion appends.
        {"dir.x/", "dir.x/.bid", "dir.x/.bmp", "dir.x/.bmp", "dir.x/.bid"},
#if defined(_WIN32)
        {"d.v\\pic", "d.v\\pic.bid", "d.v\\pic.bmp", "d.v\\pic.bmp", "d.v\\pic.bid"},
        {"c:pic", "c:pic.bid", "c:pic.bmp", "c:pic.bmp", "c:pic.bid"},
#else
        // A backslash is an ordinary character here.
        {"d.v\\pic", "d.v\\pic", "d.bmp", "d.v\\pic", "d.bid"},
#endif
    };
    for (const Case& c : cases) {
        for (const dots::ToolProfile* p : {&dots::kDotsoutProfile, &dots::kDotsinProfile}) {
            const bool out = p == &dots::kDotsoutProfile;
            SCOPED_TRACE(testing::Message()
                         << (out ? "dotsout " : "dotsin ") << '"' << c.argument << '"');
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

TEST(FileNames, ArgumentsOfTheLongestLengthFitAndLongerOnesAreRefused) {
    constexpr std::size_t kLongest = dots::kLongestArgument;
    struct Case {
        std::string argument;
        std::string input;   // after completion
        std::string output;  // after derivation
    };
    const std::string all(kLongest, 'a');
    const std::string one_less(kLongest - 1, 'a');
    const std::string folder = "d.v/";
    const std::string in_folder(kLongest - folder.size(), 'a');
    const Case cases[] = {
        // Completion fills the buffer to its last byte.
        {all, all + ".bid", all + ".bmp"},
        {folder + in_folder, folder + in_folder + ".bid", folder + in_folder + ".bmp"},
        {one_less + ".", one_less + ".", one_less + ".bmp"},
        {"." + one_less, "." + one_less, ".bmp"},
        {std::string(100, 'd') + "." + std::string(kLongest - 101, 'e'),
         std::string(100, 'd') + "." + std::string(kLongest - 101, 'e'),
         std::string(100, 'd') + ".bmp"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.argument.size(), kLongest);
        SCOPED_TRACE(c.argument.substr(0, 8) + "... " + c.argument.substr(kLongest - 8));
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
         {std::string(kLongest + 1, 'a'), all + ".", std::string(kLongest + 200, 'b')}) {
        GuardedName g;
        fill_guard(g);
        EXPECT_FALSE(dots::load_argument(g.name, too_long.c_str())) << too_long.size();
        EXPECT_TRUE(guard_intact(g));
    }
}

TEST(FileNames, OperationsRefuseWhatDoesNotFitAndLeaveTheName) {
    constexpr std::size_t kLongest = dots::kLongestArgument;
    // Longer than an argument can be and without a dot: no room for an
    // extension and its zero.
    GuardedName g;
    for (const std::size_t length : {kLongest + 1, kLongest + 4}) {
        fill_guard(g);
        std::fill_n(g.name.begin(), length, 'n');
        g.name[length] = '\0';
        const dots::NameBuffer before = g.name;
        EXPECT_FALSE(dots::complete_input_name(g.name, ".bid")) << length;
        EXPECT_EQ(g.name, before) << length;
        EXPECT_TRUE(guard_intact(g)) << length;
    }

    // A first dot at offset kLongest + 1 leaves 4 bytes: one too few for
    // ".bmp" and its zero.
    g.name[kLongest + 1] = '.';
    const dots::NameBuffer dotted = g.name;
    EXPECT_TRUE(dots::complete_input_name(g.name, ".bid"));
    EXPECT_EQ(g.name, dotted);
    EXPECT_FALSE(dots::derive_output_name(g.name, ".bmp"));
    EXPECT_EQ(g.name, dotted);

    // A first dot at offset kLongest: the zero lands on the last byte.
    fill_guard(g);
    std::fill_n(g.name.begin(), kLongest, 'n');
    g.name[kLongest] = '.';
    g.name[kLongest + 1] = '\0';
    ASSERT_TRUE(dots::derive_output_name(g.name, ".bmp"));
    EXPECT_EQ(std::string(g.name.data()), std::string(kLongest, 'n') + ".bmp");
    EXPECT_EQ(g.name.back(), '\0');
    EXPECT_TRUE(guard_intact(g));

    // No terminating zero within the buffer.
    g.name.fill('.');
    const dots::NameBuffer unterminated = g.name;
    EXPECT_FALSE(dots::complete_input_name(g.name, ".bid"));
    EXPECT_FALSE(dots::derive_output_name(g.name, ".bmp"));
    EXPECT_EQ(g.name, unterminated);
    EXPECT_TRUE(guard_intact(g));
}

}  // namespace
