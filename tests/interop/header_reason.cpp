// dots_header_reason --tool dotsout|dotsin FILE
//
// Prints the name of the refusal that the tool's own header check gives the
// file ("none" when it accepts it), so that the interop tests learn why a
// peer's file is refused without restating the acceptance rules. The header
// is checked as the programs check it (check_input_header): the first
// input_header_length bytes, zeros where the file is shorter.
//
// Exit status 0 with the name on standard output; 2 for a wrong command line
// or a file that cannot be read. A test program: it is never installed.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "refusal.h"

namespace {

int usage() {
    std::fputs("usage: dots_header_reason --tool dotsout|dotsin FILE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "--tool") != 0) {
        return usage();
    }
    const dots::ToolProfile* profile = nullptr;
    if (std::strcmp(argv[2], "dotsout") == 0) {
        profile = &dots::kDotsoutProfile;
    } else if (std::strcmp(argv[2], "dotsin") == 0) {
        profile = &dots::kDotsinProfile;
    } else {
        return usage();
    }

    std::FILE* file = std::fopen(argv[3], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "dots_header_reason: cannot open %s\n", argv[3]);
        return 2;
    }
    std::array<std::uint8_t, dots::kLongestInputHeader> header{};
    const std::size_t length = profile->input_header_length;
    std::size_t got = 0;
    while (got < length) {
        const std::size_t n = std::fread(header.data() + got, 1, length - got, file);
        if (n == 0) {
            break;
        }
        got += n;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "dots_header_reason: cannot read %s\n", argv[3]);
        return 2;
    }

    dots::HeaderFacts facts;
    const dots::Refusal refusal =
        dots::check_input_header(std::span(header.data(), got), *profile, facts);
    std::printf("%s\n", dots::refusal_name(refusal));
    return 0;
}
