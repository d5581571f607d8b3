// convert(): the outcome of each way a run can go, as the converter frame
// returns it, called directly on real files in scratch folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "core_calls.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace {

using dots::Failure;
using dots::Refusal;
using dots_test::bmp_of;
using dots_test::Bytes;
using dots_test::convert_args;
using dots_test::describe;
using dots_test::Result;
using dots_test::ScratchFolder;
using dots_test::Snapshot;
using dots_test::unchanged_except;

// One row of the table in the test below: the tool, the folder it starts from, its arguments, and
// what must come back. A row that leaves written null describes a run that must leave the folder
// unchanged, and its output is then not looked at.
struct OutcomeCase {
    const char* what;
    const dots::ToolProfile* profile;
    // A plain function pointer, so a setup lambda can capture nothing; it builds its bytes from
    // the picture functions instead of using the local vectors of the test.
    void (*setup)(const ScratchFolder&);
    std::vector<std::string> args;  // relative to the scratch folder
    Failure failure;
    Refusal refusal;
    const char* named;              // relative to the scratch folder; "" for none
    const char* written = nullptr;  // the output of a successful run
    Bytes output = {};
};

// The picture is made on the first call and kept, so the file that a setup puts down and the bytes
// expected from the run come from the same object.
const dots_test::Picture& picture_64x48() {
    static const dots_test::Picture p = dots_test::random_picture(64, 48, 11);
    return p;
}

// 100 by 3: 13 bytes a row, three bytes of BMP padding.
const dots_test::Picture& picture_100x3() {
    static const dots_test::Picture p = dots_test::random_picture(100, 3, 23);
    return p;
}

TEST(Convert, EndsWithTheOutcomeOfEachWayARunCanGo) {
    using dots::kDotsinProfile, dots::kDotsoutProfile;
    const Bytes bid_64x48 = dots_test::bid_file(picture_64x48());
    const Bytes bmp_64x48 = bmp_of(picture_64x48());
    // The expected files are checked before a run uses them: 62 header bytes against the fixture,
    // then the length. 64 pixels take 8 bytes a row, so 62 + 48 * 8 = 446. At 100 by 3 a 13-byte
    // row is padded to 16, so 62 + 3 * 16 = 110.
    ASSERT_BYTES(Bytes(bmp_64x48.begin(), bmp_64x48.begin() + 62), dots_test::kBmpHeader64x48);
    ASSERT_EQ(bmp_64x48.size(), 446u);
    const Bytes bmp_100x3 = bmp_of(picture_100x3());
    ASSERT_BYTES(Bytes(bmp_100x3.begin(), bmp_100x3.begin() + 62), dots_test::bmp_header_100x3());
    ASSERT_EQ(bmp_100x3.size(), 110u);

    static const auto valid_bid = [](const ScratchFolder& s) {
        s.put("pic.bid", dots_test::bid_file(picture_64x48()));
    };
    static const auto valid_bmp = [](const ScratchFolder& s) {
        s.put("pic.bmp", bmp_of(picture_64x48()));
    };
    // An argument without a dot gets the tool's input extension, so a missing pic is reported as
    // pic.bid by dotsout, while pic.x is taken as it stands. For dotsout, x.bmp is both the input
    // and the output name, which must end in cannot_create with the input intact. A refusal other
    // than none goes with Failure::refused alone.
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
             Bytes file = bmp_of(picture_64x48());
             // Zero is put over the count in a header that is otherwise valid, so this field alone
             // can be the reason.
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
             // The dot is in the folder's name, not in the file's, so .bid still has to be
             // appended to pics.old/pic, and the output lands beside the input.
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
        // A new folder for each row keeps the files of one run from being found by the next.
        ScratchFolder s;
        c.setup(s);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            args.push_back(s.name(a));
        }
        // Taken after the setup and before the run, so the comparison shows what convert() did and
        // not what the setup did.
        const Snapshot before = s.snapshot();
        const Result r = convert_args(*c.profile, args);
        EXPECT_EQ(r.failure, c.failure) << describe(r);
        EXPECT_EQ(r.refusal, c.refusal) << describe(r);
        EXPECT_EQ(r.name, *c.named != '\0' ? s.name(c.named) : std::string());
        const Snapshot after = s.snapshot();
        EXPECT_TRUE(unchanged_except(before, after, c.written != nullptr ? c.written : ""));
        if (c.written != nullptr) {
            const auto found = after.find(c.written);
            // ASSERT ends the whole test here, leaving later rows unrun, because the lines after
            // it dereference found and then its optional content.
            ASSERT_NE(found, after.end()) << c.written << " is missing";
            ASSERT_TRUE(found->second.content.has_value()) << c.written;
            EXPECT_BYTES(*found->second.content, c.output) << c.written;
        }
    }
}

// The argument is one character over the limit and has no dot. The name has to come back without
// an extension, unlike the missing pic above, which is reported as pic.bid.
TEST(Convert, TooLongAnArgumentIsNotFoundUnderTheArgumentItself) {
    for (const dots::ToolProfile* profile : {&dots::kDotsoutProfile, &dots::kDotsinProfile}) {
        const std::string too_long(dots::kLongestArgument + 1, 'a');
        const Result r = convert_args(*profile, {too_long});
        EXPECT_EQ(r.failure, Failure::not_found) << describe(r);
        EXPECT_EQ(r.name, too_long);
    }
}

}  // namespace
