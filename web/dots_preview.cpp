// The page's preview of a BID file: the BID input rule and the area
// reduction of the formats library, read from the module's in-memory file
// system. Linked from the formats library alone, as the other viewers are.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "bid_format.h"
#include "bid_pixels.h"

namespace {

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
    const dots::BidInput facts = dots::check_bid_input(std::span(header.data(), got));
    if (facts.refusal != dots::Refusal::none) {
        return false;
    }
    // Straight to the size shown, at most side x side, the shape kept.
    const dots::ReducedSize size = dots::fitted_size(facts.width, facts.height, side, side);
    constexpr dots::PixelLayout kLayout = dots::PixelLayout::rgba8;
    const std::size_t out_row =
        static_cast<std::size_t>(size.width) * dots::bytes_per_pixel(kLayout);
    preview.pixels.assign(out_row * static_cast<std::size_t>(size.height), 0);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(size.width));
    std::vector<std::uint8_t> row(facts.row_length);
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

extern "C" {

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
