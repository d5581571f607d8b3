// The converter frame, the two tool profiles and the stream layer, called
// directly on real files in scratch folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "bid_format.h"
#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "file_stream.h"
#include "mono_bmp.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using dots::Failure;
using dots::Refusal;
using dots_test::Bytes;
using dots_test::Field;
using dots_test::ScratchFolder;

// The streams hold 128 KiB each: keep them off the stack.
std::unique_ptr<dots::InputStream> open_in(const std::string& name) {
    // The check is an EXPECT because gtest's ASSERT macros return from a void function and this
    // one returns a stream. When opening fails the failure is recorded with the file's name and
    // the test still gets a non-null stream to go on with.
    auto in = std::make_unique<dots::InputStream>();
    EXPECT_TRUE(dots::open_input(*in, name.c_str())) << name;
    return in;
}

// An output opened for `input`: open_output() needs the input it must never
// reach.
std::unique_ptr<dots::OutputStream> open_out(const std::string& name,
                                             const dots::InputStream& input) {
    // Readiness is reported without ending the test, for the same reason as in open_in(). A caller
    // must finish the stream with commit_output() before it looks for the bytes under the output
    // name; abandon_output() drops them.
    auto out = std::make_unique<dots::OutputStream>();
    EXPECT_EQ(dots::open_output(*out, name.c_str(), input), dots::OutputOpen::ready) << name;
    return out;
}

// The first operand is taken by value and extended, so shared fixtures such as a header constant
// stay as they were and the caller gets one new byte string.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A BMP header as dotsout writes it, with the fields that size the rows
// replaced; bfSize is not examined and stays that of 64 by 48.
Bytes bmp_header(std::int32_t width, std::int32_t height, std::uint32_t image_size,
                 std::uint32_t pixel_offset = 62) {
    // The signed sizes go through uint32_t, which keeps their two's complement bits: a height of
    // -3 is stored as 0xFFFFFFFD. That lets the tests build headers with negative sizes with the
    // same helper as ordinary ones.
    return dots_test::with_fields(dots_test::kBmpHeader64x48,
                                  {{dots::kBmpWidthOffset, 4, static_cast<std::uint32_t>(width)},
                                   {dots::kBmpHeightOffset, 4, static_cast<std::uint32_t>(height)},
                                   {dots::kBmpImageSizeOffset, 4, image_size},
                                   {dots::kBmpPixelOffsetOffset, 4, pixel_offset}});
}

// ---------------------------------------------------------------- convert()

// What convert() gave back, its name copied before the next run.
struct Result {
    // The defaults describe a successful run, which reports no failure, no refusal and an empty
    // name.
    Failure failure = Failure::none;
    Refusal refusal = Refusal::none;
    std::string name;
};

// Runs convert() as a main function would, with a program name in front, so one argument gives a
// count of 2. The vector has no closing null pointer after the last argument, so the count alone
// tells where the arguments end.
Result convert_args(const dots::ToolProfile& profile, const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tool"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    const dots::Outcome o = dots::convert(static_cast<int>(argv.size()), argv.data(), profile);
    // A null name is turned into an empty string first, because building a std::string from a null
    // pointer is undefined behaviour.
    return Result{o.failure, o.refusal, o.name != nullptr ? o.name : ""};
}

// Gives the text that goes with a failed expectation. The failure shows as its number and the
// refusal by its name, so one message tells which check ended the run and which file it blamed.
std::string describe(const Result& r) {
    return "failure " + std::to_string(static_cast<int>(r.failure)) + ", refusal " +
           dots::refusal_name(r.refusal) + ", name " + r.name;
}

// The two trees allow a test to tell not just that the output is right but that the run left
// nothing else behind. The output stays empty both when the name is missing and when its entry has
// no content.
struct Conversion {
    Result result;
    ScratchFolder::Tree before, after;  // the folder around the run
    std::optional<Bytes> output;        // pic + the output extension, if it exists
};

// One run on the file pic + the input extension holding `input`.
Conversion convert_file(const dots::ToolProfile& profile, const Bytes& input) {
    // The argument passed is "pic" without a dot, so each run also goes through the completion of
    // the input name. With dotsout the file put here is pic.bid and the output looked up
    // afterwards is pic.bmp. The first snapshot is taken after the input is written, so the input
    // does not count as a change.
    ScratchFolder s;
    s.put(std::string("pic") + profile.default_input_extension, input);
    Conversion c;
    c.before = s.tree();
    c.result = convert_args(profile, {s.name("pic")});
    c.after = s.tree();
    const auto out = c.after.find(std::string("pic") + profile.output_extension);
    if (out != c.after.end()) {
        c.output = out->second;
    }
    return c;
}

// The output of a run that must succeed.
Bytes converted(const dots::ToolProfile& profile, const Bytes& input) {
    // A failed run is reported here and yields an empty byte string, so the caller's comparison
    // with a non-empty expected output fails as well. The count of entries must grow by exactly
    // one, which would also show a temporary file left beside the output.
    const Conversion c = convert_file(profile, input);
    EXPECT_EQ(c.result.failure, Failure::none) << describe(c.result);
    EXPECT_EQ(c.after.size(), c.before.size() + 1) << "the output and nothing else is new";
    EXPECT_TRUE(c.output.has_value()) << "no output";
    return c.output.value_or(Bytes{});
}

// One row of the outcome table. The setup is a plain function pointer, so it takes only lambdas
// that capture nothing, and they have to build their files themselves. A null written name means
// that the folder must be the same after the run as before it.
struct OutcomeCase {
    const char* what;
    const dots::ToolProfile* profile;
    void (*setup)(const ScratchFolder&);
    std::vector<std::string> args;  // relative to the scratch folder
    Failure failure;
    Refusal refusal;
    const char* named;              // relative to the scratch folder; "" for none
    const char* written = nullptr;  // the output of a successful run
    Bytes output = {};
};

const dots_test::Picture& picture_64x48() {
    // Built once and kept, so that the input written by a setup function and the output expected
    // by the table come from the same pixels.
    static const dots_test::Picture p = dots_test::random_picture(64, 48, 11);
    return p;
}

// 100 by 3: 13 bytes a row, three bytes of BMP padding.
const dots_test::Picture& picture_100x3() {
    static const dots_test::Picture p = dots_test::random_picture(100, 3, 23);
    return p;
}

// The pixel rows and the header come from the same picture, which makes this both an input for
// dotsin and the expected output of dotsout.
Bytes bmp_of(const dots_test::Picture& p) {
    return dots_test::bmp_file(dots_test::as_written(p), p);
}

TEST(Convert, EndsWithTheOutcomeOfEachWayARunCanGo) {
    using dots::kDotsinProfile, dots::kDotsoutProfile;
    // The expected files are built by test helpers, so their headers are first held against the
    // header constants. The sizes follow from the strides: 62 + 8 * 48 = 446 bytes for the 64 by
    // 48 picture and 62 + 16 * 3 = 110 for the 100 by 3 one.
    const Bytes bid_64x48 = dots_test::bid_file(picture_64x48());
    const Bytes bmp_64x48 = bmp_of(picture_64x48());
    ASSERT_BYTES(Bytes(bmp_64x48.begin(), bmp_64x48.begin() + 62), dots_test::kBmpHeader64x48);
    ASSERT_EQ(bmp_64x48.size(), 446u);
    const Bytes bmp_100x3 = bmp_of(picture_100x3());
    ASSERT_BYTES(Bytes(bmp_100x3.begin(), bmp_100x3.begin() + 62), dots_test::bmp_header_100x3());
    ASSERT_EQ(bmp_100x3.size(), 110u);

    // It captures nothing and so converts to the function pointer in OutcomeCase. That is why it
    // builds the file again and does not use the local bid_64x48.
    static const auto valid_bid = [](const ScratchFolder& s) {
        s.put("pic.bid", dots_test::bid_file(picture_64x48()));
    };
    static const auto valid_bmp = [](const ScratchFolder& s) {
        s.put("pic.bmp", bmp_of(picture_64x48()));
    };
    // The failing rows follow the order of a run: the argument count, opening the input, the
    // header check and then creating the output. The named file changes with the stage, the input
    // up to the header check and the output after it. Successful rows name no file.
    const OutcomeCase cases[] = {
        {"no argument", &kDotsoutProfile, valid_bid, {}, Failure::usage, Refusal::none, ""},
        {"two arguments",
         &kDotsinProfile,
         valid_bmp,
         {"pic", "pic"},
         Failure::usage,
         Refusal::none,
         ""},
        {"missing input, completed name",
         &kDotsoutProfile,
         [](const ScratchFolder&) {},
         {"pic"},
         Failure::not_found,
         Refusal::none,
         "pic.bid"},
        {"missing input with a dot",
         &kDotsinProfile,
         [](const ScratchFolder&) {},
         {"pic.x"},
         Failure::not_found,
         Refusal::none,
         "pic.x"},
        {"input is a folder",
         &kDotsinProfile,
         [](const ScratchFolder& s) { s.make_dir("pic.bmp"); },
         {"pic"},
         Failure::not_found,
         Refusal::none,
         "pic.bmp"},
        {"not a BID file",
         &kDotsoutProfile,
         [](const ScratchFolder& s) { s.put("pic.bid", bmp_of(picture_64x48())); },
         {"pic"},
         Failure::refused,
         Refusal::no_signature,
         "pic.bid"},
        {"negative width",
         &kDotsoutProfile,
         [](const ScratchFolder& s) { s.put("pic.bid", dots_test::bid_header(-8, 3)); },
         {"pic"},
         Failure::refused,
         Refusal::negative_size,
         "pic.bid"},
        {"no colours used",
         &kDotsinProfile,
         [](const ScratchFolder& s) {
             // One field of an otherwise valid file is changed, so the refusal can come from
             // nothing else. A count of 0 is a legal way in BMP files to say that the palette has
             // its full size, but this converter is expected to refuse it.
             Bytes file = bmp_of(picture_64x48());
             dots_test::put32(file, dots::kBmpColoursUsedOffset, 0);
             s.put("pic.bmp", file);
         },
         {"pic"},
         Failure::refused,
         Refusal::wrong_colours,
         "pic.bmp"},
        {"empty BMP file",
         &kDotsinProfile,
         [](const ScratchFolder& s) { s.put("pic.bmp", {}); },
         {"pic"},
         Failure::refused,
         Refusal::wrong_type,
         "pic.bmp"},
        {"output name is a folder",
         &kDotsoutProfile,
         [](const ScratchFolder& s) {
             // The input is valid here, so the run gets past the header check and fails at the
             // output. The name reported must therefore be pic.bmp, although the argument
             // completes to pic.bid.
             s.put("pic.bid", dots_test::bid_file(picture_64x48()));
             s.make_dir("pic.bmp");
         },
         {"pic"},
         Failure::cannot_create,
         Refusal::none,
         "pic.bmp"},
        {"output is the input",
         &kDotsoutProfile,
         [](const ScratchFolder& s) { s.put("x.bmp", dots_test::bid_file(picture_64x48())); },
         {"x.bmp"},
         Failure::cannot_create,
         Refusal::none,
         "x.bmp"},
        {"dotsout 64 by 48",
         &kDotsoutProfile,
         valid_bid,
         {"pic"},
         Failure::none,
         Refusal::none,
         "",
         "pic.bmp",
         bmp_64x48},
        {"dotsout 100 by 3",
         &kDotsoutProfile,
         [](const ScratchFolder& s) { s.put("pic.bid", dots_test::bid_file(picture_100x3())); },
         {"pic"},
         Failure::none,
         Refusal::none,
         "",
         "pic.bmp",
         bmp_100x3},
        {"dotsin 64 by 48",
         &kDotsinProfile,
         valid_bmp,
         {"pic"},
         Failure::none,
         Refusal::none,
         "",
         "pic.bid",
         bid_64x48},
        {"dotsin 100 by 3",
         &kDotsinProfile,
         [](const ScratchFolder& s) { s.put("pic.bmp", bmp_of(picture_100x3())); },
         {"pic"},
         Failure::none,
         Refusal::none,
         "",
         "pic.bid",
         dots_test::bid_file(picture_100x3())},
        {"dot in a folder",
         &kDotsoutProfile,
         [](const ScratchFolder& s) {
             // The dot in the folder's name must not count. If it did, the argument would get no
             // extension on input, and the output name would be cut at "pics" instead of after
             // "pic".
             s.put("pics.old/pic.bid", dots_test::bid_file(picture_64x48()));
         },
         {"pics.old/pic"},
         Failure::none,
         Refusal::none,
         "",
         "pics.old/pic.bmp",
         bmp_64x48},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder s;
        c.setup(s);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            args.push_back(s.name(a));
        }
        // Taken after the setup and before the run, so files and folders made by the setup belong
        // to the expected state.
        const ScratchFolder::Tree before = s.tree();
        const Result r = convert_args(*c.profile, args);
        EXPECT_EQ(r.failure, c.failure) << describe(r);
        EXPECT_EQ(r.refusal, c.refusal) << describe(r);
        // The table holds names relative to the scratch folder while convert() is given full
        // paths, so the expected name is put under that folder too. An empty entry stands for no
        // name and must not turn into the folder's own path.
        EXPECT_EQ(r.name, *c.named != '\0' ? s.name(c.named) : std::string());
        // The expected folder is the old one plus the output, if there is one. For a failing run
        // it is the old one unchanged, which covers both a damaged input and a stray output.
        ScratchFolder::Tree want = before;
        if (c.written != nullptr) {
            want[c.written] = c.output;
        }
        const ScratchFolder::Tree after = s.tree();
        // Equal counts together with each expected path being found below mean that the two trees
        // hold the same names. The loop alone would miss an extra file.
        EXPECT_EQ(after.size(), want.size());
        for (const auto& [path, content] : want) {
            const auto found = after.find(path);
            ASSERT_NE(found, after.end()) << path << " is missing";
            // An entry may have no content, as a folder has none, so presence of content is
            // compared before the bytes. Without this step the dereference below could be done on
            // an empty optional.
            ASSERT_EQ(found->second.has_value(), content.has_value()) << path;
            if (content) {
                EXPECT_BYTES(*found->second, *content) << path;
            }
        }
    }
}

TEST(Convert, TooLongAnArgumentIsNotFoundUnderTheArgumentItself) {
    for (const dots::ToolProfile* profile : {&dots::kDotsoutProfile, &dots::kDotsinProfile}) {
        // One character more than the limit cannot be loaded into the name buffer, so no extension
        // is added and the message has to show the argument as it was typed. The dotless name
        // would otherwise have been completed.
        const std::string too_long(dots::kLongestArgument + 1, 'a');
        const Result r = convert_args(*profile, {too_long});
        EXPECT_EQ(r.failure, Failure::not_found) << describe(r);
        EXPECT_EQ(r.name, too_long);
    }
}

// ---------------------------------------------------------------- names

struct GuardedName {
    // The name buffer is followed directly by marker bytes, so a write of up to 32 bytes past its
    // end changes a marker and shows up as a failed check.
    dots::NameBuffer name;
    std::array<char, 32> guard;
};
// Padding between the two members would swallow a short overrun unseen, so the layout is checked
// at compile time.
static_assert(offsetof(GuardedName, guard) == dots::kNameBufferSize);

void fill_guard(GuardedName& g) {
    // The filler holds no zero, so a name that was not terminated by the operation under test
    // would show trailing '#' characters. The guard has another character, which tells a run-over
    // of the name's filler from an untouched guard.
    g.name.fill('#');
    g.guard.fill('@');
}

bool guard_intact(const GuardedName& g) {
    return std::all_of(g.guard.begin(), g.guard.end(), [](char c) { return c == '@'; });
}

// The name rules look at the last part of a path only: completion when it
// holds no dot, the output name from its first dot.
TEST(FileNames, CompleteAtNoDotAndDeriveFromTheFirstDotOfTheLastPart) {
    // One argument gives four names: each tool completes it with its own extension and then
    // derives the output from the completed name. The two steps share one buffer, so the order in
    // the loop below is part of what is tested.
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
            // Loading, completion and derivation work on the same buffer in this order. For
            // "pic.x.y" completion changes nothing because there is a dot, and derivation cuts at
            // the first one and gives "pic.bmp". For an empty argument completion gives ".bid",
            // whose first dot is at offset 0, so derivation gives ".bmp".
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
    // All the arguments below are built to be exactly kLongest characters, whatever that constant
    // is. With the folder "d.v/" in front, four characters fewer are left for the last part. In
    // the last row 100 + 1 + (kLongest - 101) adds up to the limit, and the derived name shrinks
    // to 104 characters.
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
        // Guards the table itself: a row of another length would no longer test the limit. It also
        // makes the two substr() calls in the trace below valid.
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
    // The limit holds for the argument as given. The one that ends in a dot is refused as well,
    // although completion would have nothing to add to it.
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
    // The buffer has kLongest + 5 bytes, enough for the longest argument, four characters of
    // extension and the zero. With kLongest + 1 characters the completed name would need one byte
    // more than that. With kLongest + 4 the present zero already sits on the last byte.
    for (const std::size_t length : {kLongest + 1, kLongest + 4}) {
        fill_guard(g);
        std::fill_n(g.name.begin(), length, 'n');
        g.name[length] = '\0';
        // The whole buffer is copied and compared, not just the text up to the zero, so an
        // extension written in part and then given up would be noticed.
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

// ---------------------------------------------------------------- geometry

TEST(DotsoutGeometry, BidRowsInAndPaddedBmpRowsOut) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t row_length, stride;
    };
    // A row takes the width divided by 8, rounded up, and a BMP row that length rounded up to a
    // multiple of 4: 33 pixels give 5 bytes and then 8, 9999 give 1250 and then 1252. A width of 0
    // gives empty rows but keeps the row count, and a height of 0 keeps the row lengths.
    const Case cases[] = {{0, 5, 0, 0},      {1, 1, 1, 4},
                          {8, 2, 1, 4},      {13, 3, 2, 4},
                          {33, 7, 5, 8},     {100, 3, 13, 16},
                          {640, 48, 80, 80}, {64, 48, 8, 8},
                          {13, 0, 2, 4},     {9999, 9999, 1250, 1252}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes header = dots_test::bid_header(c.width, c.height);
        dots::HeaderFacts f;
        ASSERT_EQ(dots::check_input_header(header, dots::kDotsoutProfile, f), Refusal::none);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        // BID rows have no padding and start right behind the header, so the stride read equals
        // the bytes inverted and the gap is 0. The padded output row is the longest of the three
        // lengths, so it sets the size of the buffer.
        EXPECT_EQ(f.geometry.source_stride, c.row_length);
        EXPECT_EQ(f.geometry.invert_length, c.row_length);
        EXPECT_EQ(f.geometry.output_length, c.stride);
        EXPECT_EQ(f.geometry.buffer_size, c.stride);
        EXPECT_EQ(f.geometry.row_count, c.height);
        EXPECT_EQ(f.geometry.rows_gap, 0u);
    }
}

TEST(DotsoutGeometry, RefusesNegativeNumbersAndAMissingSignature) {
    Bytes unsigned_header = dots_test::bid_header(64, 48);
    // One letter of the signature in lower case is enough to have the header refused, so the
    // comparison is by exact bytes.
    unsigned_header[10] = 'b';
    Bytes negative_unsigned = dots_test::bid_header(-1, 48);
    negative_unsigned[10] = 'b';
    struct Case {
        const char* what;
        Bytes header;
        Refusal refusal;
    };
    // Several negative widths are tried because rounding can hide the sign: in C++ (-8 + 7) / 8 is
    // 0, and so is (-31 + 31) / 8. Such a picture would look like one with empty rows unless the
    // sign is checked by itself.
    const Case cases[] = {
        {"-1 by 48", dots_test::bid_header(-1, 48), Refusal::negative_size},
        {"64 by -1", dots_test::bid_header(64, -1), Refusal::negative_size},
        {"-8 by 1", dots_test::bid_header(-8, 1), Refusal::negative_size},
        {"-999 by -999", dots_test::bid_header(-999, -999), Refusal::negative_size},
        {"-31 by 5", dots_test::bid_header(-31, 5), Refusal::negative_size},
        {"signature in lower case", unsigned_header, Refusal::no_signature},
        // The signature is checked first.
        {"negative and no signature", negative_unsigned, Refusal::no_signature},
        // A BMP file is not a BID file.
        {"BMP header", dots_test::kBmpHeader64x48, Refusal::no_signature},
    };
    for (const Case& c : cases) {
        dots::HeaderFacts f;
        // The check gets the 32 bytes of a BID header and no more, even in the row where the
        // header comes from a BMP file and has 62 bytes.
        const Refusal got = dots::check_bid_input(std::span(c.header.data(), 32), f);
        EXPECT_EQ(got, c.refusal) << c.what << ": " << dots::refusal_name(got);
    }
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
    // The stride is the image size divided by the height, rounded down: 50 / 3 gives 16 and 51 / 3
    // gives 17, which is taken although it is no multiple of 4. A quotient shorter than the row,
    // such as 38 / 3 = 12 against 13 bytes, is dropped for the padded length 16, and so is an
    // image size of 0. A height of 0 also uses the padded length and avoids the division.
    const Case cases[] = {
        {"64 by 48", 64, 48, 384, 62, 8, 8, 0},
        {"100 by 3", 100, 3, 48, 62, 16, 13, 0},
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
        {"largest stride", 9999, 1, dots::kLongestSourceStride, 62, 32767, 1250, 0},
        {"gap before the pixels", 64, 48, 384, 130, 8, 8, 68},
        {"one byte of gap", 64, 48, 384, 63, 8, 8, 1},
        {"offset inside the header", 64, 48, 384, 14, 8, 8, 0},
        {"offset 0", 64, 48, 384, 0, 8, 8, 0},
        {"last row ends at the largest offset", 64, 48, 384, kMax - 384, 8, 8, kMax - 384 - 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes h = bmp_header(c.width, c.height, c.image_size, c.pixel_offset);
        dots::HeaderFacts f;
        const Refusal got = dots::check_input_header(h, dots::kDotsinProfile, f);
        ASSERT_EQ(got, Refusal::none) << dots::refusal_name(got);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        // The bytes inverted and written are those of the unpadded BID row, while the stride also
        // covers the padding that is read past. The stride is at least as long as the row, so it
        // sets the buffer size.
        EXPECT_EQ(f.geometry.source_stride, c.stride);
        EXPECT_EQ(f.geometry.invert_length, c.row_length);
        EXPECT_EQ(f.geometry.output_length, c.row_length);
        EXPECT_EQ(f.geometry.buffer_size, c.stride);
        EXPECT_EQ(f.geometry.row_count, c.height);
        // The gap is counted from the end of the 62-byte header, so an offset of 130 gives 68. An
        // offset below 62 gives 0 and must not wrap round as an unsigned difference would.
        EXPECT_EQ(f.geometry.rows_gap, c.gap);
    }
}

TEST(DotsinGeometry, RefusesWhatABidHeaderCannotHoldOrAFileOffsetCannotReach) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* what;
        std::int32_t width, height;
        std::uint32_t image_size, pixel_offset;
        Refusal refusal;
        std::vector<Field> fields = {};  // written over the header last
    };
    // The limits are met from the far side here: 9999 is the largest width and height that pass,
    // and the rows must end no later than the largest signed 32-bit offset. With 384 bytes of
    // rows, an offset of kMax - 383 ends at kMax + 1 and is refused. The quotient 131072 / 2 =
    // 65536 would become 0 in a 16-bit stride, so it has to be judged before it is narrowed.
    const Case cases[] = {
        {"negative width", -1, 3, 48, 62, Refusal::width_range},
        {"width 10000", 10000, 3, 3756, 62, Refusal::width_range},
        {"negative height (top-down)", 100, -3, 48, 62, Refusal::height_range},
        {"most negative height", 100, kMin, 48, 62, Refusal::height_range},
        {"height 10000", 8, 10000, 40000, 62, Refusal::height_range},
        {"quotient one beyond the longest stride", 1, 1, dots::kLongestSourceStride + 1, 62,
         Refusal::stride_too_long},
        {"quotient 65536, 0 in 16 bits", 8, 2, 131072, 62, Refusal::stride_too_long},
        {"quotient beyond 16 bits", 8, 3, 0xFFFFFFFF, 62, Refusal::stride_too_long},
        {"last row ends one past the largest offset", 64, 48, 384, kMax - 383,
         Refusal::rows_beyond_offsets},
        {"offset at 2^31", 64, 48, 384, kMax + 1, Refusal::rows_beyond_offsets},
        {"largest offset", 64, 48, 384, 0xFFFFFFFF, Refusal::rows_beyond_offsets},
        {"largest offset, height 0", 64, 0, 0, 0xFFFFFFFF, Refusal::rows_beyond_offsets},
        // The first failing check gives the reason: the format's fields,
        // then width, height, stride and the end of the rows.
        {"colours and width",
         10000,
         3,
         48,
         62,
         Refusal::wrong_colours,
         {{dots::kBmpColoursUsedOffset, 4, 0}}},
        {"width and height", 10000, -3, 48, 62, Refusal::width_range},
        {"height and stride", 8, 10000, 0xFFFFFFFF, 62, Refusal::height_range},
        {"stride and offset", 8, 3, 0xFFFFFFFF, 0xFFFFFFFF, Refusal::stride_too_long},
    };
    for (const Case& c : cases) {
        // The extra fields are written after the sizes, so a row can break a format field and a
        // size at once and show which of the two is reported.
        const Bytes h = dots_test::with_fields(
            bmp_header(c.width, c.height, c.image_size, c.pixel_offset), c.fields);
        dots::HeaderFacts f;
        const Refusal got = dots::check_bmp_input(h, f);
        EXPECT_EQ(got, c.refusal) << c.what << ": " << dots::refusal_name(got);
    }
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
    const Bytes out =
        converted(dots::kDotsoutProfile, concat(dots_test::bid_header(13, 3), kBidRows13x3));
    // BMP rows run from the bottom up, so the last BID row comes first. The three bits beyond the
    // width are inverted with the rest of their byte and not masked: 0x01 at the end of row 0
    // becomes 0xFE. The two padding bytes are zeros and are not inverted.
    const Bytes rows = {
        0xFF, 0x00, 0x00, 0x00,  // row 2
        0xC3, 0xA5, 0x00, 0x00,  // row 1
        0x7F, 0xFE, 0x00, 0x00,  // row 0
    };
    // The numbers follow from three rows of 4 bytes: 12 bytes of image and, with the 62 bytes of
    // header, a file size of 74. The remaining fields are the same as for the 64 by 48 picture.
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
// The top row stands last in the BMP, so its bytes 0x01 0x80 come first, inverted to 0xFE 0x7F.
// The second and fourth pairs of each 4-byte group pattern are padding and leave no trace: 0x12
// 0x34 gives 0xED 0xCB, and 0xAB 0xCD is gone.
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
        // The image size of 12 over the height of 3 gives the stride of 4 that the row data has.
        // An offset of 54 lies inside the 62-byte header, and the rows are still taken from
        // directly behind it.
        Bytes file = bmp_header(13, 3, 12, c.pixel_offset);
        if (c.pixel_offset > 62) {
            // The offset is made of the 14-byte file header, the information header and 8 bytes of
            // palette, so 130 - 22 leaves 108. The gap is filled with 0x77, which would show in
            // the output if it were taken for pixels.
            dots_test::put32(file, dots::kBmpInfoSizeOffset, c.pixel_offset - 22);
            file.resize(c.pixel_offset, 0x77);
        }
        if (c.white_first) {
            // The palette is turned round, white in the first entry and black in the second. The
            // expected output stays the same, since the rows are inverted whatever the palette
            // says.
            dots_test::put32(file, dots::kBmpPaletteOffset, 0x00FFFFFF);
            dots_test::put32(file, dots::kBmpPaletteOffset + 4, 0);
        }
        const Bytes out = converted(dots::kDotsinProfile, concat(file, kBmpRows13x3));
        EXPECT_BYTES(out, concat(dots_test::bid_header(13, 3), kBidFrom13x3));
    }
}

TEST(Transfer, NoRowsWritesOnlyTheOutputHeader) {
    // These bytes stand where rows would begin. They are not zero or white, so a run that took
    // them for pixels would give a longer or different output.
    const Bytes trailing = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    for (const auto& [width, height] : {std::pair{13, 0}, std::pair{0, 5}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        // A height of 0 gives no rows, and a width of 0 gives five rows of no bytes. Both must end
        // in a bare header, and that header still carries the width and height.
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
        // The filler between header and rows differs from the rows' random bytes in origin, and
        // the padding of the rows is random too, so neither can pass unseen into the output. With
        // an offset of 62 the resize changes nothing.
        Bytes file = bmp_header(width, height, image_size, pixel_offset);
        file.resize(std::max<std::size_t>(62, pixel_offset), 0x5A);
        return concat(file, dots_test::random_bytes(image_size, 11));
    };
    const auto from_bmp = [](std::int32_t width, std::int32_t height,
                             std::uint32_t pixel_offset) -> Model {
        const std::uint32_t stride = dots_test::bmp_stride(width);
        const std::size_t rows_at = std::max<std::size_t>(62, pixel_offset);
        // The sizes are captured by value because the returned function is called after from_bmp()
        // has returned. The start of the rows is held to at least 62, in line with the rule for
        // offsets inside the header.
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
    // The large cuts are written in rows, 1250 bytes for BID and 1252 for BMP. A cut at 32 + 1250
    // * 77 + 611 keeps 77 whole rows and 611 bytes of the next. BID files lose their bottom rows
    // this way, while BMP files, stored bottom-up, lose the top ones.
    const std::size_t big_row = dots_test::bid_row_length(9999);
    const std::size_t big_stride = dots_test::bmp_stride(9999);
    // Where the range is short, each length in it is tried: 31 to 42 bytes covers a BID file of 32
    // + 5 * 2 bytes, and 54 to 82 a BMP file of 62 + 5 * 4. At 31 bytes the header itself lacks a
    // byte and is still taken.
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
        // A cut beyond the end of the file would form an iterator outside the vector, so a wrong
        // range in the table stops the test here.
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
        // A refusal comes before the output is created, so neither an output nor a temporary file
        // may be in the folder.
        EXPECT_EQ(conv.after, conv.before);
    }
}

// Header checks whose row lengths differ: the longest is read (8 bytes a
// row), or written (8 bytes a row, of which 2 are read and inverted).
Refusal long_source_rows(std::span<const std::uint8_t>, dots::HeaderFacts& facts) {
    // The values are source stride, invert length, output length, row count and rows gap. The
    // buffer size is not given, which leaves it to the frame to find the longest of the three
    // lengths, here the 8 bytes read.
    facts.geometry = {8, 2, 2, 3, 0};
    return Refusal::none;
}

Refusal long_output_rows(std::span<const std::uint8_t>, dots::HeaderFacts& facts) {
    // Here the longest length is the 8 bytes written. Bytes 2 to 7 of each row are neither read
    // nor inverted, so they show what the buffer held from the start.
    facts.geometry = {2, 2, 8, 3, 0};
    return Refusal::none;
}

bool write_nothing(dots::OutputStream&, const dots::HeaderFacts&) {
    // Reports success without writing, so the output is made of rows alone and the expected bytes
    // need no header.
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
    // With no row data in the file, the first case writes 3 rows of 2 inverted zero bytes, 6 times
    // 0xFF. In the second each row of 8 has two bytes of 0xFF followed by six zeros from the
    // zero-filled buffer.
    const Case cases[] = {
        {"source stride", long_source_rows, Bytes(6, 0xFF)},
        {"output length", long_output_rows,
         Bytes{0xFF, 0xFF, 0, 0, 0,    0,    0, 0, 0xFF, 0xFF, 0, 0,
               0,    0,    0, 0, 0xFF, 0xFF, 0, 0, 0,    0,    0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 32 matches the length of the BID header passed in below, so the rows start exactly
        // at the end of the file.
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
    // In the first three rows one length of 8 stands against a buffer of 4, so each length has to
    // be checked by itself. The fourth falls one byte short for all three at once.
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
        // The refusal is told by the return value and must come before anything is read or
        // written. The failed flags stay clear because neither file had an error, and the commit
        // then leaves an empty output.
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
    // The index is signed and counts down past 0, so a row count of 0 or less gives no output. The
    // last row in the file comes out first.
    for (std::int64_t r = g.row_count - 1; r >= 0; --r) {
        const std::int64_t at = g.rows_gap + r * g.source_stride;
        for (std::size_t i = 0; i < g.source_stride; ++i) {
            const auto from = static_cast<std::size_t>(at) + i;
            buffer[i] = from < file.size() ? file[from] : missing;
        }
        // The buffer is kept from row to row, so bytes beyond the stride that are inverted change
        // back and forth. With a stride of 4 and an invert length of 8, bytes 4 to 7 come out
        // inverted in the first row written, as given in the second, and so on.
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
    // The lengths differ in both directions, because a row that can be written straight from the
    // input needs its output length within the stride. Where more is written or inverted than is
    // read, the rest has to come from the buffer. The gaps are counted from the start of the file
    // here, as no header has been read.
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
        // The lengths take a whole file, one that lacks a single byte of the last row, one cut
        // somewhere in the middle, one that ends where the rows begin and an empty one in which
        // even the gap is missing.
        for (const std::size_t length :
             {whole, whole - 1, whole / 2 + 7, std::size_t{g.rows_gap}, std::size_t{0}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", file of " << length << " bytes");
            const Bytes file = dots_test::random_bytes(length, length + 11);
            s.put("in", file);
            auto in = open_in(s.name("in"));
            auto out = open_out(s.name("out"), *in);
            // The transfer may change the buffer it is given, so it gets a copy and the model
            // starts from the same original bytes.
            Bytes given = buffer;
            // The missing byte 0xA5 differs from its inverse 0x5A and from 0x00 and 0xFF, so a
            // wrong filler or a skipped inversion shows in the output.
            ASSERT_TRUE(dots::transfer_rows_reversed(*in, *out, std::span(given), g, 0xA5));
            ASSERT_TRUE(dots::commit_output(*out));
            dots::close_input(*in);
            EXPECT_BYTES(s.get("out"), model_transfer(file, g, buffer, 0xA5));
        }
    }
}

// ---------------------------------------------------------------- input stream

constexpr std::size_t kLargeFileSize = 3 * dots::kInputWindowSize + 12345;

// What a read at `position` of `count` bytes must give.
Bytes model_read(const Bytes& file, std::int64_t position, std::size_t count) {
    // A position at or beyond the end gives no bytes and is no error. The test comes first because
    // the subtraction below is unsigned and would wrap for a larger position.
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
            // After the read the position stands behind the bytes actually read, so the way to the
            // row before is those bytes plus one stride: with a stride of 1252 and a short read of
            // 100 bytes it is 1352 back. From the row at 0 this leads before the start of the
            // file, and the seek must be refused.
            const std::int64_t back = -static_cast<std::int64_t>(got + stride);
            EXPECT_EQ(dots::seek_relative(*in, back), at - static_cast<std::int64_t>(stride) >= 0);
            at -= static_cast<std::int64_t>(stride);
        }
        // Forwards again from the start.
        dots::close_input(*in);
        in = open_in(s.name("in"));
        // The stream is opened again because the last backward seek was refused and left it behind
        // the first row. This walk makes no seeks, so each read has to carry on where the one
        // before stopped.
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
    // The seed is fixed and the C++ standard defines the engine's sequence, while the library's
    // distributions may differ between implementations. Plain remainders keep the steps the same
    // everywhere, so the step number in a message can be found again.
    std::mt19937 engine(99);
    const auto gen = [&engine] { return static_cast<std::uint32_t>(engine()); };
    const auto size = static_cast<std::int64_t>(file.size());
    std::int64_t position = 0;
    // Must hold the largest read below, which is 65536 + 29999 = 95535 bytes.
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
            // A seek beyond the end succeeds, and reads there give nothing, but one to before the
            // start is refused. The model's position is left alone then, so the next read also
            // proves that a refused seek did not move the stream.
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
    // A count of 0 is also what the end of a file gives, so the failed flag is what tells a read
    // error from an input that is cut short. Without it the run would fill the missing bytes and
    // carry on.
    EXPECT_EQ(dots::read_bytes(*in, header.data(), header.size()), 0u);
    EXPECT_TRUE(in->failed);
    // It stays failed: nothing more is read.
    EXPECT_EQ(dots::read_bytes(*in, header.data(), header.size()), 0u);
    EXPECT_TRUE(in->failed);
    dots::close_input(*in);

    // Through the whole run: the input name in the message, no output.
    ScratchFolder s;
    // The link gives the unreadable file a name that the tool's completion arrives at from "pic".
    fs::create_symlink("/proc/self/mem", s.at("pic.bid"));
    const ScratchFolder::Tree before = s.tree();
    const Result r = convert_args(dots::kDotsoutProfile, {s.name("pic")});
    EXPECT_EQ(r.failure, Failure::cannot_read) << describe(r);
    EXPECT_EQ(r.name, s.name("pic.bid"));
    EXPECT_EQ(s.tree(), before);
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
    // The input is closed in the destructor's body, which runs before the members are destroyed,
    // so the file is no longer open when the scratch folder goes.
    ~OutputFolder() { dots::close_input(*input); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
};

// The entries of the folder that are neither `input` nor one of `names`.
std::vector<std::string> others(const ScratchFolder::Tree& tree, std::vector<std::string> names) {
    // The list is taken by value and extended by the input that OutputFolder puts there, so
    // callers name just their own files. What is left are temporary files or strays.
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
    // The sizes are chosen around the buffer's edge. The first three add up to exactly one buffer,
    // the next byte starts a new one, a full buffer then arrives at an offset of 1, and the block
    // of kOutputBufferSize + 5 cannot fit at all. Together they make three buffers and 13 bytes,
    // which leaves 764 for the last write.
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
            const ScratchFolder::Tree before = f.scratch.tree();
            auto out = open_out(f.scratch.name("out.bmp"), *f.input);
            dots::write_bytes(*out, data.data(), data.size());
            // Pushes the rest of the data out of the stream's buffer, as the checks below expect
            // the temporary file to hold all of it. The output name must still be unchanged after
            // this, since a flush is not a commit.
            ASSERT_TRUE(dots::flush_output(*out));

            const ScratchFolder::Tree open = f.scratch.tree();
            EXPECT_EQ(open.count("out.bmp"), existing ? 1u : 0u);
            if (existing) {
                EXPECT_EQ(open.at("out.bmp"), old);
            }
            const std::vector<std::string> temporary = others(open, {"out.bmp"});
            // Which of the two kinds is used depends on the file system, so the test follows what
            // the stream reports and checks the matching signs.
            if (out->temporary_unnamed) {
                EXPECT_TRUE(temporary.empty()) << temporary.size() << " new names";
#if !defined(_WIN32)
                struct stat st {};
                // A file without a name cannot be found through the folder, so it is examined
                // through the open descriptor. A link count of 0 shows that no name leads to it.
                ASSERT_EQ(::fstat(static_cast<int>(out->file), &st), 0);
                EXPECT_EQ(st.st_nlink, 0u) << "the temporary file has a name";
                EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
#endif
            } else {
                ASSERT_EQ(temporary.size(), 1u) << "one temporary file while the output is open";
#if !defined(_WIN32)
                EXPECT_EQ(temporary[0].front(), '.') << temporary[0] << " is not hidden";
#endif
                EXPECT_BYTES(open.at(temporary[0]).value_or(Bytes{}), data);
            }

            if (commit) {
                EXPECT_TRUE(dots::commit_output(*out));
                const ScratchFolder::Tree after = f.scratch.tree();
                // The temporary file must be gone under its own name, whether it was renamed or
                // got its name at the commit.
                EXPECT_TRUE(others(after, {"out.bmp"}).empty());
                ASSERT_EQ(after.count("out.bmp"), 1u);
                EXPECT_BYTES(after.at("out.bmp").value_or(Bytes{}), data);
            } else {
                dots::abandon_output(*out);
                EXPECT_EQ(f.scratch.tree(), before);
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
    // The stems show where the cut falls. A two-byte character that begins one byte before the
    // limit is dropped whole and the stem is a byte shorter; if it begins two bytes before, it
    // fits exactly. A four-byte character with three bytes inside the limit shortens the stem by
    // three. The ill-formed sequences are cut at the limit with no step back.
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
        // Takes the part after the last separator. Without one find_last_of() gives npos, and
        // adding 1 wraps it to 0, so the whole text is kept.
        const std::string t = given.substr(given.find_last_of("/\\") + 1);
        const std::vector<std::string> temporary = others(f.scratch.tree(), {c.name});
        if (out->temporary_unnamed) {
            EXPECT_TRUE(temporary.empty());
        } else {
            EXPECT_EQ(temporary, std::vector<std::string>{t});
        }
        // Has to come before the substr() calls below: with a shorter name the unsigned
        // subtraction of the suffix length would wrap round.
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
    // The comparison with the input has to be made on the file itself and not on its name, since
    // links reach the same file under another one. An output written through such a name would
    // destroy the input.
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
             // The first link leads to the input and the second to the first, so the path has to
             // be followed to its end. Both targets are relative and are looked up in the scratch
             // folder where the links stand.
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
        const ScratchFolder::Tree before = f.scratch.tree();
        auto out = std::make_unique<dots::OutputStream>();
        EXPECT_EQ(dots::open_output(*out, f.scratch.name(c.name).c_str(), *f.input), c.open);
        // A refused open must leave the folder as it was: no temporary file, no change to the
        // input and no link replaced.
        EXPECT_EQ(f.scratch.tree(), before);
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
        // The commit puts a new file under the name, so the bits set here have to be carried over
        // from the old one. The modes are 640, 704 and 600 in octal, none of which is the 644 that
        // a newly created file gets under the common umask of 022.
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
    // Sixteen bytes stay in the stream's buffer and have not reached the device yet, so the error
    // cannot be known before the flush. Callers must therefore look at the result of
    // flush_output() or commit_output() and not only at the flag after a write.
    EXPECT_FALSE(probe->failed) << "a small write waits in the buffer";
    EXPECT_FALSE(dots::flush_output(*probe));
    dots::write_bytes(*probe, small, sizeof small);
    // The stream has failed at the flush, and the later write must not make it look usable again:
    // the commit still reports the error.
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
        // The output name is a link to the device, which is written through and not replaced. The
        // link must still be there after the failed run, as the comparison of the trees shows.
        fs::create_symlink("/dev/full", s.at("pic.bmp"));
        const ScratchFolder::Tree before = s.tree();
        const Result r = convert_args(dots::kDotsoutProfile, {s.name("pic")});
        EXPECT_EQ(r.failure, Failure::cannot_write) << describe(r);
        EXPECT_EQ(r.name, s.name("pic.bmp"));
        EXPECT_EQ(s.tree(), before);
    }
}
#endif

}  // namespace
