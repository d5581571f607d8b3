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
// Besides main, two small calls for the page: which program a file is for,
// and the preview of a BID file.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bid_pixels.h"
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

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The last preview: the picture's size, the reduced size and its pixels.
struct Preview {
    std::array<std::int32_t, 4> sizes{};  // width, height, reduced width, reduced height
    std::vector<std::uint8_t> pixels;     // RGBA, reduced width x reduced height
    std::array<std::uintptr_t, 2> reply{};
};
Preview g_preview;

std::size_t read_file(void* source, std::span<std::uint8_t> into) {
    return std::fread(into.data(), 1, into.size(), static_cast<std::FILE*>(source));
}

bool make_preview(const char* name, std::int32_t side, Preview& preview) {
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(name, "rb"));
    if (!file) {
        return false;
    }
    static char stream_buffer[64 * 1024];
    std::setvbuf(file.get(), stream_buffer, _IOFBF, sizeof stream_buffer);
    std::array<std::uint8_t, dots::kBidHeaderSize> header{};
    const std::size_t got = std::fread(header.data(), 1, header.size(), file.get());
    dots::HeaderFacts facts;
    if (dots::check_input_header(std::span(header.data(), got), dots::kDotsoutProfile, facts) !=
        dots::Refusal::none) {
        return false;
    }
    // Straight to the size shown, at most side x side, the shape kept.
    const dots::ReducedSize size = dots::fitted_size(facts.width, facts.height, side, side);
    constexpr dots::PixelLayout kLayout = dots::PixelLayout::rgba8;
    const std::size_t out_row =
        static_cast<std::size_t>(size.width) * dots::bytes_per_pixel(kLayout);
    preview.pixels.assign(out_row * static_cast<std::size_t>(size.height), 0);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(size.width));
    std::vector<std::uint8_t> row(facts.geometry.source_stride);
    dots::ReducedRead read;
    // What the file lacks is white, as dotsout writes the rows it lacks.
    if (!dots::start_reduced_read(read, facts.width, facts.height, size.width, size.height, sums,
                                  {preview.pixels, out_row, kLayout}) ||
        !dots::read_reduced(read, read_file, file.get(), row)) {
        return false;
    }
    preview.sizes = {facts.width, facts.height, size.width, size.height};
    return true;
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

// The picture of a BID file reduced by the core's area reduction to fit
// within `side` x `side` pixels, its shape kept (its own size when it
// fits): a pointer to two addresses, the four sizes
// (width, height, reduced width, reduced height, each std::int32_t) and the
// RGBA pixels, valid until the next call; null for a file that dotsout
// refuses or a picture with no pixels.
EMSCRIPTEN_KEEPALIVE const std::uintptr_t* dots_preview(const char* name, std::int32_t side) {
    if (!make_preview(name, side, g_preview)) {
        return nullptr;
    }
    g_preview.reply = {reinterpret_cast<std::uintptr_t>(g_preview.sizes.data()),
                       reinterpret_cast<std::uintptr_t>(g_preview.pixels.data())};
    return g_preview.reply.data();
}

}  // extern "C"
