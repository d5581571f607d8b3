// dotsout and dotsin as a user runs them. Each test starts the built programs
// in a fresh scratch folder (cli_harness.h), and compares every file of the
// folder (bytes, inode, mode, link target) before and after each run:
// whatever a run is meant to do, its input and every other file stay exactly
// as they were, and a refused run leaves nothing behind.
//
// The pictures come from pictures.h, made byte by byte without the core
// library, so that these tests check both file formats independently of the
// code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_harness.h"
#include "pictures.h"

namespace dots_test {
namespace {

namespace fs = std::filesystem;

// The case rows print by name (cli_harness.h).
using dots_test::PrintTo;

// A small picture whose width is not a multiple of 8.
Picture small_picture() {
    return random_picture(20, 6, 7);
}

// ------------------------------------------------- argument count and names

class ArgumentCount : public ::testing::TestWithParam<const Tool*> {};

TEST_P(ArgumentCount, AnythingButOneArgumentGivesTheUsageAndTouchesNoFile) {
    const Tool& tool = *GetParam();
    Workspace ws;
    ws.put(expand("pic{in}", tool), input_of(tool, small_picture()));
    ws.put(expand("other{in}", tool), input_of(tool, small_picture()));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"pic", "pic"}, {"pic", "other"}, {"pic", "other", "pic"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ws.expect_refusal(tool, args, tool.usage);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, ArgumentCount, kBothTools, tool_name);

struct NamingCase {
    const char* name;
    const char* argument;             // "{in}" and "{out}" stand for the extensions
    const char* input;                // the file that must be read
    const char* output;               // the file that must be written, from the folder
    const char* bystander = nullptr;  // a file that must stay as it is
    Needs needs = {};
};

class Naming : public ::testing::TestWithParam<std::tuple<const Tool*, NamingCase>> {};

// The dot rules look at the last part of the path only: the input name is
// the argument, completed when that part holds no dot; the output name is
// the argument cut at that part's first dot, in the input's own folder.
TEST_P(Naming, ReadsTheCompletedNameAndWritesBesideIt) {
    const auto& [tool, c] = GetParam();
    SKIP_UNLESS_MET(c.needs);
    const Picture p = small_picture();
    Workspace ws;
    ws.put(expand(c.input, *tool), input_of(*tool, p));
    if (c.bystander != nullptr) {
        ws.put(expand(c.bystander, *tool), Bytes(77, 0xEE));
    }
    const Bytes out =
        ws.expect_conversion(*tool, expand(c.argument, *tool), expand(c.output, *tool));
    EXPECT_BYTES(out, output_of(*tool, p));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Naming,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(
            NamingCase{
                .name = "NoDot", .argument = "pic", .input = "pic{in}", .output = "pic{out}"},
            NamingCase{.name = "WithExtension",
                       .argument = "pic{in}",
                       .input = "pic{in}",
                       .output = "pic{out}"},
            NamingCase{
                .name = "TwoDots", .argument = "pic.x.y", .input = "pic.x.y", .output = "pic{out}"},
            NamingCase{.name = "TrailingDot",
                       .argument = "pic.",
                       .input = "pic.",
                       .output = "pic{out}",
                       .needs = {.not_for_windows = "Windows drops a trailing dot from a name"}},
            NamingCase{.name = "OtherToolsExtension",
                       .argument = "pic{out}{in}",
                       .input = "pic{out}{in}",
                       .output = "pic{out}"},
            NamingCase{
                .name = "OnlyAnExtension", .argument = "{in}", .input = "{in}", .output = "{out}"},
            NamingCase{.name = "Subfolder",
                       .argument = "sub/pic",
                       .input = "sub/pic{in}",
                       .output = "sub/pic{out}"},
            NamingCase{.name = "DotInFolder",
                       .argument = "pics.old/pic",
                       .input = "pics.old/pic{in}",
                       .output = "pics.old/pic{out}",
                       .bystander = "pics{out}"},
            NamingCase{.name = "DotsInFolderAndName",
                       .argument = "pics.old/pic{in}",
                       .input = "pics.old/pic{in}",
                       .output = "pics.old/pic{out}",
                       .bystander = "pics{out}"},
            NamingCase{.name = "DotInFolderTwoDotsInName",
                       .argument = "a.b/pic.x.y",
                       .input = "a.b/pic.x.y",
                       .output = "a.b/pic{out}",
                       .bystander = "a{out}"},
            NamingCase{.name = "OtherExtensionInFolder",
                       .argument = "d.v/pic{in}",
                       .input = "d.v/pic{in}",
                       .output = "d.v/pic{out}",
                       .bystander = "d{out}"},
            NamingCase{.name = "DotSlash",
                       .argument = "./pic{in}",
                       .input = "pic{in}",
                       .output = "pic{out}",
                       .bystander = "{out}"},
            NamingCase{.name = "DotSlashNoDot",
                       .argument = "./pic",
                       .input = "pic{in}",
                       .output = "pic{out}",
                       .bystander = "{out}"},
            NamingCase{.name = "ParentFolder",
                       .argument = "sub/../pic",
                       .input = "pic{in}",
                       .output = "pic{out}",
                       .bystander = "sub/keep"},
            NamingCase{.name = "DoubleSlash",
                       .argument = "sub//pic",
                       .input = "sub/pic{in}",
                       .output = "sub/pic{out}"},
            NamingCase{
                .name = "HiddenFile", .argument = ".pic", .input = ".pic", .output = "{out}"},
            NamingCase{.name = "HiddenFileInFolder",
                       .argument = "sub/.pic",
                       .input = "sub/.pic",
                       .output = "sub/{out}"},
            NamingCase{.name = "Space",
                       .argument = "my pic",
                       .input = "my pic{in}",
                       .output = "my pic{out}"},
            NamingCase{.name = "SpacesAroundDot",
                       .argument = "a b.c d",
                       .input = "a b.c d",
                       .output = "a b{out}"},
            NamingCase{.name = "LeadingDash",
                       .argument = "-pic",
                       .input = "-pic{in}",
                       .output = "-pic{out}"},
            NamingCase{
                .name = "DoubleDash", .argument = "--", .input = "--{in}", .output = "--{out}"},
            NamingCase{.name = "Utf8",
                       .argument = "\xc3\xa9t\xc3\xa9",
                       .input = "\xc3\xa9t\xc3\xa9{in}",
                       .output = "\xc3\xa9t\xc3\xa9{out}"},
            NamingCase{
                .name = "NotUtf8",
                .argument = "\xff\xfe\x01pic",
                .input = "\xff\xfe\x01pic{in}",
                .output = "\xff\xfe\x01pic{out}",
                .needs = {.not_for_windows = "Windows names are UTF-16: bytes that are not UTF-8 "
                                             "name no file there"}})),
    case_name<NamingCase>);

// The longest path name the system takes, without its terminating zero.
constexpr std::size_t kLongestPath = 4095;

// A path of `length` bytes ending in `tail`, through folders whose names
// stay well below the 255-byte limit of one name.
std::string long_name(std::size_t length, const std::string& tail) {
    std::string name;
    while (name.size() + tail.size() < length) {
        const std::size_t left = length - tail.size() - name.size();
        // Never leave a folder name of 0 bytes or a name that ends in '/'.
        const std::size_t part = left > 201 ? 200 : left;
        name += std::string(part, 'n');
        if (name.size() + tail.size() < length) {
            name += '/';
        }
    }
    return name + tail;
}

// A path of `length` bytes to the file "d/" + tail: the slashes repeated, so
// that the file can exist wherever the scratch folder lies (a path as long as
// the system takes, below the scratch folder's, would be too long for this
// test's own calls).
std::string slashed_name(std::size_t length, const std::string& tail) {
    return std::string("d") + std::string(length - 1 - tail.size(), '/') + tail;
}

// The file that a name of long_name() or slashed_name() reaches.
std::string file_of(const std::string& name) {
    return fs::path(name).lexically_normal().generic_string();
}

class LongArguments : public ::testing::TestWithParam<const Tool*> {};

// Every path the system takes converts, whatever its length, as long as the
// completed input name and the output name still fit.
TEST_P(LongArguments, UpToTheLongestPathConvert) {
    const Tool& tool = *GetParam();
    const Picture p = small_picture();
    const std::string with_extension = expand("pic{in}", tool);
    for (const std::string& argument :
         {long_name(323, "pic"), long_name(600, with_extension),
          slashed_name(kLongestPath - 4, "pic"), slashed_name(kLongestPath, with_extension),
          slashed_name(kLongestPath - 3, "pic.")}) {
        SCOPED_TRACE(std::to_string(argument.size()) + " bytes");
        if (windows_programs() && argument.back() == '.') {
            continue;  // Windows drops a trailing dot from a name
        }
        Workspace ws;
        const std::string leaf = argument.substr(argument.rfind('/') + 1);
        const bool completed = leaf.find('.') == std::string::npos;
        ws.put(file_of(completed ? argument + tool.in_ext : argument), input_of(tool, p));
        const std::string output = file_of(argument.substr(0, argument.size() - leaf.size()) +
                                           leaf.substr(0, leaf.find('.')) + tool.out_ext);
        EXPECT_BYTES(ws.expect_conversion(tool, argument, output), output_of(tool, p));
    }
}

// Longer arguments are refused by their length alone: the file they name
// exists, and the message gives the argument as it was typed. An argument
// that only its extension makes too long is not found under its completed
// name, which the system refuses.
TEST_P(LongArguments, LongerThanTheLongestPathAreNotFound) {
    SKIP_FOR_WINDOWS_PROGRAMS("Windows takes paths of up to 32767 characters");
    const Tool& tool = *GetParam();
    const std::string with_extension = expand("pic{in}", tool);
    for (const std::string& argument :
         {slashed_name(kLongestPath + 1, "pic"), slashed_name(kLongestPath + 1, with_extension),
          slashed_name(kLongestPath + 1000, "pic")}) {
        SCOPED_TRACE(std::to_string(argument.size()) + " bytes");
        Workspace ws;
        const bool completed = argument.find('.') == std::string::npos;
        ws.put(file_of(completed ? argument + tool.in_ext : argument),
               input_of(tool, small_picture()));
        ws.expect_refusal(tool, {argument}, message(Says::not_found, tool, argument));
    }
    const std::string argument = slashed_name(kLongestPath - 2, "pic");
    Workspace ws;
    ws.put(file_of(argument + tool.in_ext), input_of(tool, small_picture()));
    ws.expect_refusal(tool, {argument}, message(Says::not_found, tool, argument + tool.in_ext));
}

INSTANTIATE_TEST_SUITE_P(Cli, LongArguments, kBothTools, tool_name);

// What a last part is made of: `unit` repeated, cut to the length wanted.
// UTF-8 units are never cut: 'n's make up the rest of the length.
struct LastPartBytes {
    const char* name;
    std::string unit;
    bool utf8;
    Needs needs = {};
};

std::string last_part_of(const LastPartBytes& c, std::size_t length) {
    std::string part;
    while (part.size() + c.unit.size() <= length) {
        part += c.unit;
    }
    if (c.utf8) {
        return std::string(length - part.size(), 'n') + part;
    }
    return part + c.unit.substr(0, length - part.size());
}

class LastParts : public ::testing::TestWithParam<std::tuple<const Tool*, LastPartBytes>> {};

// Every length of the output's last part converts, up to the 255 bytes that
// a name in a folder may have, whatever bytes it holds: the temporary file
// beside the output, whose name adds to that part, must still fit, and is
// cut at a whole character where the bytes are UTF-8, at any byte where
// they are not.
TEST_P(LastParts, OfEveryLengthConvert) {
    const auto& [tool, c] = GetParam();
    SKIP_UNLESS_MET(c.needs);
    const Picture p = small_picture();
    constexpr std::size_t kLongestName = 255;
    const std::size_t extension = std::strlen(tool->in_ext);
    for (std::size_t length = extension + 1; length <= kLongestName; ++length) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string stem = last_part_of(c, length - extension);
        Workspace ws;
        ws.put(stem + tool->in_ext, input_of(*tool, p));
        EXPECT_BYTES(ws.expect_conversion(*tool, stem, stem + tool->out_ext), output_of(*tool, p));
    }
}

constexpr const char* kNotUtf8OnWindows =
    "Windows names are UTF-16: bytes that are not UTF-8 name no file there";

INSTANTIATE_TEST_SUITE_P(
    Cli, LastParts,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(
            LastPartBytes{"Ascii", "n", true}, LastPartBytes{"TwoByteUtf8", "\xc3\xa9", true},
            LastPartBytes{"ThreeByteUtf8", "\xe2\x82\xac", true},
            LastPartBytes{"FourByteUtf8", "\xf0\x9f\x98\x80", true},
            // Bytes that never form a character.
            LastPartBytes{
                "ContinuationBytes", "\x80", false, {.not_for_windows = kNotUtf8OnWindows}},
            LastPartBytes{"Latin1", "\xe9t\xe9", false, {.not_for_windows = kNotUtf8OnWindows}},
            LastPartBytes{
                "SequencesCutShort", "\xe2\x82", false, {.not_for_windows = kNotUtf8OnWindows}},
            LastPartBytes{"Overlong", "\xc0\xaf", false, {.not_for_windows = kNotUtf8OnWindows}},
            LastPartBytes{"ByteFF", "\xff", false, {.not_for_windows = kNotUtf8OnWindows}})),
    case_name<LastPartBytes>);

// ------------------------------------------------------------- planting

// One thing that a case puts in its scratch folder before the run.
struct Plant {
    enum class Kind {
        picture,
        other_format,
        old_file,
        folder,
        fifo,
        socket,
        link,
        hard_link,
        mode
    };
    Kind kind;
    std::string text = {};  // a link's text; the existing name of a hard link
    std::size_t size = 0;   // of an old file
    mode_t bits = 0;        // the permission bits that `mode` sets
};

// An entry of a case's folder: its name ("{in}" and "{out}" stand for the
// extensions) and what it is, planted in the order of the case's list.
struct Planted {
    const char* name;
    Plant what;
};

// The tool's input for the small picture, and the other tool's.
const Plant picture{.kind = Plant::Kind::picture};
const Plant other_format{.kind = Plant::Kind::other_format};
const Plant folder{.kind = Plant::Kind::folder};
const Plant fifo{.kind = Plant::Kind::fifo};
// A Unix domain socket, left behind by the process that bound it.
const Plant unix_socket{.kind = Plant::Kind::socket};

// A file of `size` bytes (0xEE) that no picture of the tests holds.
Plant old_file(std::size_t size) {
    return {.kind = Plant::Kind::old_file, .size = size};
}
const Plant empty_file = old_file(0);

// A symbolic link whose text is `text` ("{in}" and "{out}" expand).
Plant link_to(std::string text) {
    return {.kind = Plant::Kind::link, .text = std::move(text)};
}

// A second name of the entry `existing`, named from the folder's root.
Plant hard_link_to(std::string existing) {
    return {.kind = Plant::Kind::hard_link, .text = std::move(existing)};
}

// The permission bits of an entry planted before.
Plant mode(mode_t bits) {
    return {.kind = Plant::Kind::mode, .bits = bits};
}

void plant(const Workspace& ws, const Tool& tool, const std::vector<Planted>& entries) {
    for (const Planted& entry : entries) {
        const std::string name = expand(entry.name, tool);
        const Plant& what = entry.what;
        switch (what.kind) {
            case Plant::Kind::picture: ws.put(name, input_of(tool, small_picture())); break;
            case Plant::Kind::other_format:
                ws.put(name, input_of(tool.reads_bid ? kDotsin : kDotsout, small_picture()));
                break;
            case Plant::Kind::old_file: ws.put(name, Bytes(what.size, 0xEE)); break;
            case Plant::Kind::folder: ws.make_dir(name); break;
            case Plant::Kind::fifo: ws.fifo(name); break;
            case Plant::Kind::socket: ws.socket(name); break;
            case Plant::Kind::link: ws.symlink(expand(what.text, tool), name); break;
            case Plant::Kind::hard_link: ws.hard_link(expand(what.text, tool), name); break;
            case Plant::Kind::mode: ws.chmod(name, fs::perms(what.bits)); break;
        }
    }
}

// ------------------------------------------------------------- refusals

struct RefusedRun {
    const char* name;
    std::vector<Planted> planted;  // what the folder holds
    const char* argument;          // "{in}" and "{out}" stand for the extensions
    Says says;
    const char* named;  // the name in the message
    Needs needs = {};
};

class Refusals : public ::testing::TestWithParam<std::tuple<const Tool*, RefusedRun>> {};

TEST_P(Refusals, PrintOneMessageAndLeaveEveryFileAsItWas) {
    const auto& [tool, c] = GetParam();
    SKIP_UNLESS_MET(c.needs);
    Workspace ws;
    plant(ws, *tool, c.planted);
    ws.expect_refusal(*tool, {expand(c.argument, *tool)},
                      message(c.says, *tool, expand(c.named, *tool)),
                      c.needs.permissions ? as_throwaway_user(ws) : ChildSetup{});
}

constexpr const char* kPosixDevices = "character devices and sockets are POSIX files";

INSTANTIATE_TEST_SUITE_P(
    Cli, Refusals,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(
            // Input that cannot be opened: the completed name.
            RefusedRun{.name = "Missing",
                       .planted = {},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}"},
            RefusedRun{.name = "MissingWithDot",
                       .planted = {},
                       .argument = "pic.x",
                       .says = Says::not_found,
                       .named = "pic.x"},
            RefusedRun{.name = "EmptyArgument",
                       .planted = {},
                       .argument = "",
                       .says = Says::not_found,
                       .named = "{in}"},
            RefusedRun{.name = "OnlyTheBareNameExists",
                       .planted = {{"pic", picture}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}"},
            RefusedRun{.name = "InputIsAFolder",
                       .planted = {{"pic{in}", folder}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}"},
            RefusedRun{.name = "InputIsAFifo",
                       .planted = {{"pic{in}", fifo}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}",
                       .needs = {.not_for_windows = "FIFOs are POSIX"}},
            RefusedRun{.name = "InputIsADanglingLink",
                       .planted = {{"pic{in}", link_to("gone")}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}"},
            // Only a regular file or a block device is read: a character
            // device or a socket is not a picture, whatever it would give.
            RefusedRun{.name = "InputIsACharacterDevice",
                       .planted = {{"pic{in}", link_to("/dev/zero")}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}",
                       .needs = {.not_for_windows = kPosixDevices}},
            RefusedRun{.name = "InputIsASocket",
                       .planted = {{"pic{in}", unix_socket}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}",
                       .needs = {.not_for_windows = kPosixDevices}},
            RefusedRun{.name = "InputUnreadable",
                       .planted = {{"pic{in}", picture}, {"pic{in}", mode(0)}},
                       .argument = "pic",
                       .says = Says::not_found,
                       .named = "pic{in}",
                       .needs = {.permissions = true}},
            // Output that cannot be created: the output name.
            RefusedRun{.name = "OutputIsAFolder",
                       .planted = {{"pic{in}", picture}, {"pic{out}", folder}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}"},
            // The output's folder is a prefix of the input's path, so it can
            // be missing only behind a link.
            RefusedRun{.name = "OutputLinksIntoAMissingFolder",
                       .planted = {{"pic{in}", picture}, {"pic{out}", link_to("missing/pic")}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}",
                       .needs = {.not_for_windows = "wine shows a link that leads nowhere as no "
                                                    "file at all"}},
            RefusedRun{.name = "OutputIsAFifoWithoutReader",
                       .planted = {{"pic{in}", picture}, {"pic{out}", fifo}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}",
                       .needs = {.not_for_windows = "FIFOs are POSIX"}},
            RefusedRun{.name = "OutputReadOnly",
                       .planted = {{"pic{in}", picture},
                                   {"pic{out}", old_file(100)},
                                   {"pic{out}", mode(0400)}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}",
                       .needs = {.permissions = true}},
            RefusedRun{.name = "OutputFolderReadOnly",
                       .planted = {{"sub/pic{in}", picture}, {"sub", mode(0500)}},
                       .argument = "sub/pic",
                       .says = Says::cannot_create,
                       .named = "sub/pic{out}",
                       .needs = {.permissions = true}},
            // The output is the input: creating it would destroy the picture.
            RefusedRun{.name = "InputCarriesTheOutputExtension",
                       .planted = {{"x{out}", picture}},
                       .argument = "x{out}",
                       .says = Says::cannot_create,
                       .named = "x{out}"},
            RefusedRun{.name = "OutputIsAHardLinkToTheInput",
                       .planted = {{"pic{in}", picture}, {"pic{out}", hard_link_to("pic{in}")}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}"},
            RefusedRun{.name = "OutputIsASymlinkToTheInput",
                       .planted = {{"pic{in}", picture}, {"pic{out}", link_to("pic{in}")}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}"},
            RefusedRun{.name = "InputIsASymlinkToTheOutput",
                       .planted = {{"pic{out}", picture}, {"pic{in}", link_to("pic{out}")}},
                       .argument = "pic",
                       .says = Says::cannot_create,
                       .named = "pic{out}"},
            // Each tool refuses the other's files.
            RefusedRun{.name = "TheOtherFormat",
                       .planted = {{"pic{in}", other_format}},
                       .argument = "pic",
                       .says = Says::refused,
                       .named = "pic{in}"},
            RefusedRun{.name = "EmptyInput",
                       .planted = {{"pic{in}", empty_file}},
                       .argument = "pic",
                       .says = Says::refused,
                       .named = "pic{in}"})),
    case_name<RefusedRun>);

// A name in a message cannot talk to the terminal: its bytes below 0x20,
// 0x7F and 0x80 to 0x9F, and the UTF-8 characters U+0080 to U+009F, are
// shown as escapes (\n, \t, \033, \233 ...), so that an escape sequence in
// a name neither retitles the window nor moves the cursor (an 8-bit terminal
// takes 0x9B as ESC [, and 0x9D as ESC ]), and a newline forges no second
// message line. Every other byte is shown as it is.
struct ShownName {
    const char* name;
    std::string stem;   // of the input name, completed with {in}
    std::string shown;  // how the message shows it
    Needs needs = {};
};

class NamesInMessages : public ::testing::TestWithParam<std::tuple<const Tool*, ShownName>> {};

// The same name in each message that carries one: not found (no such
// input), refused (an empty input) and cannot be created (a folder of the
// output's name).
TEST_P(NamesInMessages, ShowControlBytesAsEscapes) {
    const auto& [tool, c] = GetParam();
    SKIP_UNLESS_MET(c.needs);
    {
        SCOPED_TRACE("not found");
        Workspace ws;
        ws.expect_refusal(*tool, {c.stem}, message(Says::not_found, *tool, c.shown + tool->in_ext));
    }
    if (windows_programs()) {
        return;  // Windows names hold no control characters: no such file can exist
    }
    {
        SCOPED_TRACE("refused");
        Workspace ws;
        ws.put(c.stem + tool->in_ext, {});
        ws.expect_refusal(*tool, {c.stem}, message(Says::refused, *tool, c.shown + tool->in_ext));
    }
    {
        SCOPED_TRACE("cannot be created");
        Workspace ws;
        ws.put(c.stem + tool->in_ext, input_of(*tool, small_picture()));
        ws.make_dir(c.stem + tool->out_ext);
        ws.expect_refusal(*tool, {c.stem},
                          message(Says::cannot_create, *tool, c.shown + tool->out_ext));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, NamesInMessages,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(
            ShownName{
                .name = "TitleSequence", .stem = "\x1b]0;pwned\a", .shown = "\\033]0;pwned\\a"},
            ShownName{.name = "ColourSequence",
                      .stem = "\x1b[31mred\x1b[0m",
                      .shown = "\\033[31mred\\033[0m"},
            ShownName{
                .name = "Newline", .stem = "two\n\tfile: forged", .shown = "two\\n\\tfile: forged"},
            ShownName{.name = "EveryNamedEscape",
                      .stem = "a\ab\bt\tn\nv\vf\fr\r",
                      .shown = "a\\ab\\bt\\tn\\nv\\vf\\fr\\r"},
            ShownName{.name = "OtherControlBytes",
                      .stem = std::string("x\x01\x1f\x7f", 4) + "y",
                      .shown = "x\\001\\037\\177y"},
            // Nothing else changes: UTF-8, other bytes, backslashes.
            ShownName{.name = "Utf8",
                      .stem = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
                      .shown = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
            ShownName{.name = "Backslash",
                      .stem = "back\\slash",
                      .shown = "back\\slash",
                      .needs = {.not_for_windows = "a backslash separates folders on Windows"}},
            // The C1 controls: as single bytes, which are no UTF-8, and as
            // UTF-8 characters, whose two bytes are shown.
            ShownName{.name = "C1Bytes",
                      .stem = "\x9d"
                              "0;pwned\x9c \x9b"
                              "31mred\x80\x9f",
                      .shown = "\\235"
                               "0;pwned\\234 \\233"
                               "31mred\\200\\237",
                      .needs = {.not_for_windows = kNotUtf8OnWindows}},
            ShownName{.name = "C1Characters",
                      .stem = "\xc2\x9d"
                              "0;pwned\xc2\x9c \xc2\x9b"
                              "31mred\xc2\x80\xc2\x85",
                      .shown = "\\302\\235"
                               "0;pwned\\302\\234 \\302\\233"
                               "31mred"
                               "\\302\\200\\302\\205"},
            // The bytes 0x80 to 0x9F inside other UTF-8 characters stay:
            // U+0100, U+00A0 (the first after the controls), U+20AC, U+1F600.
            ShownName{.name = "Utf8WithLowContinuationBytes",
                      .stem = "\xc4\x80 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80",
                      .shown = "\xc4\x80 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
            ShownName{.name = "NotUtf8",
                      .stem = "\xff\xa0\xfe\xc3",
                      .shown = "\xff\xa0\xfe\xc3",
                      .needs = {.not_for_windows = kNotUtf8OnWindows}})),
    case_name<ShownName>);

// Refused BID files: only the signature decides, and negative numbers have
// no picture behind them.
struct BidRefusal {
    const char* name;
    std::string header;  // followed by a few bytes of rows
};

class DotsoutRefuses : public ::testing::TestWithParam<BidRefusal> {};

TEST_P(DotsoutRefuses, WithTheRefusalTextAndTheInputName) {
    Bytes file(GetParam().header.begin(), GetParam().header.end());
    file.resize(file.size() + (file.size() >= 31 ? 64 : 0), 0x3C);
    Workspace ws;
    ws.put("pic.x", file);
    ws.expect_refusal(kDotsout, {"pic.x"}, message(Says::refused, kDotsout, "pic.x"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DotsoutRefuses,
    ::testing::Values(
        BidRefusal{.name = "LowerCaseSignature", .header = "  16x   4 bit image data     \r\n\x1a"},
        BidRefusal{.name = "FourSpaces", .header = "  16x   4 Bit Image Data    \r\n\x1a\x1a"},
        BidRefusal{.name = "NoLineFeed", .header = "  16x   4 Bit Image Data     \r\r\x1a"},
        BidRefusal{.name = "SignatureCutShort", .header = "  16x   4 Bit Image Data     \r"},
        BidRefusal{.name = "OnlyTheNumbers", .header = "  16x   4 "},
        BidRefusal{.name = "NegativeWidth", .header = " -16x   4 " + kSignature + "\x1a"},
        BidRefusal{.name = "NegativeHeight", .header = "  16x  -4 " + kSignature + "\x1a"},
        BidRefusal{.name = "NegativeWidthAndHeight", .header = "  -1x  -1 " + kSignature + "\x1a"}),
    plain_name<BidRefusal>);

// Refused BMP files: one field of a valid 16 by 4 picture changed.
struct BmpRefusal {
    const char* name;
    std::size_t offset;
    std::size_t size;  // 2 or 4
    std::uint32_t value;
};

class DotsinRefuses : public ::testing::TestWithParam<BmpRefusal> {};

TEST_P(DotsinRefuses, WithTheRefusalTextAndTheInputName) {
    const BmpRefusal& c = GetParam();
    const Picture p = random_picture(16, 4, 3);
    Bytes file = bmp_file(as_written(p), p);
    if (c.size == 2) {
        put16(file, c.offset, c.value);
    } else {
        put32(file, c.offset, c.value);
    }
    Workspace ws;
    ws.put("pic.bmp", file);
    ws.expect_refusal(kDotsin, {"pic"}, message(Says::refused, kDotsin, "pic.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DotsinRefuses,
    ::testing::Values(
        BmpRefusal{.name = "TypeBA", .offset = 0, .size = 2, .value = 0x4142},
        BmpRefusal{.name = "TwoPlanes", .offset = 26, .size = 2, .value = 2},
        BmpRefusal{.name = "FourBits", .offset = 28, .size = 2, .value = 4},
        BmpRefusal{.name = "EightBits", .offset = 28, .size = 2, .value = 8},
        BmpRefusal{.name = "Rle8", .offset = 30, .size = 4, .value = 1},
        BmpRefusal{
            .name = "CompressionInTheHighHalf", .offset = 30, .size = 4, .value = 0x00010000u},
        BmpRefusal{.name = "NoColoursUsed", .offset = 46, .size = 4, .value = 0},
        BmpRefusal{
            .name = "ColoursUsedWithAHighHalf", .offset = 46, .size = 4, .value = 0x00010002u},
        BmpRefusal{
            .name = "TopDown", .offset = 22, .size = 4, .value = static_cast<std::uint32_t>(-4)},
        BmpRefusal{.name = "NegativeWidth",
                   .offset = 18,
                   .size = 4,
                   .value = static_cast<std::uint32_t>(-16)},
        BmpRefusal{.name = "Width10000", .offset = 18, .size = 4, .value = 10000},
        BmpRefusal{.name = "Height10000", .offset = 22, .size = 4, .value = 10000},
        BmpRefusal{.name = "StrideOf32768", .offset = 34, .size = 4, .value = 4 * 32768},
        BmpRefusal{.name = "PixelsAtTheLastSigned32BitOffset",
                   .offset = 10,
                   .size = 4,
                   .value = 0x7FFFFFFFu},
        BmpRefusal{.name = "PixelsBeyond4GiB", .offset = 10, .size = 4, .value = 0xFFFFFFFFu}),
    plain_name<BmpRefusal>);

// Header bytes behind the end of the file read as zeros: a file that ends
// before biClrUsed has no 2 there.
TEST(DotsinRefusesShortHeaders, EndingBeforeColoursUsed) {
    const Picture p = random_picture(16, 4, 3);
    Bytes file = bmp_file(as_written(p), p);
    file.resize(46);
    Workspace ws;
    ws.put("pic.bmp", file);
    ws.expect_refusal(kDotsin, {"pic"}, message(Says::refused, kDotsin, "pic.bmp"));
}

// ---------------------------------------------------------- write failures

struct WriteFailure {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    rlim_t limit;  // for a regular output file
};

class WriteFailures : public ::testing::TestWithParam<std::tuple<const Tool*, WriteFailure>> {};

// The output name links to a full device: the link stays, nothing else is
// written, and the failure is reported.
TEST_P(WriteFailures, OnAFullDeviceAreReported) {
    const auto& [tool, c] = GetParam();
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    Workspace ws;
    ws.put(expand("pic{in}", *tool), input_of(*tool, random_picture(c.width, c.height, 5)));
    ws.symlink("/dev/full", expand("pic{out}", *tool));
    ws.expect_refusal(*tool, {"pic"},
                      message(Says::cannot_write, *tool, expand("pic{out}", *tool)));
}

// A regular output that cannot grow past a file size limit: reported, the
// incomplete file removed, and a previous output of that name left whole.
TEST_P(WriteFailures, OfARegularFileLeaveNothingNew) {
    const auto& [tool, c] = GetParam();
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "previous output" : "no previous output");
        Workspace ws;
        ws.put(expand("pic{in}", *tool), input_of(*tool, random_picture(c.width, c.height, 5)));
        if (previous) {
            ws.put(expand("pic{out}", *tool), Bytes(5000, 0xEE));
        }
        ws.expect_refusal(*tool, {"pic"},
                          message(Says::cannot_write, *tool, expand("pic{out}", *tool)),
                          file_size_limited(c.limit));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WriteFailures,
    ::testing::Combine(
        kBothTools,
        // An output that fits the output buffer, and so fails at
        // the final write; one whose first block of 128 KiB goes
        // out and whose final write fails; one that fails at its
        // first block, in the middle of the rows.
        ::testing::Values(
            WriteFailure{.name = "Small", .width = 64, .height = 48, .limit = 100},
            WriteFailure{.name = "Large", .width = 2000, .height = 1000, .limit = 200000},
            WriteFailure{
                .name = "FailsAmidTheRows", .width = 2000, .height = 1000, .limit = 100000})),
    case_name<WriteFailure>);

// ------------------------------------------------------- successful runs

struct Replacement {
    const char* name;
    std::vector<Planted> planted;  // what the folder holds beside the input
    const char* written;           // the entry that gets the picture; "{in}"/"{out}" expand
    mode_t mode;                   // its permission bits afterwards
    Needs needs = {};
};

class ExistingOutput : public ::testing::TestWithParam<std::tuple<const Tool*, Replacement>> {};

// The output replaces what the name held as a whole new file: other names of
// the old file keep the old picture, a link stays a link and its target is
// replaced, and the permission bits stay as they were. The runs use a umask
// of 027, so a new file gets 0640.
TEST_P(ExistingOutput, IsReplacedByANewFile) {
    const auto& [tool, c] = GetParam();
    SKIP_UNLESS_MET(c.needs);
    const Picture p = small_picture();
    Workspace ws;
    ws.put(expand("pic{in}", *tool), input_of(*tool, p));
    plant(ws, *tool, c.planted);
    const std::string written = expand(c.written, *tool);
    const Snapshot before = snapshot(ws.at(""));
    const Outcome o = run_program(tool->path, {"pic"}, ws.at(""), with_umask(027));
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err + o.out, "");
    const Snapshot after = snapshot(ws.at(""));
    EXPECT_TRUE(unchanged_except(before, after, written));
    EXPECT_BYTES(ws.get(written), output_of(*tool, p));
    const auto now = after.find(written);
    ASSERT_NE(now, after.end());
    if (!windows_programs()) {  // Windows has no permission bits
        EXPECT_EQ(now->second.mode & 07777, c.mode) << std::oct << now->second.mode;
    }
    const auto old = before.find(written);
    if (old != before.end()) {
        EXPECT_NE(now->second.inode, old->second.inode) << "rewritten in place";
    }
}

constexpr const char* kLinkReplaced = "the Windows programs replace a link, not its target";

INSTANTIATE_TEST_SUITE_P(
    Cli, ExistingOutput,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(
            Replacement{.name = "New", .planted = {}, .written = "pic{out}", .mode = 0640},
            Replacement{.name = "PlainFile",
                        .planted = {{"pic{out}", old_file(5000)}, {"pic{out}", mode(0604)}},
                        .written = "pic{out}",
                        .mode = 0604},
            // The sticky bit stays with the file, as after `cat input > output`.
            Replacement{.name = "StickyFile",
                        .planted = {{"pic{out}", old_file(5000)}, {"pic{out}", mode(01644)}},
                        .written = "pic{out}",
                        .mode = 01644},
            Replacement{.name = "HardLink",
                        .planted = {{"pic{out}", old_file(5000)},
                                    {"pic{out}", mode(0700)},
                                    {"second-name", hard_link_to("pic{out}")}},
                        .written = "pic{out}",
                        .mode = 0700},
            Replacement{.name = "SymbolicLink",
                        .planted = {{"keep", folder},
                                    {"keep/real", old_file(5000)},
                                    {"keep/real", mode(0640)},
                                    {"pic{out}", link_to("keep/real")}},
                        .written = "keep/real",
                        .mode = 0640,
                        .needs = {.not_for_windows = kLinkReplaced}},
            Replacement{.name = "LinkToALink",
                        .planted = {{"keep", folder},
                                    {"keep/real", old_file(5000)},
                                    {"keep/real", mode(0600)},
                                    {"keep/hop", link_to("real")},
                                    {"pic{out}", link_to("keep/hop")}},
                        .written = "keep/real",
                        .mode = 0600,
                        .needs = {.not_for_windows = kLinkReplaced}},
            Replacement{.name = "DanglingLink",
                        .planted = {{"keep", folder}, {"pic{out}", link_to("keep/new")}},
                        .written = "keep/new",
                        .mode = 0640,
                        .needs = {.not_for_windows = kLinkReplaced}})),
    case_name<Replacement>);

class LinkChains : public ::testing::TestWithParam<const Tool*> {};

// A chain of as many links as the kernel follows (40) leads to the file it
// ends in, which is replaced; one link more is refused, as `cat >` refuses it.
TEST_P(LinkChains, AsLongAsTheKernelsAreFollowed) {
    SKIP_FOR_WINDOWS_PROGRAMS(kLinkReplaced);
    const Tool& tool = *GetParam();
    const Picture p = small_picture();
    for (const int links : {40, 41}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        Workspace ws;
        ws.put(expand("pic{in}", tool), input_of(tool, p));
        ws.put("keep/real", Bytes(5000, 0xEE));
        // pic{out} -> chain/1 -> chain/2 -> ... -> chain/(links - 1) -> keep/real
        ws.make_dir("chain");
        ws.symlink("../keep/real", "chain/" + std::to_string(links - 1));
        for (int i = links - 2; i >= 1; --i) {
            ws.symlink(std::to_string(i + 1), "chain/" + std::to_string(i));
        }
        ws.symlink("chain/1", expand("pic{out}", tool));
        if (links == 40) {
            EXPECT_BYTES(ws.expect_conversion(tool, "pic", "keep/real"), output_of(tool, p));
        } else {
            ws.expect_refusal(tool, {"pic"},
                              message(Says::cannot_create, tool, expand("pic{out}", tool)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, LinkChains, kBothTools, tool_name);

// dotsout scan reads scan.bid, 64 by 48 (rows of 8 bytes, already a
// multiple of 4), and writes scan.bmp: the 62-byte header, then the rows
// bottom up, each inverted.
TEST(DotsoutWrites, SixtyFourByFortyEight) {
    const Picture p = random_picture(64, 48, 11);
    Workspace ws;
    ws.put("scan.bid", bid_file(p));
    const Bytes out = ws.expect_conversion(kDotsout, "scan", "scan.bmp");
    const Bytes& header = dots_test::kBmpHeader64x48;
    ASSERT_EQ(out.size(), 446u);
    EXPECT_BYTES(Bytes(out.begin(), out.begin() + 62), header);
    for (std::size_t r = 0; r < 48; ++r) {
        for (std::size_t j = 0; j < 8; ++j) {
            ASSERT_EQ(out[62 + 8 * r + j], static_cast<std::uint8_t>(~p.rows[8 * (47 - r) + j]))
                << "BMP row " << r << " byte " << j;
        }
    }
}

struct Geometry {
    std::int32_t width;
    std::int32_t height;
    std::uint32_t stride;         // of each BMP row
    std::uint32_t file_size;      // of the BMP file
    Bytes (*header)() = nullptr;  // the 62-byte header spelt out, where given
};

class DotsoutSizes : public ::testing::TestWithParam<Geometry> {};

TEST_P(DotsoutSizes, GiveTheBmpHeaderAndRowsOfTheWidth) {
    const Geometry& g = GetParam();
    const Picture p = random_picture(g.width, g.height, 13);
    Workspace ws;
    ws.put("pic.bid", bid_file(p));
    const Bytes out = ws.expect_conversion(kDotsout, "pic", "pic.bmp");
    ASSERT_EQ(out.size(), g.file_size);
    EXPECT_EQ(get32(out, 2), g.file_size);
    EXPECT_EQ(get32(out, 10), 62u);
    EXPECT_EQ(get32(out, 18), static_cast<std::uint32_t>(g.width));
    EXPECT_EQ(get32(out, 22), static_cast<std::uint32_t>(g.height));
    EXPECT_EQ(get32(out, 34), g.stride * static_cast<std::uint32_t>(g.height));
    if (g.header != nullptr) {
        EXPECT_BYTES(Bytes(out.begin(), out.begin() + 62), g.header());
    }
    // Each row inverted, bottom up, its padding zero.
    const std::size_t row = dots_test::bid_row_length(g.width);
    for (std::size_t r = 0; r < static_cast<std::size_t>(g.height); ++r) {
        for (std::size_t j = 0; j < g.stride; ++j) {
            const std::uint8_t want =
                j < row ? static_cast<std::uint8_t>(
                              ~p.rows[row * (static_cast<std::size_t>(g.height) - 1 - r) + j])
                        : std::uint8_t{0};
            ASSERT_EQ(out[62 + g.stride * r + j], want) << "BMP row " << r << " byte " << j;
        }
    }
    EXPECT_BYTES(out, bmp_file(as_written(p), p));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DotsoutSizes,
    ::testing::Values(Geometry{.width = 0, .height = 5, .stride = 0, .file_size = 62},
                      Geometry{.width = 0, .height = 0, .stride = 0, .file_size = 62},
                      Geometry{.width = 64, .height = 0, .stride = 8, .file_size = 62},
                      Geometry{.width = 13, .height = 0, .stride = 4, .file_size = 62},
                      Geometry{.width = 1, .height = 2, .stride = 4, .file_size = 70},
                      Geometry{.width = 8, .height = 3, .stride = 4, .file_size = 74},
                      Geometry{.width = 33, .height = 2, .stride = 8, .file_size = 78},
                      Geometry{.width = 100,
                               .height = 3,
                               .stride = 16,
                               .file_size = 110,
                               .header = dots_test::bmp_header_100x3},
                      Geometry{.width = 640, .height = 48, .stride = 80, .file_size = 3902}),
    size_name<Geometry>);

TEST(DotsoutWrites, NoneOfTheBytesBehindTheLastRow) {
    const Picture p = random_picture(20, 3, 17);
    Bytes file = bid_file(p);
    file.insert(file.end(), 100, 0xA7);
    Workspace ws;
    ws.put("pic.bid", file);
    EXPECT_BYTES(ws.expect_conversion(kDotsout, "pic", "pic.bmp"), bmp_file(as_written(p), p));
}

// dotsin on 64 by 48 and 100 by 3 BMP files, whose padding it drops,
// compared with the BID files they stand for.
TEST(DotsinWrites, SixtyFourByFortyEightAndHundredByThree) {
    {
        const Picture p = random_picture(64, 48, 19);
        Bmp layout = as_written(p);
        ASSERT_EQ(layout.size_image, 384u);
        Workspace ws;
        ws.put("scan.bmp", bmp_file(layout, p));
        const Bytes out = ws.expect_conversion(kDotsin, "scan", "scan.bid");
        EXPECT_EQ(out.size(), 416u);
        EXPECT_BYTES(out, bid_file(p));
    }
    {
        const Picture p = random_picture(100, 3, 23);
        Bmp layout = as_written(p);
        ASSERT_EQ(layout.size_image, 48u);
        layout.padding = 0xA5;  // dropped, whatever it holds
        Workspace ws;
        ws.put("pic.bmp", bmp_file(layout, p));
        const Bytes out = ws.expect_conversion(kDotsin, "pic", "pic.bid");
        EXPECT_EQ(out.size(), 71u);
        EXPECT_BYTES(out, bid_file(p));
    }
}

struct BmpCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    void (*shape)(Bmp&);       // how the file departs from what dotsout writes
    std::size_t patch_at = 0;  // a 32-bit field overwritten afterwards, or 0
    std::uint32_t patch = 0;
    std::uint32_t read_stride;  // where the rows must come from
    std::uint32_t read_offset;
};

class DotsinAccepts : public ::testing::TestWithParam<BmpCase> {};

TEST_P(DotsinAccepts, AndReadsTheRowsFromWhereTheHeaderPutsThem) {
    const BmpCase& c = GetParam();
    const Picture p = random_picture(c.width, c.height, 29);
    Bmp layout = as_written(p);
    c.shape(layout);
    Bytes file = bmp_file(layout, p);
    if (c.patch_at != 0) {
        put32(file, c.patch_at, c.patch);
    }
    Workspace ws;
    ws.put("pic.bmp", file);
    EXPECT_BYTES(ws.expect_conversion(kDotsin, "pic", "pic.bid"),
                 bid_from_bmp(file, c.width, c.height, c.read_stride, c.read_offset));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DotsinAccepts,
    ::testing::Values(BmpCase{.name = "WhiteFirstPalette",
                              .width = 20,
                              .height = 6,
                              .shape =
                                  [](Bmp& b) {
                                      b.palette[0] = 0x00FFFFFFu;
                                      b.palette[1] = 0;
                                  },
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "InfoHeaderOf108Bytes",
                              .width = 100,
                              .height = 3,
                              .shape =
                                  [](Bmp& b) {
                                      b.info_size = 108;
                                      b.off_bits = b.pixels_at = 130;
                                  },
                              .read_stride = 16,
                              .read_offset = 130},
                      BmpCase{.name = "InfoHeaderOf124Bytes",
                              .width = 33,
                              .height = 5,
                              .shape =
                                  [](Bmp& b) {
                                      b.info_size = 124;
                                      b.off_bits = b.pixels_at = 146;
                                  },
                              .read_stride = 8,
                              .read_offset = 146},
                      BmpCase{.name = "GapBeforeThePixels",
                              .width = 20,
                              .height = 6,
                              .shape =
                                  [](Bmp& b) {
                                      b.off_bits = b.pixels_at = 200;
                                      b.filler = 0xC3;
                                  },
                              .read_stride = 4,
                              .read_offset = 200},
                      BmpCase{.name = "PixelOffsetBelow62",
                              .width = 20,
                              .height = 6,
                              .shape = [](Bmp& b) { b.off_bits = 14; },
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "PixelOffsetZero",
                              .width = 20,
                              .height = 6,
                              .shape = [](Bmp& b) { b.off_bits = 0; },
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "ImageSizeZero",
                              .width = 100,
                              .height = 3,
                              .shape = [](Bmp& b) { b.size_image = 0; },
                              .read_stride = 16,
                              .read_offset = 62},
                      BmpCase{.name = "ImageSizeTooSmallForTheRows",
                              .width = 100,
                              .height = 3,
                              .shape = [](Bmp& b) { b.size_image = 30; },
                              .read_stride = 16,
                              .read_offset = 62},
                      BmpCase{.name = "ImageSizeRoundedDown",
                              .width = 100,
                              .height = 3,
                              .shape = [](Bmp& b) { b.size_image = 50; },
                              .read_stride = 16,
                              .read_offset = 62},
                      BmpCase{.name = "WiderStride",
                              .width = 100,
                              .height = 3,
                              .shape =
                                  [](Bmp& b) {
                                      b.stride = 20;
                                      b.size_image = 60;
                                      b.padding = 0x99;
                                  },
                              .read_stride = 20,
                              .read_offset = 62},
                      BmpCase{.name = "BitsBeyondTheWidth",
                              .width = 9,
                              .height = 4,
                              .shape = [](Bmp&) {},
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "HeightZero",
                              .width = 64,
                              .height = 0,
                              .shape = [](Bmp&) {},
                              .read_stride = 8,
                              .read_offset = 62},
                      BmpCase{.name = "HeightZeroWithAnImageSize",
                              .width = 64,
                              .height = 0,
                              .shape = [](Bmp& b) { b.size_image = 384; },
                              .read_stride = 8,
                              .read_offset = 62},
                      BmpCase{.name = "WidthZero",
                              .width = 0,
                              .height = 5,
                              .shape = [](Bmp&) {},
                              .read_stride = 0,
                              .read_offset = 62},
                      // Fields that are not examined.
                      BmpCase{.name = "FileSizeWrong",
                              .width = 20,
                              .height = 6,
                              .shape = [](Bmp&) {},
                              .patch_at = 2,
                              .patch = 0xFFFFFFFFu,
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "ReservedSet",
                              .width = 20,
                              .height = 6,
                              .shape = [](Bmp&) {},
                              .patch_at = 6,
                              .patch = 0xDEADBEEFu,
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "InfoSizeTwelve",
                              .width = 20,
                              .height = 6,
                              .shape = [](Bmp& b) { b.info_size = 12; },
                              .read_stride = 4,
                              .read_offset = 62},
                      BmpCase{.name = "ColoursImportantOdd",
                              .width = 20,
                              .height = 6,
                              .shape = [](Bmp&) {},
                              .patch_at = 50,
                              .patch = 0x12345678u,
                              .read_stride = 4,
                              .read_offset = 62},
                      // The largest stride; the rows above the first lie beyond the file.
                      BmpCase{.name = "StrideOf32767",
                              .width = 16,
                              .height = 4,
                              .shape = [](Bmp&) {},
                              .patch_at = 34,
                              .patch = 4 * 32767,
                              .read_stride = 32767,
                              .read_offset = 62},
                      // Rows that a signed 32-bit offset still reaches, none of them in the file.
                      BmpCase{.name = "PixelsFarBehindTheFile",
                              .width = 16,
                              .height = 4,
                              .shape = [](Bmp&) {},
                              .patch_at = 10,
                              .patch = 0x7FFFFFFFu - 16,
                              .read_stride = 4,
                              .read_offset = 0x7FFFFFFFu - 16}),
    plain_name<BmpCase>);

TEST(DotsinWrites, OnlyTheHeaderForHeightZero) {
    const Picture p{64, 0, {}};
    Workspace ws;
    ws.put("pic.bmp", bmp_file(as_written(p), p));
    const Bytes out = ws.expect_conversion(kDotsin, "pic", "pic.bid");
    const std::string want = "  64x   0 " + kSignature + "\x1a";
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

// ---------------------------------------------------------- truncated input

// A tool's input cut short: the rows that the file holds stay in place and
// the bytes it lacks come out white, at the picture's full size.
struct Truncation {
    const char* name;
    const Tool* tool;
    std::size_t shortest;   // the shortest cut that the header check still takes
    std::size_t large_cut;  // a cut of the large picture, amid a row
    Bytes (*want)(const Picture& whole, const Bytes& cut);
};

class Truncated : public ::testing::TestWithParam<Truncation> {};

// Every cut of a small 20 by 6 file, from nothing to one byte short: those
// shorter than the header check takes are refused, the others convert.
TEST_P(Truncated, EveryCutOfASmallFileConvertsWithTheMissingBytesWhite) {
    const Truncation& c = GetParam();
    const Picture p = random_picture(20, 6, 31);
    const Bytes whole = input_of(*c.tool, p);
    const std::string input = expand("pic{in}", *c.tool);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        Workspace ws;
        ws.put(input, cut);
        if (length < c.shortest) {
            ws.expect_refusal(*c.tool, {"pic"}, message(Says::refused, *c.tool, input));
        } else {
            EXPECT_BYTES(ws.expect_conversion(*c.tool, "pic", expand("pic{out}", *c.tool)),
                         c.want(p, cut));
        }
    }
}

// Larger than the programs' read buffers (2001 by 1000), cut in the middle of
// a row, so that the walk back from the short read crosses buffer boundaries.
TEST_P(Truncated, ALargeFileCutAmidARowKeepsItsRowsInPlace) {
    const Truncation& c = GetParam();
    const Picture p = random_picture(2001, 1000, 41);
    Bytes cut = input_of(*c.tool, p);
    ASSERT_LT(c.large_cut, cut.size());
    cut.resize(c.large_cut);
    Workspace ws;
    ws.put(expand("pic{in}", *c.tool), cut);
    EXPECT_BYTES(ws.expect_conversion(*c.tool, "pic", expand("pic{out}", *c.tool)), c.want(p, cut));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Truncated,
    ::testing::Values(
        // A BID file needs its signature but not the end-of-file mark after it.
        Truncation{.name = "dotsout",
                   .tool = &kDotsout,
                   .shortest = 31,
                   .large_cut = 32 + 251 * 600 + 77,
                   .want =
                       [](const Picture& whole, const Bytes& cut) {
                           const Picture present = cut_bid(whole, cut.size());
                           return bmp_file(as_written(present), present);
                       }},
        // A BMP file needs the low byte of its colours-used field (2); the
        // header bytes behind the end of the file read as zeros.
        Truncation{.name = "dotsin",
                   .tool = &kDotsin,
                   .shortest = 47,
                   .large_cut = 62 + 252 * 700 + 131,
                   .want =
                       [](const Picture& whole, const Bytes& cut) {
                           return bid_from_bmp(cut, whole.width, whole.height,
                                               dots_test::bmp_stride(whole.width), 62);
                       }}),
    plain_name<Truncation>);

// Inputs larger than 2 GiB, sparse: a BID file whose picture lies at its
// start, and a BMP file whose rows lie just below 2 GiB. Both convert on
// every build, 32-bit ones included. The folder is not snapshot, so that no
// test reads the large files into memory.
TEST(LargeInputs, BeyondTwoGiBConvert) {
    constexpr off_t kLength = (off_t{1} << 31) + 4096;
    constexpr std::uint32_t kRowsAt = 0x7FFF0000u;  // the rows end below 2^31
    const Picture p = random_picture(100, 30, 43);
    const Bytes bmp = bmp_file(as_written(p), p);
    Bytes bmp_header(bmp.begin(), bmp.begin() + 62);
    put32(bmp_header, 10, kRowsAt);
    const Bytes bmp_rows(bmp.begin() + 62, bmp.end());
    struct Part {
        const Bytes& bytes;
        off_t at;
    };
    struct Case {
        const Tool& tool;
        const char* input;
        std::vector<Part> parts;
        const char* output;
        Bytes want;
    };
    const Bytes bid = bid_file(p);
    const Case cases[] = {
        {.tool = kDotsout,
         .input = "big.bid",
         .parts = {{.bytes = bid, .at = 0}},
         .output = "big.bmp",
         .want = bmp},
        {.tool = kDotsin,
         .input = "big.bmp",
         .parts = {{.bytes = bmp_header, .at = 0}, {.bytes = bmp_rows, .at = off_t{kRowsAt}}},
         .output = "big.bid",
         .want = bid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Workspace ws;
        const int fd =
            ::open(ws.at(c.input).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        bool written = ::ftruncate(fd, kLength) == 0;
        for (const Part& part : c.parts) {
            written = written && ::pwrite(fd, part.bytes.data(), part.bytes.size(), part.at) ==
                                     static_cast<ssize_t>(part.bytes.size());
        }
        ASSERT_EQ(::close(fd), 0);
        ASSERT_TRUE(written) << std::strerror(errno);
        const Outcome o = run_program(c.tool.path, {c.input}, ws.at(""));
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.err + o.out, "");
        EXPECT_BYTES(ws.get(c.output), c.want);
        EXPECT_EQ(fs::file_size(ws.at(c.input)), static_cast<std::uintmax_t>(kLength));
    }
}

// ---------------------------------------------------------- round trips

struct Size {
    std::int32_t width;
    std::int32_t height;
};

class RoundTrip : public ::testing::TestWithParam<Size> {};

// BID -> dotsout -> dotsin gives the BID file back, and the BMP file that
// dotsout wrote -> dotsin -> dotsout gives that BMP file back, byte for byte.
// Each program overwrites the other's input of the run before.
TEST_P(RoundTrip, BothWaysByteForByte) {
    const Size s = GetParam();
    const Picture p = random_picture(
        s.width, s.height,
        static_cast<std::uint64_t>(s.width) * 10007u + static_cast<std::uint64_t>(s.height));
    const Bytes bid = bid_file(p);
    Workspace ws;
    ws.put("pic.bid", bid);
    const Bytes bmp = ws.expect_conversion(kDotsout, "pic", "pic.bmp");
    EXPECT_BYTES(bmp, bmp_file(as_written(p), p));
    EXPECT_BYTES(ws.expect_conversion(kDotsin, "pic", "pic.bid"), bid);
    EXPECT_BYTES(ws.expect_conversion(kDotsout, "pic", "pic.bmp"), bmp);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RoundTrip,
    ::testing::Values(Size{.width = 1, .height = 1}, Size{.width = 7, .height = 3},
                      Size{.width = 8, .height = 1}, Size{.width = 9, .height = 2},
                      Size{.width = 15, .height = 4}, Size{.width = 33, .height = 5},
                      Size{.width = 64, .height = 48}, Size{.width = 100, .height = 3},
                      Size{.width = 639, .height = 17}, Size{.width = 0, .height = 5},
                      Size{.width = 0, .height = 0}, Size{.width = 13, .height = 0},
                      Size{.width = 9999, .height = 0}, Size{.width = 1, .height = 9999},
                      Size{.width = 9999, .height = 1}, Size{.width = 4001, .height = 777},
                      Size{.width = 9999, .height = 9999}),
    size_name<Size>);

// ------------------------------------------- interruptions and system faults
//
// These run the real programs and make the fault happen for real: a signal
// in the middle of a slowed-down run, a full file system, a failing read, a
// small stack, allocations that fail.

// A picture whose files are larger than the input window and the output
// buffer, so that the rows take several reads and writes.
Picture large_picture() {
    return random_picture(2000, 1000, 11);
}

struct Interruption {
    const char* name;
    int signal;
    // Run one descriptor short of a file without a name (Linux's
    // O_TMPFILE), which takes two, so that the temporary file gets a name,
    // as on a file system without such files: a name left there stays.
    bool named_temporary = false;
};

// The descriptors of a replacing run that has all it needs but the second
// of an unnamed temporary file (the shared-folder tests' replacement rows
// count them the same way).
constexpr rlim_t kDescriptorsForANamedTemporary = 7;

class Interruptions : public ::testing::TestWithParam<std::tuple<const Tool*, Interruption>> {};

// A run interrupted while it writes (each write held back for two seconds)
// removes its temporary file (where it has a name: a file without one goes
// with the process), leaves the previous output whole, and ends by the
// signal itself, so that a shell or xargs sees the interruption.
TEST_P(Interruptions, LeaveThePreviousOutputAndEndByTheSignal) {
    SKIP_UNLESS_STRACE_APPLIES();
    const auto& [tool, c] = GetParam();
    Workspace ws;
    ws.put(expand("pic{in}", *tool), input_of(*tool, large_picture()));
    ws.put(expand("pic{out}", *tool), Bytes(5000, 0xEE));
    const Snapshot before = snapshot(ws.at(""));

    ChildSetup setup =
        under_strace({"-e", "trace=write", "-e", "inject=write:delay_enter=2000000"});
    if (c.named_temporary) {
        setup.descriptor_limit = kDescriptorsForANamedTemporary;
    }
    Running running = start_program(tool->path, {"pic"}, ws.at(""), setup);
    bool started = false;
    eventually([&] {
        started = holds_hidden_file(ws.at("")) ||
                  (!c.named_temporary && !unnamed_files_of_children(running.pid).empty());
        return started || has_ended(running.pid);
    });
    const pid_t program = started ? child_of(running.pid) : -1;
    if (program > 0) {
        EXPECT_EQ(::kill(program, c.signal), 0) << std::strerror(errno);
    }
    const Outcome o = finish_program(running);
    ASSERT_TRUE(started) << "no temporary file appeared; " << describe(o);
    EXPECT_EQ(o.signal, c.signal) << describe(o);
    EXPECT_EQ(o.err + o.out, "");
    EXPECT_TRUE(unchanged_except(before, snapshot(ws.at("")), ""));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Interruptions,
    ::testing::Combine(kBothTools,
                       ::testing::Values(Interruption{.name = "Int", .signal = SIGINT},
                                         Interruption{.name = "Term", .signal = SIGTERM},
                                         Interruption{.name = "Hup", .signal = SIGHUP},
                                         Interruption{.name = "Quit", .signal = SIGQUIT},
                                         Interruption{.name = "Alrm", .signal = SIGALRM},
                                         Interruption{.name = "Usr1", .signal = SIGUSR1},
                                         Interruption{.name = "Usr2", .signal = SIGUSR2},
                                         Interruption{.name = "Xcpu", .signal = SIGXCPU},
                                         Interruption{.name = "Vtalrm", .signal = SIGVTALRM},
                                         Interruption{.name = "Prof", .signal = SIGPROF},
                                         Interruption{.name = "IntNamedTemporary",
                                                      .signal = SIGINT,
                                                      .named_temporary = true},
                                         Interruption{.name = "TermNamedTemporary",
                                                      .signal = SIGTERM,
                                                      .named_temporary = true})),
    case_name<Interruption>);

struct ReadFault {
    const char* name;
    const char* when;  // which read of the input fails, as strace counts them
};

class ReadFaults : public ::testing::TestWithParam<std::tuple<const Tool*, ReadFault>> {};

// A read of the input that fails (EIO, as from a bad sector) ends the run
// with its own message, whether it hits the header or the rows, and leaves
// nothing new: not a refusal, and not a picture with white rows.
TEST_P(ReadFaults, AreReportedAndLeaveNothingNew) {
    SKIP_UNLESS_STRACE_APPLIES();
    const auto& [tool, c] = GetParam();
    Workspace ws;
    const std::string input = expand("pic{in}", *tool);
    ws.put(input, input_of(*tool, large_picture()));
    ws.put(expand("pic{out}", *tool), Bytes(5000, 0xEE));
    // -P: only the calls on the input are traced, and so only they fail.
    const ChildSetup setup = under_strace({"-P", ws.at(input).string(), "-e", "trace=pread64", "-e",
                                           std::string("inject=pread64:error=EIO:when=") + c.when});
    ws.expect_refusal(*tool, {"pic"}, "\n\tfile: " + input + " cannot be read.\n", setup);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ReadFaults,
    ::testing::Combine(kBothTools, ::testing::Values(ReadFault{.name = "Header", .when = "1"},
                                                     ReadFault{.name = "FirstRows", .when = "2"},
                                                     ReadFault{.name = "LaterRows", .when = "3+"})),
    case_name<ReadFault>);

#if defined(__linux__)
struct Writeback {
    const char* name;
    std::optional<Bytes> previous;  // what the output name holds, if anything
    bool early;                     // whether the run hands its output to writeback
};

void PrintTo(const Writeback& c, std::ostream* os) {
    *os << c.name;
}

class Writebacks : public ::testing::TestWithParam<std::tuple<const Tool*, Writeback>> {};

// The ranges a traced run handed to sync_file_range(), in order.
std::vector<std::pair<std::int64_t, std::int64_t>> writeback_ranges(const std::string& trace) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        long long offset = 0;
        long long length = 0;
        const std::size_t call = line.find("sync_file_range(");
        if (call != std::string::npos &&
            std::sscanf(line.c_str() + call, "sync_file_range(%*d, %lld, %lld,", &offset,
                        &length) == 2) {
            ranges.emplace_back(offset, length);
        }
    }
    return ranges;
}

// Whether the file system that holds `where` writes a file renamed over
// another before the rename reaches its journal (ext4 with its default
// auto_da_alloc, btrfs), or keeps nothing over a crash (tmpfs).
bool orders_data_before_rename(const fs::path& where) {
    constexpr std::uint32_t kExt4 = 0xEF53;
    constexpr std::uint32_t kBtrfs = 0x9123683E;
    constexpr std::uint32_t kTmpfs = 0x01021994;
    struct statfs sf {};
    EXPECT_EQ(::statfs(where.c_str(), &sf), 0) << std::strerror(errno);
    const auto type = static_cast<std::uint32_t>(sf.f_type);
    return type == kExt4 || type == kBtrfs || type == kTmpfs;
}

// Replacing a file that holds data, the output goes to writeback while it is
// written, in 4 MiB stretches, and its tail before the rename: together
// exactly the whole new file, once. A new output name, or an empty file
// under it, is left to the system's own writeback.
TEST_P(Writebacks, StartOnlyWhenAFileWithDataIsReplaced) {
    SKIP_UNLESS_STRACE_APPLIES();
    const auto& [tool, c] = GetParam();
    // About 12.5 MB each way: three whole stretches and a tail.
    const Picture p = random_picture(9999, 9999, 31);
    Workspace ws;
    ws.put(expand("pic{in}", *tool), input_of(*tool, p));
    const std::string output = expand("pic{out}", *tool);
    if (c.previous) {
        ws.put(output, *c.previous);
    }
    ScratchFolder traces;
    ChildSetup setup = under_strace({});
    setup.prefix = {"strace", "-qq", "-o", traces.name("trace"), "-e", "trace=sync_file_range",
                    "--"};
    const Bytes want = output_of(*tool, p);
    EXPECT_BYTES(ws.expect_conversion(*tool, "pic", output, setup), want);

    const Bytes trace = traces.get("trace");
    auto ranges = writeback_ranges(std::string(trace.begin(), trace.end()));
    // Where the file system does not order data before a rename by itself
    // (XFS, and any but these three), the run ends by waiting for the whole
    // file: offset 0, length 0. ext4, btrfs and tmpfs need no wait.
    if (c.early) {
        const bool ordered = orders_data_before_rename(ws.root());
        const bool waited =
            !ranges.empty() && ranges.back() == std::make_pair(std::int64_t{0}, std::int64_t{0});
        EXPECT_EQ(waited, !ordered) << (ordered ? "a wait where the file system needs none"
                                                : "no wait where the file system needs one");
        if (waited) {
            ranges.pop_back();
        }
    }
    if (!c.early) {
        EXPECT_TRUE(ranges.empty()) << ranges.size() << " ranges";
        return;
    }
    constexpr std::int64_t kStretch = 4 * 1024 * 1024;
    const auto size = static_cast<std::int64_t>(want.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (std::int64_t at = 0; at < size; at += kStretch) {
        expected.emplace_back(at, std::min(kStretch, size - at));
    }
    EXPECT_EQ(ranges, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Writebacks,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(
            Writeback{
                .name = "ReplacingAFileWithData", .previous = Bytes(5000, 0xEE), .early = true},
            Writeback{.name = "ReplacingAnEmptyFile", .previous = Bytes(), .early = false},
            Writeback{.name = "NewOutput", .previous = std::nullopt, .early = false})),
    case_name<Writeback>);

// The calls of a traced run (strace -o) that create a file.
std::vector<std::string> creating_calls(const std::string& trace) {
    std::vector<std::string> calls;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("open") != std::string::npos &&
            (line.find("O_CREAT") != std::string::npos ||
             line.find("O_TMPFILE") != std::string::npos)) {
            calls.push_back(line);
        }
    }
    return calls;
}

class TemporaryFiles : public ::testing::TestWithParam<const Tool*> {};

// The temporary file is made anew, never opened where something already
// holds its name: O_CREAT with O_EXCL, or O_TMPFILE, which names nothing.
// While it replaces a file, only its owner may open it (0600) until that
// file's access is carried over: others' access comes from the old file,
// never from the umask.
TEST_P(TemporaryFiles, AreMadeAnewAndPrivateWhileTheyReplace) {
    SKIP_UNLESS_STRACE_APPLIES();
    const Tool& tool = *GetParam();
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new output");
        Workspace ws;
        ws.put(expand("pic{in}", tool), input_of(tool, small_picture()));
        if (replacing) {
            ws.put(expand("pic{out}", tool), Bytes(5000, 0xEE));
            ws.chmod(expand("pic{out}", tool), fs::perms(0644));
        }
        ScratchFolder traces;
        ChildSetup setup = under_strace({});
        setup.prefix = {
            "strace", "-qq", "-o", traces.name("trace"), "-e", "trace=open,openat,openat2,creat",
            "--"};
        ws.expect_conversion(tool, "pic", expand("pic{out}", tool), setup);
        const Bytes trace = traces.get("trace");
        const std::vector<std::string> calls =
            creating_calls(std::string(trace.begin(), trace.end()));
        ASSERT_FALSE(calls.empty()) << "no file was created";
        for (const std::string& call : calls) {
            EXPECT_TRUE(call.find("O_EXCL") != std::string::npos ||
                        call.find("O_TMPFILE") != std::string::npos)
                << call;
            if (replacing) {
                EXPECT_NE(call.find(", 0600)"), std::string::npos) << call;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, TemporaryFiles, kBothTools, tool_name);

struct FullDisk {
    const char* name;
    std::vector<Planted> previous;  // what the output name holds
    Needs needs = {};
};

class FullDisks : public ::testing::TestWithParam<std::tuple<const Tool*, FullDisk>> {};

// On a file system that fills up during the run, the failure is reported and
// whatever the output name held before stays as it was: a plain file, the
// target of a link, a file with a second name.
TEST_P(FullDisks, LeaveThePreviousOutputWhole) {
    const auto& [tool, c] = GetParam();
    SKIP_UNLESS_MET(c.needs);
    Workspace ws;
    ws.make_dir("fs");
    // Room for the input and a small previous output, not for the new one.
    const SmallFileSystem small(ws.at("fs"), 400 * 1024);
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the file size limit cases cover the write failure";
    }
    ws.put(expand("fs/pic{in}", *tool), input_of(*tool, large_picture()));
    plant(ws, *tool, c.previous);
    ws.expect_refusal(*tool, {"fs/pic"},
                      message(Says::cannot_write, *tool, expand("fs/pic{out}", *tool)));
}

// A tmpfs under wine reports no volume serial number, and an output whose
// identity cannot be learned is never replaced.
constexpr const char* kNoIdentityUnderWine = "a tmpfs under wine reports no file identity";

INSTANTIATE_TEST_SUITE_P(
    Cli, FullDisks,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(FullDisk{.name = "NoPreviousOutput", .previous = {}},
                          FullDisk{.name = "PlainFile",
                                   .previous = {{"fs/pic{out}", old_file(20000)}},
                                   .needs = {.not_for_windows = kNoIdentityUnderWine}},
                          FullDisk{.name = "SymbolicLink",
                                   .previous = {{"fs/keep/real", old_file(20000)},
                                                {"fs/pic{out}", link_to("keep/real")}},
                                   .needs = {.not_for_windows = kNoIdentityUnderWine}},
                          FullDisk{.name = "HardLink",
                                   .previous = {{"fs/pic{out}", old_file(20000)},
                                                {"fs/second-name", hard_link_to("fs/pic{out}")}},
                                   .needs = {.not_for_windows = kNoIdentityUnderWine}})),
    case_name<FullDisk>);
#endif

// Suites whose cases run each tool once.
class SmallStacks : public ::testing::TestWithParam<const Tool*> {};
class KilledRuns : public ::testing::TestWithParam<const Tool*> {};
class AddressSpaceLimits : public ::testing::TestWithParam<const Tool*> {};
// Faults made by a library preloaded into the programs.
class PreloadedFaults : public ::testing::TestWithParam<const Tool*> {};
class ConcurrentRuns : public ::testing::TestWithParam<const Tool*> {};
class FileIdentity : public ::testing::TestWithParam<const Tool*> {};
class UserNamespaces : public ::testing::TestWithParam<const Tool*> {};
class VanishingOldOutputs : public ::testing::TestWithParam<const Tool*> {};
class FailedCloses : public ::testing::TestWithParam<const Tool*> {};
class FifoReaderLeaving : public ::testing::TestWithParam<const Tool*> {};
class ReadmeBatchLine : public ::testing::TestWithParam<const Tool*> {};

// Killed by SIGKILL at a random moment, a run that writes a 9999 by 9999
// picture leaves no new name in the folder where the file system makes
// files without one (Linux's O_TMPFILE: ext4, XFS, btrfs, tmpfs): the
// picture goes to such a file, named only once it is whole. A new output
// gets its name in one step, so the kills fall anywhere in its run and
// after it. A replacement is named beside the output and exchanged with it
// at once, and the old file removed, and only a kill between those three
// system calls may leave that name, as the manual pages say: a temporary
// name of the output's (a dot, the name, a dot, six lower-case letters and
// digits) that holds the whole new picture while the output still holds
// the old one, or that is a second link of the whole new output, or that
// holds the old file beside the whole new output. Anything else is litter. The kills
// of replacing runs fall in the first four fifths of the quickest one, on
// the writing. A previous output keeps its bytes, or holds the whole new
// picture where the kill came after the rename. Each round runs in a folder
// of its own, so that what one round leaves cannot fail another.
TEST_P(KilledRuns, LeaveNoNewNameBehind) {
    SKIP_FOR_WINDOWS_PROGRAMS("the Windows programs write to a named temporary file");
    const Tool& tool = *GetParam();
    Workspace ws;
    if (!takes_unnamed_files(ws.root())) {
        GTEST_SKIP() << "this file system makes no file without a name (O_TMPFILE)";
    }
    const Picture p = random_picture(9999, 9999, 61);
    const std::string input = expand("pic{in}", tool);
    const std::string output = expand("pic{out}", tool);
    ws.put(input, input_of(tool, p));
    const Bytes want = output_of(tool, p);
    const Bytes old(5000, 0xEE);
    // A folder with the input (a second link of it) and, for a replacing
    // round, the old output.
    const auto prepare = [&](const std::string& relative, bool previous) {
        ws.make_dir(relative);
        ws.hard_link(input, relative + "/" + input);
        if (previous) {
            ws.put(relative + "/" + output, old);
        }
        return ws.at(relative);
    };
    // The temporary name of a replacement: "." output "." and six of [a-z0-9].
    const auto is_temporary_name = [&](const std::string& name) {
        const std::string head = "." + output + ".";
        return name.size() == head.size() + 6 && name.starts_with(head) &&
               std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    };

    // The quickest of three whole runs of each kind, to place the kills.
    using Clock = std::chrono::steady_clock;
    long long quickest[2] = {std::numeric_limits<long long>::max(),
                             std::numeric_limits<long long>::max()};
    for (int i = 0; i < 6; ++i) {
        const bool previous = i % 2 == 0;
        const fs::path place = prepare("timing" + std::to_string(i), previous);
        const Clock::time_point start = Clock::now();
        const Outcome o = run_program(tool.path, {"pic"}, place);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        quickest[previous] = std::min(quickest[previous], static_cast<long long>(took));
        ASSERT_EQ(o.status, 0) << describe(o);
        fs::remove_all(place);
    }
    std::mt19937_64 random(62);
    std::uniform_int_distribution<long long> new_output_moment(0, quickest[0] * 6 / 5);
    std::uniform_int_distribution<long long> replacing_moment(0, quickest[1] * 4 / 5);
    constexpr int kRounds = 100;
    int killed = 0;
    int left_in_the_window = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool previous = round % 2 == 0;
        const std::string name = "round" + std::to_string(round);
        const fs::path place = prepare(name, previous);
        const long long moment = previous ? replacing_moment(random) : new_output_moment(random);
        Running running = start_program(tool.path, {"pic"}, place, {});
        std::this_thread::sleep_for(std::chrono::microseconds(moment));
        ::kill(running.pid, SIGKILL);
        const Outcome o = finish_program(running);
        killed += o.signal == SIGKILL;
        std::vector<std::string> names;
        std::string temporary;
        for (const auto& item : fs::directory_iterator(place)) {
            const std::string entry = item.path().filename().string();
            if (o.signal == SIGKILL && previous && temporary.empty() && is_temporary_name(entry)) {
                temporary = entry;
            } else {
                names.push_back(entry);
            }
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {input};
        if (fs::exists(place / output)) {
            expected.push_back(output);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(names, expected) << describe(o);
        // Killed after its rename, a run has left the whole new picture.
        if (o.signal != SIGKILL) {
            EXPECT_EQ(o.status, 0) << describe(o);
            EXPECT_BYTES(ws.get(name + "/" + output), want);
        } else if (previous) {
            const Bytes got = ws.get(name + "/" + output);
            EXPECT_TRUE(got == old || got == want) << difference(got, old);
            if (!temporary.empty()) {
                // Killed between the link and the exchange: the whole new
                // picture under the temporary name, the output as it was,
                // or both names of the one new file. Killed between the
                // exchange and the removal of the old file: the old file
                // under the temporary name, beside the whole new output.
                ++left_in_the_window;
                const Bytes left = ws.get(name + "/" + temporary);
                const bool second_link = fs::equivalent(place / temporary, place / output);
                const bool new_beside_old = got == old && left == want;
                const bool old_beside_new = got == want && left == old && !second_link;
                EXPECT_TRUE(new_beside_old || second_link || old_beside_new)
                    << temporary << " is left beside the output, holding neither picture whole: "
                    << difference(left, want);
                if (second_link) {
                    EXPECT_BYTES(left, want);
                }
            }
        }
        fs::remove_all(place);
    }
    EXPECT_GT(killed, kRounds / 2) << "most runs ended before their kill";
    // How often a kill fell between the link and the rename (rarely).
    RecordProperty("left_in_the_window", left_in_the_window);
}

// The stream buffers are not on the stack: a 256 KiB stack limit, smaller
// than the two of them, converts as any run does.
TEST_P(SmallStacks, StillConvert) {
    const Tool& tool = *GetParam();
    const Picture p = large_picture();
    Workspace ws;
    ws.put(expand("pic{in}", tool), input_of(tool, p));
    ChildSetup setup;
    setup.stack_limit = 256 * 1024;
    EXPECT_BYTES(ws.expect_conversion(tool, "pic", expand("pic{out}", tool), setup),
                 output_of(tool, p));
}

// The static programs start in 1500 KiB of address space (ulimit -v 1500):
// their buffers are made as a run needs them, none is static zero-filled
// data that the kernel maps at the exec, so that a limit just below what a
// run needs ends with the message of a memory shortage, never by a signal.
// A program that loads the C library cannot start there at all (the
// library's own mapping is larger), and is left out.
TEST_P(AddressSpaceLimits, At1500KiBConvertOrSayNotEnoughMemory) {
#if DOTS_PROGRAMS_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime needs terabytes of address space";
#elif !DOTS_PROGRAMS_STATIC
    GTEST_SKIP() << "programs that load the C library cannot start in 1500 KiB";
#else
    SKIP_UNLESS_MET(Needs{.own_programs = true});
    const Tool& tool = *GetParam();
    const Picture p = large_picture();
    Workspace ws;
    ws.put(expand("pic{in}", tool), input_of(tool, p));
    const std::string output = expand("pic{out}", tool);
    const Snapshot before = snapshot(ws.root());
    ChildSetup setup;
    setup.address_space_limit = 1500 * 1024;
    const Outcome o = run_program(tool.path, {"pic"}, ws.root(), setup);
    EXPECT_EQ(o.signal, 0) << describe(o);
    if (o.status == 0) {
        EXPECT_EQ(o.err + o.out, "");
        EXPECT_BYTES(ws.get(output), output_of(tool, p));
    } else {
        EXPECT_EQ(o.status, 1) << describe(o);
        EXPECT_EQ(o.err, "\n\tnot enough memory.\n");
        EXPECT_TRUE(unchanged_except(before, snapshot(ws.root()), ""));
    }
#endif
}

// Under an address-space limit (ulimit -v) too small for a run, the program
// says "not enough memory" and ends with status 1; from the first limit at
// which it converts, it converts. The limits rise 4 KiB at a time from where
// the program cannot start at all: there the kernel ends the exec with
// SIGSEGV itself, or execve() fails, before any of the program runs, and a
// program that loads the C library may also be refused by the loader
// (status 127). Once the program's own start has run, nothing ends by a
// signal or with another status.
TEST_P(AddressSpaceLimits, TooSmallToRunSayNotEnoughMemory) {
#if DOTS_PROGRAMS_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime needs terabytes of address space";
#else
    SKIP_UNLESS_MET(Needs{.own_programs = true});
#if DOTS_PROGRAMS_STATIC
    constexpr bool kLoadsTheCLibrary = false;
#else
    constexpr bool kLoadsTheCLibrary = true;
#endif
    const Tool& tool = *GetParam();
    const Picture p = large_picture();
    Workspace ws;
    ws.put(expand("pic{in}", tool), input_of(tool, p));
    const std::string output = expand("pic{out}", tool);
    const Snapshot before = snapshot(ws.root());
    constexpr rlim_t kStep = 4096;
    constexpr rlim_t kHighest = 64 * 1024 * 1024;
    bool started = false;  // a lower limit gave an outcome of the program's own
    int short_of_memory = 0;
    rlim_t limit = 256 * 1024;
    for (; limit <= kHighest; limit += kStep) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit / 1024));
        ChildSetup setup;
        setup.address_space_limit = limit;
        const Outcome o = run_program(tool.path, {"pic"}, ws.root(), setup);
        if (o.status == 0) {
            EXPECT_EQ(o.err + o.out, "");
            EXPECT_BYTES(ws.get(output), output_of(tool, p));
            break;
        }
        const bool not_started =
            o.signal == SIGSEGV || (o.status == 127 && (o.err.empty() || kLoadsTheCLibrary));
        if (!started && not_started) {
            continue;
        }
        started = true;
        if (o.status != 1 || o.err != "\n\tnot enough memory.\n" || !o.out.empty()) {
            ADD_FAILURE() << describe(o);
            break;
        }
        ++short_of_memory;
        EXPECT_TRUE(unchanged_except(before, snapshot(ws.root()), ""));
    }
    EXPECT_LE(limit, kHighest) << "no limit up to " << kHighest / 1024 << " KiB converts";
    EXPECT_GT(short_of_memory, 0) << "no limit gave the message";
    RecordProperty("smallest_converting_limit_kib", std::to_string(limit / 1024));
#endif
}

// With every allocation of 100 bytes up to 64 KiB failing, a run whose row
// buffer is that large says so; one whose rows are smaller still converts.
// (The run record, a few hundred KiB made at the start of every run, is
// beyond that range: a failure there would fail both runs alike.)
TEST_P(PreloadedFaults, FailedAllocationsSayNotEnoughMemory) {
#if DOTS_PROGRAMS_SANITIZED || !defined(DOTS_FAIL_ALLOC_PATH)
    GTEST_SKIP()
        << "no allocation shim for these programs (a sanitizer's own allocator, or not glibc)";
#elif DOTS_PROGRAMS_STATIC
    GTEST_SKIP() << "static programs load no preloaded library (the dynamic preset runs this)";
#else
    SKIP_UNLESS_MET(Needs{.own_programs = true});
    const Tool& tool = *GetParam();
    ChildSetup setup;
    setup.environment = {std::string("LD_PRELOAD=") + DOTS_FAIL_ALLOC_PATH,
                         "DOTS_FAIL_ALLOC_FROM=100", "DOTS_FAIL_ALLOC_BELOW=65536"};
    Workspace ws;
    ws.put(expand("wide{in}", tool), input_of(tool, random_picture(900, 3, 4)));
    ws.expect_refusal(tool, {"wide"}, "\n\tnot enough memory.\n", setup);
    const Picture narrow = random_picture(40, 30, 4);
    ws.put(expand("narrow{in}", tool), input_of(tool, narrow));
    EXPECT_BYTES(ws.expect_conversion(tool, "narrow", expand("narrow{out}", tool), setup),
                 output_of(tool, narrow));
#endif
}

// Two runs that write the same output name at the same time leave one whole
// picture of the two under it, never a mixture, and nothing else. strace
// stops each run at its first write (SIGSTOP), so that both hold a temporary
// file with part of their picture before either goes on: the runs overlap.
// Where strace cannot see the programs (an emulator), the runs start at
// once and go freely: the picture is still checked, the overlap is not.
TEST_P(ConcurrentRuns, LeaveOneWholePicture) {
    // A deadline of its own, far beyond the second or so that the test
    // takes: where a broken build's runs never write, stay stopped or never
    // end, they are killed at it and the test fails, instead of waiting a
    // minute for each thing that does not happen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const auto past_deadline = [&] { return std::chrono::steady_clock::now() > deadline; };
    const auto by_deadline = [&](const std::function<bool()>& condition) {
        return eventually([&] { return condition() || past_deadline(); }) && condition();
    };
    const auto finish_by_deadline = [&](Running& r) {
        by_deadline([&] { return has_ended(r.pid); });
        if (!has_ended(r.pid)) {
            ADD_FAILURE() << "a run had not ended by the test's deadline";
            kill_run(r);
        }
        return finish_program(r);
    };
    const bool held = !unmet(Needs{.strace = true});
    const Tool& tool = *GetParam();
    // Outputs of several blocks, so that the first write comes amid the rows;
    // larger ones for free runs, which then most likely overlap.
    const std::int32_t height = held ? 400 : 3000;
    const Picture first = random_picture(9999, height, 21);
    const Picture second = random_picture(9999, height, 22);
    Workspace ws;
    ws.put(expand("scan.v1{in}", tool), input_of(tool, first));
    ws.put(expand("scan.v2{in}", tool), input_of(tool, second));
    const std::string output = expand("scan{out}", tool);
    const ChildSetup setup =
        held ? under_strace({"-e", "trace=write", "-e", "inject=write:signal=SIGSTOP:when=1"})
             : ChildSetup{};
    // Temporary files that hold part of a picture, named or without a name
    // (held by the programs): their runs have written and stopped.
    std::vector<pid_t> tracers;
    const auto written_temporaries = [&] {
        std::size_t count = 0;
        for (const auto& item : fs::directory_iterator(ws.root())) {
            std::error_code ec;
            count += item.path().filename().string().starts_with(".") &&
                     fs::file_size(item.path(), ec) > 0 && !ec;
        }
        for (const pid_t tracer : tracers) {
            for (const off_t size : unnamed_files_of_children(tracer)) {
                count += size > 0;
            }
        }
        return count;
    };
    for (int round = 0; round < (held ? 4 : 8) && !past_deadline(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Snapshot before = snapshot(ws.root());
        tracers.clear();
        Running a = start_program(tool.path, {expand("scan.v1{in}", tool)}, ws.root(), setup);
        if (held) {
            tracers.push_back(a.pid);
            by_deadline([&] { return written_temporaries() == 1 || has_ended(a.pid); });
        }
        Running b = start_program(tool.path, {expand("scan.v2{in}", tool)}, ws.root(), setup);
        if (held) {
            tracers.push_back(b.pid);
            const bool overlapped =
                by_deadline([&] {
                    return written_temporaries() == 2 || has_ended(a.pid) || has_ended(b.pid);
                }) &&
                written_temporaries() == 2;
            EXPECT_TRUE(overlapped) << "the runs did not both write before either ended";
            for (const Running* r : {&a, &b}) {
                const pid_t program = has_ended(r->pid) ? -1 : child_of(r->pid);
                if (program > 0) {
                    ::kill(program, SIGCONT);
                }
            }
        }
        const Outcome oa = finish_by_deadline(a);
        const Outcome ob = finish_by_deadline(b);
        EXPECT_EQ(oa.status, 0) << describe(oa);
        EXPECT_EQ(ob.status, 0) << describe(ob);
        EXPECT_TRUE(unchanged_except(before, snapshot(ws.root()), output));
        const Bytes got = ws.get(output);
        EXPECT_TRUE(got == output_of(tool, first) || got == output_of(tool, second))
            << "a mixture: " << difference(got, output_of(tool, first));
    }
    EXPECT_FALSE(past_deadline()) << "the rounds did not all run by the test's deadline";
}

// A close() of the output that fails, as on a network file system or under
// a quota that refuses the data late, fails the run like any failed write:
// reported, the temporary file removed, a previous output left whole. No
// local file system fails at close, so a preloaded close() does it
// (tests/fail_close.cpp); with it loaded but not failing, the run converts.
TEST_P(PreloadedFaults, AFailedCloseOfTheOutputIsReported) {
#if DOTS_PROGRAMS_SANITIZED || !defined(DOTS_FAIL_CLOSE_PATH)
    GTEST_SKIP() << "no close() shim for these programs (a sanitizer runtime must load first, "
                    "or not Linux)";
#elif DOTS_PROGRAMS_STATIC
    GTEST_SKIP() << "static programs load no preloaded library (the dynamic preset runs this)";
#else
    SKIP_UNLESS_MET(Needs{.own_programs = true});
    const Tool& tool = *GetParam();
    const Picture p = large_picture();
    ChildSetup loaded;
    loaded.environment = {std::string("LD_PRELOAD=") + DOTS_FAIL_CLOSE_PATH};
    ChildSetup failing = loaded;
    failing.environment.emplace_back("DOTS_FAIL_CLOSE=1");
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "previous output" : "no previous output");
        Workspace ws;
        ws.put(expand("pic{in}", tool), input_of(tool, p));
        if (previous) {
            ws.put(expand("pic{out}", tool), Bytes(5000, 0xEE));
        }
        ws.expect_refusal(tool, {"pic"},
                          message(Says::cannot_write, tool, expand("pic{out}", tool)), failing);
        EXPECT_BYTES(ws.expect_conversion(tool, "pic", expand("pic{out}", tool), loaded),
                     output_of(tool, p));
    }
#endif
}

// The same failed close() for programs of every build, the static ones too,
// which load no preloaded library: strace makes the output's first close()
// fail with EIO. Which close() of the run that is, a run under strace -y
// shows first: the first of the temporary file, which has no name (#inode)
// or a hidden one.
TEST_P(FailedCloses, AFailedCloseOfTheOutputIsReported) {
    SKIP_UNLESS_STRACE_APPLIES();
    const Tool& tool = *GetParam();
    const Picture p = large_picture();
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "previous output" : "no previous output");
        Workspace ws;
        ScratchFolder logs;
        const std::string input = expand("pic{in}", tool);
        const std::string output = expand("pic{out}", tool);
        ws.put(input, input_of(tool, p));
        const auto prepare = [&] {
            if (previous) {
                ws.put(output, Bytes(5000, 0xEE));
            } else {
                fs::remove(ws.at(output));
            }
        };
        prepare();
        ChildSetup traced = under_strace({"-y", "-e", "trace=close"});
        traced.prefix[4] = logs.name("closes.log");  // after -o
        EXPECT_BYTES(ws.expect_conversion(tool, "pic", output, traced), output_of(tool, p));
        const std::string in_folder = fs::canonical(ws.root()).string() + "/";
        std::ifstream log(logs.at("closes.log"));
        int ordinal = 0;
        int output_close = 0;
        for (std::string line; output_close == 0 && std::getline(log, line);) {
            const std::size_t call = line.find("close(");
            if (call == std::string::npos) {
                continue;
            }
            ++ordinal;
            // The temporary file: one without a name (#inode) or a hidden one.
            const std::size_t path = line.find('<', call);
            const std::size_t part = path + 1 + in_folder.size();
            if (path != std::string::npos &&
                line.compare(path + 1, in_folder.size(), in_folder) == 0 && part < line.size() &&
                (line[part] == '#' || line[part] == '.')) {
                output_close = ordinal;
            }
        }
        ASSERT_GT(output_close, 0) << "no close() of the output under strace -y";
        prepare();
        const ChildSetup failing =
            under_strace({"-e", "trace=close", "-e",
                          "inject=close:error=EIO:when=" + std::to_string(output_close)});
        ws.expect_refusal(tool, {"pic"}, message(Says::cannot_write, tool, output), failing);
    }
}

#if defined(__linux__)
// The output is the input only when both its device and its inode are the
// input's: a file on another file system that has the input's inode number
// is an ordinary previous output, and is replaced.
TEST_P(FileIdentity, TheInputsInodeOnAnotherFileSystemIsReplaced) {
    SKIP_FOR_WINDOWS_PROGRAMS("a tmpfs under wine reports no file identity");
    const Tool& tool = *GetParam();
    const Picture p = small_picture();
    Workspace ws;
    ws.make_dir("one");
    ws.make_dir("two");
    const SmallFileSystem one(ws.at("one"), 1 << 20);
    const SmallFileSystem two(ws.at("two"), 1 << 20);
    if (!one.mounted() || !two.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // The first file of each new tmpfs gets the same inode number.
    ws.put(expand("one/pic{in}", tool), input_of(tool, p));
    ws.put("two/old", Bytes(5000, 0xEE));
    struct stat input {};
    struct stat old {};
    ASSERT_EQ(::lstat(ws.at(expand("one/pic{in}", tool)).c_str(), &input), 0);
    ASSERT_EQ(::lstat(ws.at("two/old").c_str(), &old), 0);
    ASSERT_NE(input.st_dev, old.st_dev);
    if (input.st_ino != old.st_ino) {
        GTEST_SKIP() << "this kernel numbers the files of each tmpfs from a shared count";
    }
    ws.symlink("../two/old", expand("one/pic{out}", tool));
    EXPECT_BYTES(ws.expect_conversion(tool, "one/pic", "two/old"), output_of(tool, p));
}
#endif

// Root holds CAP_FOWNER over every file, and replaces another user's file in
// a sticky folder of that user's. Root of a user namespace (unshare -r, which
// maps only root's own id) holds it there too, but the kernel counts it only
// over files whose owner and group are mapped into the namespace: the rename
// would be refused after the whole picture was written, so the run is
// refused before it writes anything.
TEST_P(UserNamespaces, CapabilitiesCountOnlyOverMappedOwners) {
    SKIP_FOR_WINDOWS_PROGRAMS("user namespaces are Linux's");
    if (!running_as_root()) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    if (run_program("unshare", {"-r", "true"}, ".").status != 0) {
        GTEST_SKIP() << "unshare -r cannot make a user namespace here (util-linux, "
                        "user.max_user_namespaces)";
    }
    const Tool& tool = *GetParam();
    const Picture p = small_picture();
    constexpr uid_t kOther = 54321;  // no account, and mapped into no namespace of the test's
    for (const bool in_namespace : {false, true}) {
        SCOPED_TRACE(in_namespace ? "in a user namespace" : "in the first namespace");
        Workspace ws;
        ws.make_dir("shared");
        ws.put(expand("shared/pic{in}", tool), input_of(tool, p));
        const std::string output = expand("shared/pic{out}", tool);
        ws.put(output, Bytes(5000, 0xEE));
        ASSERT_EQ(::chown(ws.at(output).c_str(), kOther, kOther), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(ws.at(output).c_str(), 0666), 0) << std::strerror(errno);
        ASSERT_EQ(::chown(ws.at("shared").c_str(), kOther, kOther), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(ws.at("shared").c_str(), 01777), 0) << std::strerror(errno);
        if (in_namespace) {
            ChildSetup setup;
            setup.prefix = {"unshare", "-r"};
            ws.expect_refusal(tool, {"shared/pic"}, message(Says::cannot_create, tool, output),
                              setup);
        } else {
            EXPECT_BYTES(ws.expect_conversion(tool, "shared/pic", output), output_of(tool, p));
        }
    }
}

// The permission bits of the file `at`, or ~0 where it has none.
mode_t fs_mode(const std::filesystem::path& at) {
    struct stat st {};
    return ::lstat(at.c_str(), &st) == 0 ? st.st_mode & 07777 : static_cast<mode_t>(~0u);
}

// The old output is deleted after its access was carried over to the
// replacement and before the replacement is moved in: strace holds the
// first rename for a second, and the old output goes while it waits. The
// output is then a new file, and has what a new file gets there (as a run
// without an old output makes it), not the old file's private mode. Both
// ways of the temporary file: one without a name until the end (O_TMPFILE,
// the replacement still open at the rename), and a named one, closed by
// then, which a run gets with one descriptor too few for the first: the
// fewest descriptors with which a replacement converts.
TEST_P(VanishingOldOutputs, LeaveANewFilesAccess) {
    SKIP_UNLESS_STRACE_APPLIES();
    const Tool& tool = *GetParam();
    const Picture p = small_picture();
    Workspace ws;
    ScratchFolder logs;
    ws.put(expand("pic{in}", tool), input_of(tool, p));
    const std::string output = expand("pic{out}", tool);
    ChildSetup plain;
    plain.umask = 022;
    EXPECT_BYTES(ws.expect_conversion(tool, "pic", output, plain), output_of(tool, p));
    const mode_t new_file_mode = fs_mode(ws.at(output));
    ASSERT_NE(new_file_mode, 0600u);
    const auto plant_old_output = [&] {
        ws.put(output, Bytes(5000, 0xEE));
        ASSERT_EQ(::chmod(ws.at(output).c_str(), 0600), 0) << std::strerror(errno);
    };
    const std::string log = logs.name("strace.log");
    const auto traced = [&](std::optional<rlim_t> descriptors, bool held) {
        ChildSetup setup =
            held ? under_strace({"-e", "trace=renameat,renameat2,linkat", "-e",
                                 "inject=renameat,renameat2:delay_enter=1000000:when=1"})
                 : under_strace({"-e", "trace=renameat,renameat2,linkat"});
        setup.prefix[4] = log;  // after -o
        setup.umask = 022;
        setup.descriptor_limit = descriptors;
        fs::remove(log);  // nothing of an earlier run's calls is taken for this one's
        return setup;
    };
    const auto log_holds = [&](const char* call) {
        std::ifstream text(log);
        std::string line;
        bool seen = false;
        while (!seen && std::getline(text, line)) {
            seen = line.find(call) != std::string::npos;
        }
        return seen;
    };
    std::optional<rlim_t> fewest;
    for (rlim_t descriptors = 3; descriptors <= 32 && !fewest; ++descriptors) {
        plant_old_output();
        if (run_program(tool.path, {"pic"}, ws.root(), traced(descriptors, false)).status == 0) {
            fewest = descriptors;
        }
    }
    ASSERT_TRUE(fewest.has_value()) << "no replacement converts with up to 32 descriptors";

    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a named temporary file" : "a temporary file without a name");
        plant_old_output();
        Running running = start_program(tool.path, {"pic"}, ws.root(),
                                        traced(named ? fewest : std::nullopt, true));
        const bool renaming =
            eventually([&] { return log_holds("rename") || has_ended(running.pid); });
        const bool removed = ::unlink(ws.at(output).c_str()) == 0;
        const Outcome o = finish_program(running);
        ASSERT_TRUE(renaming && removed) << "the run reached no rename; " << describe(o);
        EXPECT_EQ(log_holds("linkat("), !named) << "not the way asked for";
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.err + o.out, "");
        EXPECT_BYTES(ws.get(output), output_of(tool, p));
        EXPECT_EQ(fs_mode(ws.at(output)), new_file_mode);
    }
}

// A FIFO whose reader goes away in the middle of the picture: the write
// fails (SIGPIPE is ignored) and the run says so, instead of being killed.
TEST_P(FifoReaderLeaving, MakesTheWriteFail) {
    SKIP_FOR_WINDOWS_PROGRAMS("FIFOs are POSIX");
    const Tool& tool = *GetParam();
    Workspace ws;
    ws.put(expand("pic{in}", tool), input_of(tool, large_picture()));
    const std::string output = expand("pic{out}", tool);
    ws.fifo(output);
    const int reader = ::open(ws.at(output).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const Snapshot before = snapshot(ws.at(""));
    Running running = start_program(tool.path, {"pic"}, ws.at(""), {});
    // The first bytes arrive, then the reader goes away.
    char first[16];
    const bool arrived = eventually([&] { return ::read(reader, first, sizeof first) > 0; });
    ::close(reader);
    const Outcome o = finish_program(running);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(o.status, 1) << describe(o);
    EXPECT_EQ(o.err, message(Says::cannot_write, tool, output));
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(unchanged_except(before, snapshot(ws.at("")), ""));
}

INSTANTIATE_TEST_SUITE_P(Cli, SmallStacks, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, KilledRuns, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, AddressSpaceLimits, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, PreloadedFaults, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, ConcurrentRuns, kBothTools, tool_name);
#if defined(__linux__)
INSTANTIATE_TEST_SUITE_P(Cli, FileIdentity, kBothTools, tool_name);
#endif
INSTANTIATE_TEST_SUITE_P(Cli, UserNamespaces, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, VanishingOldOutputs, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, FailedCloses, kBothTools, tool_name);
INSTANTIATE_TEST_SUITE_P(Cli, FifoReaderLeaving, kBothTools, tool_name);

struct FifoReader {
    const char* name;
    int ignored;  // a signal the program starts with ignored, or 0
};

class FifoOutputs : public ::testing::TestWithParam<std::tuple<const Tool*, FifoReader>> {};

// A FIFO output is written directly and waits for its reader like any
// output: a reader that lets the FIFO fill up before it drains gets the
// whole picture, and the run succeeds. A signal that the program was started
// with ignored (nohup, a background job) stays ignored: sent while the run
// waits on the full FIFO, it changes nothing.
TEST_P(FifoOutputs, AReaderThatDrainsLateGetsTheWholePicture) {
    SKIP_FOR_WINDOWS_PROGRAMS("FIFOs are POSIX");
    const auto& [tool, c] = GetParam();
    const Picture p = large_picture();
    Workspace ws;
    ws.put(expand("pic{in}", *tool), input_of(*tool, p));
    const std::string output = expand("pic{out}", *tool);
    ws.fifo(output);
    const int reader = ::open(ws.at(output).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const Snapshot before = snapshot(ws.root());
    ChildSetup setup;
    if (c.ignored != 0) {
        setup.ignored_signals = {c.ignored};
    }
    Running running = start_program(tool->path, {"pic"}, ws.root(), setup);
    // Full: the program waits in a write (the picture is larger than the FIFO).
#if defined(F_GETPIPE_SZ)
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
#else
    const int capacity = 1;
#endif
    const bool full = eventually([&] {
        int held = 0;
        return (::ioctl(reader, FIONREAD, &held) == 0 && held >= capacity) ||
               has_ended(running.pid);
    });
    if (c.ignored != 0 && !has_ended(running.pid)) {
        EXPECT_EQ(::kill(running.pid, c.ignored), 0) << std::strerror(errno);
    }
    Bytes got;
    const int flags = ::fcntl(reader, F_GETFL);
    EXPECT_EQ(::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK), 0);
    std::uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) {
            ADD_FAILURE() << "read: " << std::strerror(errno);
            break;
        }
        got.insert(got.end(), buffer, buffer + std::max<ssize_t>(n, 0));
    }
    ::close(reader);
    const Outcome o = finish_program(running);
    EXPECT_TRUE(full);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err + o.out, "");
    EXPECT_BYTES(got, output_of(*tool, p));
    EXPECT_TRUE(unchanged_except(before, snapshot(ws.root()), ""));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FifoOutputs,
    ::testing::Combine(
        kBothTools,
        ::testing::Values(FifoReader{.name = "SlowReader", .ignored = 0},
                          FifoReader{.name = "HupIgnoredAtStart", .ignored = SIGHUP},
                          FifoReader{.name = "IntIgnoredAtStart", .ignored = SIGINT},
                          FifoReader{.name = "QuitIgnoredAtStart", .ignored = SIGQUIT},
                          FifoReader{.name = "TermIgnoredAtStart", .ignored = SIGTERM},
                          FifoReader{.name = "AlrmIgnoredAtStart", .ignored = SIGALRM},
                          FifoReader{.name = "Usr1IgnoredAtStart", .ignored = SIGUSR1},
                          FifoReader{.name = "Usr2IgnoredAtStart", .ignored = SIGUSR2},
                          FifoReader{.name = "XcpuIgnoredAtStart", .ignored = SIGXCPU},
                          FifoReader{.name = "VtalrmIgnoredAtStart", .ignored = SIGVTALRM},
                          FifoReader{.name = "ProfIgnoredAtStart", .ignored = SIGPROF})),
    case_name<FifoReader>);

// ---------------------------------------------------------------- descriptor links

// They need no other user: the programs' own process reaches them.
#if defined(__linux__)
// What standard output is for a run whose output is a link to it.
enum class Stdout { pipe, socket, deleted_file };

struct DescriptorCase {
    const char* name;
    const char* link;  // the output's link text
    Stdout out;
    std::size_t old = 0;  // the bytes that a file held before the run
};

class DescriptorLinks : public ::testing::TestWithParam<DescriptorCase> {};

// Runs dotsout on `arg` in `cwd` with standard output on `out_fd`; standard
// error is collected. The child's copy of every other descriptor is closed.
Outcome run_with_stdout(int out_fd, const std::string& arg, const fs::path& cwd) {
    int err_pipe[2];
    Outcome o;
    if (::pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return o;
    }
    const std::string dir = cwd.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (::chdir(dir.c_str()) != 0 || null_fd < 0 || ::dup2(null_fd, 0) < 0 ||
            ::dup2(out_fd, 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
            ::_exit(126);
        }
        ::execl(kDotsout.path, kDotsout.path, arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    char buffer[4096];
    for (ssize_t got; (got = ::read(err_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) {
            o.err.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return o;
}

// All bytes that can be read from `fd` now, without waiting.
Bytes drain(int fd) {
    Bytes bytes;
    std::uint8_t buffer[4096];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// A link to standard output reaches what standard output is, as the kernel
// opens it: a pipe, a socket (which no open() reaches: the process's own
// descriptor is taken), a file already deleted (written, not made anew under
// the name that /proc shows for it, and cut to length 0 as `cat >` cuts it).
TEST_P(DescriptorLinks, ReachWhatTheDescriptorIs) {
    SKIP_UNLESS_MET(Needs{.own_programs = true});
    const DescriptorCase& c = GetParam();
    const Picture pic = random_picture(61, 23, 5);
    Workspace ws;
    ws.put("pic.bid", bid_file(pic));
    ws.symlink(c.link, "pic.bmp");
    int ends[2] = {-1, -1};  // [0] read by the test, [1] the program's stdout
    switch (c.out) {
        case Stdout::pipe: ASSERT_EQ(::pipe(ends), 0) << std::strerror(errno); break;
        case Stdout::socket:
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0) << std::strerror(errno);
            break;
        case Stdout::deleted_file:
            ends[1] = ::open(ws.at("log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(ends[1], 0) << std::strerror(errno);
            ASSERT_EQ(::write(ends[1], Bytes(c.old, 0xEE).data(), c.old),
                      static_cast<ssize_t>(c.old));
            ASSERT_EQ(::unlink(ws.at("log").c_str()), 0);
            ends[0] = ::dup(ends[1]);
            break;
    }
    const Snapshot before = ws.snapshot();
    const Outcome o = run_with_stdout(ends[1], "pic", ws.root());
    ::close(ends[1]);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(unchanged_except(before, ws.snapshot(), ""));
    Bytes got;
    if (c.out == Stdout::deleted_file) {
        // All of it: an old content longer than the picture must be gone.
        struct stat st {};
        ASSERT_EQ(::fstat(ends[0], &st), 0) << std::strerror(errno);
        got.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::pread(ends[0], got.data(), got.size(), 0);
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
        got = drain(ends[0]);
    }
    ::close(ends[0]);
    EXPECT_BYTES(got, output_of(kDotsout, pic));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DescriptorLinks,
    ::testing::Values(
        DescriptorCase{.name = "PipeThroughDevStdout", .link = "/dev/stdout", .out = Stdout::pipe},
        DescriptorCase{.name = "PipeThroughDevFd", .link = "/dev/fd/1", .out = Stdout::pipe},
        DescriptorCase{
            .name = "SocketThroughDevStdout", .link = "/dev/stdout", .out = Stdout::socket},
        DescriptorCase{.name = "DeletedFileThroughProc",
                       .link = "/proc/self/fd/1",
                       .out = Stdout::deleted_file,
                       .old = 3},
        DescriptorCase{.name = "LongerDeletedFileThroughDevStdout",
                       .link = "/dev/stdout",
                       .out = Stdout::deleted_file,
                       .old = 100000}),
    plain_name<DescriptorCase>);
#endif

#if defined(__linux__)
// A link whose text, joined to the path of its folder, is longer than a path
// may be is followed all the same, as the kernel follows it: each link is
// resolved from its own folder.
TEST(LongLinks, AreFollowedFromTheirOwnFolder) {
    if (windows_programs() || !tool_runner().empty()) {
        GTEST_SKIP() << "the programs run through DOTS_TOOL_RUNNER";
    }
    const Picture pic = random_picture(61, 23, 5);
    Workspace ws;
    std::string deep;
    for (int i = 0; i < 10; ++i) {
        deep += std::string(200, static_cast<char>('a' + i)) + "/";
    }
    ws.make_dir(deep);
    ws.put(deep + "pic.bid", bid_file(pic));
    ws.put(deep + "target.bmp", {'o', 'l', 'd'});
    std::string text;
    while (text.size() < 2400) {
        text += "./";
    }
    text += "target.bmp";
    ASSERT_GT(deep.size() + text.size(), 4095u);
    ws.symlink(text, deep + "pic.bmp");
    const Outcome o = run_program(kDotsout.path, {deep + "pic"}, ws.root());
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(difference(ws.get(deep + "target.bmp"), output_of(kDotsout, pic)), "");
    EXPECT_EQ(fs::read_symlink(ws.at(deep + "pic.bmp")).string(), text);
}

// The old output is learned about without being opened for writing: a
// watcher sees no write and no close after writing on it, only its
// replacement, and a read lease on it is not broken (an open for writing
// would break it, and wait for the lease's holder to let go).
TEST(OldOutput, SeesNoWriteAndKeepsItsLease) {
    if (windows_programs() || !tool_runner().empty()) {
        GTEST_SKIP() << "the programs run through DOTS_TOOL_RUNNER";
    }
    const Picture pic = random_picture(61, 23, 5);
    Workspace ws;
    ws.put("pic.bid", bid_file(pic));
    ws.put("pic.bmp", {'o', 'l', 'd'});
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(watch, ws.at("pic.bmp").c_str(),
                                  IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF),
              0)
        << std::strerror(errno);
    // A broken lease is announced by SIGIO, which would end this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &before), 0);
    const int leased = ::open(ws.at("pic.bmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(leased, 0) << std::strerror(errno);
    const bool has_lease = ::fcntl(leased, F_SETLEASE, F_RDLCK) == 0;
    const int lease_error = errno;

    ws.expect_conversion(kDotsout, "pic", "pic.bmp");
    if (has_lease) {
        EXPECT_EQ(::fcntl(leased, F_GETLEASE), F_RDLCK) << "the lease was broken";
    }
    ::close(leased);
    ::sigaction(SIGIO, &before, nullptr);
    alignas(struct inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    bool deleted = false;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
        EXPECT_EQ(event->mask & (IN_MODIFY | IN_CLOSE_WRITE), 0u) << std::hex << event->mask;
        deleted = deleted || (event->mask & IN_DELETE_SELF) != 0;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    ::close(watch);
    EXPECT_TRUE(deleted) << "the watcher never saw the old file go";
    if (!has_lease) {
        GTEST_SKIP() << "no lease could be taken here (" << std::strerror(lease_error)
                     << "); the watcher part ran";
    }
}
#endif

// ------------------------------------------------------ many files at once

std::string quoted(const std::string& word) {
    std::string q = "'";
    for (const char ch : word) {
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return q + "'";
}

// The README's command line for a tree of files: the line of its own that
// runs dotsout through find and xargs, as a reader copies it. For dotsin
// the README says to use the same line on '*.bmp'. Empty if the README
// holds no such line.
std::string readme_batch_line(const Tool& tool) {
    const std::optional<Bytes> readme = read_file(DOTS_README_PATH);
    if (!readme) {
        return "";
    }
    std::istringstream lines(std::string(readme->begin(), readme->end()));
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.rfind("find ", 0) == 0 && line.find("| xargs") != std::string::npos &&
            line.find("dotsout") != std::string::npos) {
            found = line;
            break;
        }
    }
    if (found.empty() || tool.in_ext == std::string(".bid")) {
        return found;
    }
    const auto replace = [&found](const std::string& from, const std::string& to) {
        std::string result;
        std::size_t done = 0;
        for (std::size_t at = found.find(from); at != std::string::npos;
             at = found.find(from, done)) {
            result += found.substr(done, at - done) + to;
            done = at + from.size();
        }
        found = result + found.substr(done);
    };
    replace("'*.bid'", "'*.bmp'");
    replace("dotsout", "dotsin");
    return found;
}

// A tree converted through exactly the README's line: every output lands
// beside its input, whatever dots the folder names hold, names with spaces
// included, in more chunks than one, and a file that fails makes the whole
// command fail with 123 while the others still convert.
TEST_P(ReadmeBatchLine, ConvertsATree) {
    const Tool& tool = *GetParam();
    const std::string command = readme_batch_line(tool);
    ASSERT_NE(command, "") << "no find ... | xargs ... dotsout line in the README";
    ASSERT_NE(command.find("find scans "), std::string::npos) << command;
    Workspace ws;
    // "{in}" and "{out}" stand for the extensions.
    std::vector<std::string> inputs = {"scans/top{in}",
                                       "scans/scans.2024/page 1{in}",
                                       "scans/scans.2024/page 2{in}",
                                       "scans/a.b/c.d/pic{in}",
                                       "scans/a.b/two.dots{in}",
                                       "scans/d.v/pic{in}",
                                       "scans/my pics/one two{in}",
                                       "scans/.hidden.dir/x{in}"};
    // Enough small files for several chunks of the line's -n.
    for (int i = 0; i < 120; ++i) {
        inputs.push_back("scans/many/f" + std::to_string(i) + "{in}");
    }
    std::map<std::string, Bytes> expected;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Picture p = random_picture(static_cast<std::int32_t>(13 + 8 * (i % 9)), 5,
                                         static_cast<std::uint64_t>(40 + i));
        const fs::path input = expand(inputs[i], tool);
        ws.put(input.string(), input_of(tool, p));
        const std::string leaf = input.filename().string();
        fs::path output = input;
        output.replace_filename(leaf.substr(0, leaf.find('.')) + tool.out_ext);
        expected[output.string()] = output_of(tool, p);
    }
    // Where an output cut at the folder's dot would have landed.
    ws.put(expand("scans/d{out}", tool), Bytes(77, 0xEE));
    ws.put(expand("scans/a{out}", tool), Bytes(77, 0xEE));
    // The line calls the program by its name: a folder on PATH holds it
    // under that name (through the runner of a cross build, if any).
    ScratchFolder bin;
    std::vector<std::string> words = tool_runner();
    words.emplace_back(tool.path);
    std::string wrapper = "#!/bin/sh\nexec";
    for (const std::string& word : words) {
        wrapper.append(" ").append(quoted(word));
    }
    wrapper.append(" \"$@\"\n");
    bin.put(tool.name, Bytes(wrapper.begin(), wrapper.end()));
    fs::permissions(bin.at(tool.name), fs::perms::owner_all);
    ChildSetup setup;
    setup.through_runner = false;
    const char* path = std::getenv("PATH");
    setup.environment = {"PATH=" + bin.name("") + ":" + (path != nullptr ? path : "/usr/bin:/bin")};

    Snapshot before = snapshot(ws.at(""));
    const Outcome o = run_program("/bin/sh", {"-c", command}, ws.at(""), setup);
    EXPECT_EQ(o.status, 0) << describe(o) << "\n" << command;
    EXPECT_EQ(o.err + o.out, "");
    Snapshot after = snapshot(ws.at(""));
    // A folder that gains hundreds of entries grows.
    before.erase("scans/many");
    after.erase("scans/many");
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        EXPECT_BYTES(ws.get(name), bytes);
        after.erase(name);
    }
    EXPECT_TRUE(unchanged_except(before, after, ""));

    // One file that fails among the others, its output name left as it was.
    ws.put(expand("scans/many/broken{in}", tool), Bytes(100, 0x20));
    ws.put(expand("scans/many/f7{in}", tool), input_of(tool, random_picture(21, 4, 7)));
    const Outcome failed = run_program("/bin/sh", {"-c", command}, ws.at(""), setup);
    EXPECT_EQ(failed.status, 123) << describe(failed);
    EXPECT_EQ(failed.err,
              as_printed(message(Says::refused, tool, expand("scans/many/broken{in}", tool))));
    EXPECT_FALSE(fs::exists(ws.at(expand("scans/many/broken{out}", tool))));
    EXPECT_BYTES(ws.get(expand("scans/many/f7{out}", tool)),
                 output_of(tool, random_picture(21, 4, 7)));
}

INSTANTIATE_TEST_SUITE_P(Cli, ReadmeBatchLine, kBothTools, tool_name);

}  // namespace
}  // namespace dots_test
