// The page's converter: both programs in one WebAssembly module, over the
// module's in-memory file system.
//
// main() is the two programs' entry points in one: its first argument names
// the program, and the rest goes to that program's run_conversion(), with
// that program's profile, exactly as tools/dotsout/main.cpp and
// tools/dotsin/main.cpp hand over theirs. The page writes each file it is
// given into a folder of its own under the file's own name, makes that
// folder the working folder and calls main("dotsout", name) or
// main("dotsin", name): the names, the checks, the messages (with the
// user's name in them) and the bytes are the programs' own. The message
// arrives on standard error and the exit status as main's result, as they
// would from the programs.
//
// Besides main, a small call for the page: which program a file is for. The
// preview of a BID file is dots_preview.cpp's.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dotsin_profile.h"
#include "dotsout_profile.h"

namespace {

const dots::ToolProfile* profile_named(const char* name) {
    if (std::strcmp(name, "dotsout") == 0) {
        return &dots::kDotsoutProfile;
    }
    if (std::strcmp(name, "dotsin") == 0) {
        return &dots::kDotsinProfile;
    }
    return nullptr;
}

bool accepts(const dots::ToolProfile& profile, const std::uint8_t* start, std::size_t length) {
    dots::HeaderFacts facts;
    return dots::check_input_header(std::span(start, length), profile, facts) ==
           dots::Refusal::none;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        if (const dots::ToolProfile* profile = profile_named(argv[1])) {
            dots::run_conversion(argc - 1, argv + 1, *profile);
        }
    }
    std::fputs("\n\tdots dotsout|dotsin filename\n", stderr);
    return 1;
}

extern "C" {

// Whether the program ("dotsout" or "dotsin") takes a file that starts
// with these bytes (`length` of them, as many of the first 62 as it has):
// 1 if its header check passes, 0 otherwise.
EMSCRIPTEN_KEEPALIVE int dots_accepts(const char* program, const std::uint8_t* start,
                                      std::size_t length) {
    const dots::ToolProfile* profile = profile_named(program);
    return profile != nullptr && accepts(*profile, start, length) ? 1 : 0;
}

// The program that a file goes to, from its first bytes (`length` of them,
// as many of the first 62 as the file has) and its name: the program whose
// header check accepts it, BID first. A file that neither accepts goes to
// the program that will refuse it in the words its user expects: dotsin for
// a file that starts with "BM" or whose last part ends in ".bmp" (any case),
// dotsout for everything else.
EMSCRIPTEN_KEEPALIVE const char* dots_program_for(const std::uint8_t* start, std::size_t length,
                                                  const char* name) {
    if (accepts(dots::kDotsoutProfile, start, length)) {
        return "dotsout";
    }
    if (accepts(dots::kDotsinProfile, start, length)) {
        return "dotsin";
    }
    if (length >= 2 && start[0] == 'B' && start[1] == 'M') {
        return "dotsin";
    }
    const std::size_t name_length = std::strlen(name);
    if (name_length >= 4) {
        const char* end = name + name_length - 4;
        if (end[0] == '.' && (end[1] | 0x20) == 'b' && (end[2] | 0x20) == 'm' &&
            (end[3] | 0x20) == 'p') {
            return "dotsin";
        }
    }
    return "dotsout";
}

}  // extern "C"
