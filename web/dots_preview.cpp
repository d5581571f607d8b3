// The page's preview of a BID file: the BID input rule and the box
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
    dots::BoxReduction r;
    const std::int32_t factor = dots::reduction_factor(facts.width, facts.height, side, side);
    if (!dots::start_box_reduction(r, facts.width, facts.height, factor)) {
        return false;
    }
    constexpr dots::PixelLayout kLayout = dots::PixelLayout::rgba8;
    const std::size_t out_row =
        static_cast<std::size_t>(r.out_width) * dots::bytes_per_pixel(kLayout);
    // White where the file ends early, as dotsout writes the rows it lacks.
    preview.pixels.assign(out_row * static_cast<std::size_t>(r.out_height), 0xFF);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(r.out_width));
    std::vector<std::uint8_t> row(facts.row_length);
    // Where the band in progress goes; empty past the last one, which the
    // reduction then refuses to write.
    const auto band = [&] {
        const auto done = static_cast<std::size_t>(r.bands_done);
        return done < static_cast<std::size_t>(r.out_height)
                   ? std::span(preview.pixels).subspan(done * out_row, out_row)
                   : std::span<std::uint8_t>();
    };
    for (std::int32_t y = 0; y < facts.height; ++y) {
        const std::size_t filled = std::fread(row.data(), 1, row.size(), file.get());
        if (filled == 0) {
            break;
        }
        // A row cut short by the end of the file keeps the bytes it has, the
        // rest white, as dotsout and the GdkPixbuf loader read it.
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(filled), row.end(),
                  dots::kBidWhiteByte);
        if (dots::reduce_row(r, counts, row, kLayout, band()) == dots::BandStep::refused) {
            return false;
        }
        if (filled < row.size()) {
            break;
        }
    }
    // The band that a file ending early began; nothing once every row came.
    if (dots::finish_reduction(r, counts, kLayout, band()) == dots::BandStep::refused) {
        return false;
    }
    preview.sizes = {facts.width, facts.height, r.out_width, r.out_height};
    return true;
}

}  // namespace

extern "C" {

// The picture of a BID file reduced by the core's box reduction to about
// `side` pixels on its longer side (the smallest whole factor that keeps
// it at least that large): a pointer to two addresses, the four sizes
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
