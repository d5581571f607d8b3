// The GdkPixbuf loader (desktop/): random files fed through its
// begin_load, load_increment and stop_load in random chunk sizes, at full
// size or with a size asked for.
//
// Input: byte 0 seeds the chunk sizes; byte 1 is the size asked for (0:
// the picture's own, else 1 to 255 pixels a side); the rest is the file.
//
// Checks: the loader never reads outside the chunks it is given
// (AddressSanitizer sees each chunk as a buffer of its own), a pixbuf comes
// exactly for the headers that dotsout accepts with at least one pixel, of
// the size asked for (each side at most the picture's), announced once and filled in
// whole rows top-down; and one whole write gives the same pixels as the
// chunks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bid_pixbuf_loader.h"
#include "dotsout_profile.h"
#include "fuzz_support.h"

namespace {

using namespace dots;

// Pictures of more pixels than this are always asked for at a small size:
// a full-size pixbuf of a 9999 x 9999 header is 300 MB.
constexpr std::int64_t kFullSizeLimit = std::int64_t{1} << 18;

struct Run {
    int asked = 0;  // pixels a side asked for; 0: as large as it is
    int prepared = 0;
    GdkPixbuf* pixbuf = nullptr;
    int next_row = 0;  // rows announced so far
    bool rows_in_order = true;
};

void on_size(gint* width, gint* height, gpointer data) {
    auto* run = static_cast<Run*>(data);
    const std::int64_t pixels = std::int64_t{*width} * *height;
    if (run->asked == 0 && pixels > kFullSizeLimit) {
        run->asked = 64;
    }
    if (run->asked != 0) {
        *width = run->asked;
        *height = run->asked;
    }
}

void on_prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    auto* run = static_cast<Run*>(data);
    FUZZ_CHECK(animation == nullptr);
    ++run->prepared;
    run->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void on_updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto* run = static_cast<Run*>(data);
    FUZZ_CHECK(pixbuf == run->pixbuf);
    run->rows_in_order = run->rows_in_order && x == 0 && width == gdk_pixbuf_get_width(pixbuf) &&
                         y == run->next_row && height > 0;
    run->next_row = y + height;
}

// Small, deterministic: the chunk lengths of one input.
struct ChunkLengths {
    std::uint32_t state;
    std::size_t next() {
        state = state * 1103515245u + 12345u;
        const std::uint32_t r = state >> 16;
        // Mostly short chunks, now and then a long one.
        return (r & 7u) == 0 ? 1 + (r % 4096) : 1 + (r % 37);
    }
};

bool load(const GdkPixbufModule& module, const std::uint8_t* file, std::size_t size,
          std::uint8_t seed, bool whole, Run& run) {
    GError* error = nullptr;
    gpointer context = module.begin_load(on_size, on_prepared, on_updated, &run, &error);
    FUZZ_CHECK(context != nullptr);
    ChunkLengths lengths{seed};
    bool ok = true;
    for (std::size_t at = 0; ok && at < size;) {
        const std::size_t n = whole ? size - at : std::min(size - at, lengths.next());
        // A copy of exactly n bytes, so that any read beyond it is seen.
        std::unique_ptr<guchar[]> chunk(new guchar[n]);
        std::memcpy(chunk.get(), file + at, n);
        ok = module.load_increment(context, chunk.get(), static_cast<guint>(n), &error);
        FUZZ_CHECK(ok == (error == nullptr));
        at += n;
    }
    if (ok) {
        ok = module.stop_load(context, &error);
        FUZZ_CHECK(ok == (error == nullptr));
    } else {
        FUZZ_CHECK(!module.stop_load(context, nullptr));
    }
    if (error != nullptr) {
        FUZZ_CHECK(error->domain == GDK_PIXBUF_ERROR && error->message[0] != '\0');
        g_error_free(error);
    }
    return ok;
}

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int width = gdk_pixbuf_get_width(a);
    const int height = gdk_pixbuf_get_height(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const guchar* ra = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
        const guchar* rb = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
        if (std::memcmp(ra, rb, static_cast<std::size_t>(width) * 3) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    GdkPixbufModule module{};
    fill_vtable(&module);
    const std::uint8_t* file = data + 2;
    const std::size_t file_size = size - 2;

    // What dotsout makes of the header, zeros where the file is shorter.
    BidHeader header{};
    std::copy(file, file + std::min(file_size, header.size()), header.begin());
    HeaderFacts facts;
    const bool accepted =
        check_dotsout_header(header, facts) == Refusal::none && facts.width > 0 && facts.height > 0;

    Run chunked{data[1]};
    const bool ok = load(module, file, file_size, data[0], false, chunked);
    FUZZ_CHECK(ok == accepted);
    FUZZ_CHECK(chunked.prepared == (accepted ? 1 : 0));
    if (!accepted) {
        return 0;
    }
    GdkPixbuf* pixbuf = chunked.pixbuf;
    // The size asked for, each side at most the picture's.
    const int asked = chunked.asked;
    FUZZ_CHECK(gdk_pixbuf_get_width(pixbuf) ==
               (asked == 0 ? facts.width : std::min(facts.width, asked)));
    FUZZ_CHECK(gdk_pixbuf_get_height(pixbuf) ==
               (asked == 0 ? facts.height : std::min(facts.height, asked)));
    FUZZ_CHECK(gdk_pixbuf_get_n_channels(pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(pixbuf));
    FUZZ_CHECK(chunked.rows_in_order && chunked.next_row == gdk_pixbuf_get_height(pixbuf));

    Run whole{chunked.asked};
    FUZZ_CHECK(load(module, file, file_size, 0, true, whole));
    FUZZ_CHECK(same_pixels(pixbuf, whole.pixbuf));
    g_object_unref(whole.pixbuf);
    g_object_unref(pixbuf);
    return 0;
}
