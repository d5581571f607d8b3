#include "bid_pixbuf_loader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "bid_format.h"
#include "dotsout_profile.h"

namespace {

using dots::Refusal;

constexpr int kChannels = 3;  // RGB, no alpha
constexpr std::uint8_t kWhite = 0xFF;
constexpr std::uint8_t kBlack = 0x00;

// The eight RGB pixels of each BID byte, leftmost pixel first.
using ByteExpansion = std::array<std::array<std::uint8_t, 8 * kChannels>, 256>;
constexpr ByteExpansion make_expansion() {
    ByteExpansion table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        for (std::size_t bit = 0; bit < 8; ++bit) {
            const bool black = ((byte >> (7 - bit)) & 1u) != 0;
            for (std::size_t c = 0; c < kChannels; ++c) {
                table[byte][bit * kChannels + c] = black ? kBlack : kWhite;
            }
        }
    }
    return table;
}
constexpr ByteExpansion kExpansion = make_expansion();

// Set bits of each byte. A table, not std::popcount(): without a popcount
// instruction in the target's baseline (x86-64 has none) that is a call
// into libgcc per byte.
constexpr std::array<std::uint8_t, 256> make_bit_counts() {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(byte)));
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kBitCount = make_bit_counts();

struct BidLoad {
    GdkPixbufModuleSizeFunc size_func = nullptr;
    GdkPixbufModulePreparedFunc prepared_func = nullptr;
    GdkPixbufModuleUpdatedFunc updated_func = nullptr;
    gpointer user_data = nullptr;

    // Until the header is whole and checked.
    std::array<std::uint8_t, dots::kBidHeaderSize> header{};
    std::size_t header_got = 0;
    bool started = false;       // header accepted, pixbuf made and handed over
    bool finished = false;      // every row read, or loading called off
    bool failed = false;        // refused: nothing more is read
    GError* refusal = nullptr;  // why, kept for stop_load

    std::int32_t width = 0;  // of the picture
    std::int32_t height = 0;
    std::size_t row_length = 0;     // bytes of one BID row
    std::uint64_t gap_left = 0;     // bytes between the header and the first row still to skip
    std::uint8_t missing_byte = 0;  // what a byte the file lacks stands for

    // The pixbuf: full size (factor 1) or reduced by `factor` in both
    // directions.
    std::int32_t factor = 1;
    std::int32_t out_width = 0;
    std::int32_t out_height = 0;
    GdkPixbuf* pixbuf = nullptr;
    guchar* pixels = nullptr;
    std::size_t rowstride = 0;

    // The row that a chunk ended in, and how much of it has arrived.
    std::unique_ptr<std::uint8_t[]> row;
    std::size_t row_got = 0;
    std::int32_t rows_done = 0;
    // Reduced loads: black pixels so far in each box of the current band
    // of `factor` rows.
    std::unique_ptr<std::uint32_t[]> black;
};

void release(BidLoad* load) {
    if (load->pixbuf != nullptr) {
        g_object_unref(load->pixbuf);
    }
    if (load->refusal != nullptr) {
        g_error_free(load->refusal);
    }
    delete load;
}

// Records why the load cannot go on and hands a copy to the caller.
gboolean fail(BidLoad* load, GError** error, GdkPixbufError code, const char* message) {
    load->failed = true;
    if (load->refusal == nullptr) {
        load->refusal = g_error_new_literal(GDK_PIXBUF_ERROR, code, message);
    }
    if (error != nullptr && *error == nullptr) {
        *error = g_error_copy(load->refusal);
    }
    return FALSE;
}

// What dotsout's refusals mean, in words.
const char* refusal_text(Refusal refusal) {
    switch (refusal) {
        case Refusal::no_signature:
            return "Not Bit Image Data: the header does not hold the signature "
                   "\"Bit Image Data\" (three words, five spaces, CR and LF) at byte 10";
        case Refusal::negative_size:
            return "Bit Image Data with a negative width or height: no picture to show";
        default: return "Bit Image Data that the BID header check refuses";
    }
}

// Black pixels among the bits [begin, end) of a row, leftmost pixel in the
// most significant bit; end is at most the width.
std::uint32_t count_black(const std::uint8_t* row, std::size_t begin, std::size_t end) {
    const std::size_t first = begin / 8;
    const std::size_t last = end / 8;  // the byte that holds bit `end`, if any
    const unsigned head = static_cast<unsigned>(begin % 8);
    const unsigned tail = static_cast<unsigned>(end % 8);
    const unsigned head_mask = 0xFFu >> head;             // bits from `begin` on
    const unsigned tail_mask = ~(0xFFu >> tail) & 0xFFu;  // bits before `end`
    if (first == last) {
        return kBitCount[row[first] & head_mask & tail_mask];
    }
    std::uint32_t count = kBitCount[row[first] & head_mask];
    for (std::size_t i = first + 1; i < last; ++i) {
        count += kBitCount[row[i]];
    }
    if (tail != 0) {
        count += kBitCount[row[last] & tail_mask];
    }
    return count;
}

void expand_row(const BidLoad* load, const std::uint8_t* src, std::int32_t y) {
    guchar* dst = load->pixels + static_cast<std::size_t>(y) * load->rowstride;
    const auto width = static_cast<std::size_t>(load->width);
    const std::size_t whole = width / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(dst + i * 8 * kChannels, kExpansion[src[i]].data(), 8 * kChannels);
    }
    const std::size_t rest = width % 8;
    if (rest != 0) {
        std::memcpy(dst + whole * 8 * kChannels, kExpansion[src[whole]].data(), rest * kChannels);
    }
}

// Writes one row of the reduced pixbuf from the counts of its band; the
// rows of the band that the file did not hold count as white.
void write_band(BidLoad* load, std::int32_t band) {
    const auto f = static_cast<std::uint64_t>(load->factor);
    const auto box_height = std::min<std::uint64_t>(
        f, static_cast<std::uint64_t>(load->height) - static_cast<std::uint64_t>(band) * f);
    guchar* dst = load->pixels + static_cast<std::size_t>(band) * load->rowstride;
    for (std::int32_t j = 0; j < load->out_width; ++j) {
        const auto box_width = std::min<std::uint64_t>(
            f, static_cast<std::uint64_t>(load->width) - static_cast<std::uint64_t>(j) * f);
        const std::uint64_t total = box_width * box_height;
        const std::uint64_t white = total - load->black[static_cast<std::size_t>(j)];
        const auto grey = static_cast<guchar>((255 * white + total / 2) / total);
        guchar* pixel = dst + static_cast<std::size_t>(j) * kChannels;
        pixel[0] = pixel[1] = pixel[2] = grey;
        load->black[static_cast<std::size_t>(j)] = 0;
    }
}

void add_row_to_band(BidLoad* load, const std::uint8_t* src) {
    const auto f = static_cast<std::size_t>(load->factor);
    const auto width = static_cast<std::size_t>(load->width);
    for (std::size_t j = 0; j < static_cast<std::size_t>(load->out_width); ++j) {
        load->black[j] += count_black(src, j * f, std::min(width, (j + 1) * f));
    }
}

// Takes one whole row of the picture, the next one down.
void take_row(BidLoad* load, const std::uint8_t* src) {
    const std::int32_t y = load->rows_done;
    if (load->factor == 1) {
        expand_row(load, src, y);
    } else {
        add_row_to_band(load, src);
    }
    load->rows_done = y + 1;
    if (load->factor != 1 &&
        (load->rows_done % load->factor == 0 || load->rows_done == load->height)) {
        write_band(load, y / load->factor);
    }
    if (load->rows_done == load->height) {
        load->finished = true;
    }
}

// Announces the pixbuf rows completed since `before` rows of the picture
// were read.
void announce(const BidLoad* load, std::int32_t before) {
    if (load->updated_func == nullptr) {
        return;
    }
    const std::int32_t from = before / load->factor;
    const std::int32_t to =
        load->rows_done == load->height ? load->out_height : load->rows_done / load->factor;
    if (to > from) {
        load->updated_func(load->pixbuf, 0, from, load->out_width, to - from, load->user_data);
    }
}

// The header is whole (or the file ended within it, zeros standing for the
// rest): checks it, asks for the size and makes the pixbuf.
gboolean start(BidLoad* load, GError** error) {
    const dots::ToolProfile& profile = dots::kDotsoutProfile;
    dots::HeaderFacts facts;
    const Refusal refusal = dots::check_input_header(load->header, profile, facts);
    if (refusal != Refusal::none) {
        return fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, refusal_text(refusal));
    }
    if (facts.width == 0 || facts.height == 0) {
        // Valid Bit Image Data, but a pixbuf has at least one pixel.
        return fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "Bit Image Data of width 0 or height 0: a picture without pixels");
    }
    load->width = facts.width;
    load->height = facts.height;
    load->row_length = facts.geometry.source_stride;
    load->gap_left = facts.geometry.rows_gap;
    load->missing_byte = profile.missing_input_byte;

    int asked_width = load->width;
    int asked_height = load->height;
    if (load->size_func != nullptr) {
        load->size_func(&asked_width, &asked_height, load->user_data);
    }
    if (asked_width <= 0 || asked_height <= 0) {
        // The caller wanted the size only (gdk_pixbuf_get_file_info()).
        load->finished = true;
        return fail(load, error, GDK_PIXBUF_ERROR_FAILED,
                    "Loading the BID picture was called off after its size");
    }
    // The largest whole factor that keeps the pixbuf at least as large as
    // asked for; GdkPixbuf scales the rest of the way.
    load->factor = std::max(1, std::min(load->width / asked_width, load->height / asked_height));
    load->out_width = (load->width - 1) / load->factor + 1;
    load->out_height = (load->height - 1) / load->factor + 1;

    load->row.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(load->row_length, 1)]());
    if (load->factor != 1) {
        load->black.reset(new (std::nothrow)
                              std::uint32_t[static_cast<std::size_t>(load->out_width)]());
    }
    load->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, load->out_width, load->out_height);
    if (load->pixbuf == nullptr || !load->row || (load->factor != 1 && !load->black)) {
        return fail(load, error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for the BID picture");
    }
    load->pixels = gdk_pixbuf_get_pixels(load->pixbuf);
    load->rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(load->pixbuf));
    // White until the rows arrive: what a file that ends early shows. One
    // memset; gdk_pixbuf_fill() goes pixel by pixel and took a third of a
    // full-size load's time.
    std::memset(load->pixels, kWhite, gdk_pixbuf_get_byte_length(load->pixbuf));
    load->started = true;
    if (load->prepared_func != nullptr) {
        load->prepared_func(load->pixbuf, nullptr, load->user_data);
    }
    return TRUE;
}

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    auto* load = new (std::nothrow) BidLoad;
    if (load == nullptr) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "Not enough memory to load a BID picture");
        return nullptr;
    }
    load->size_func = size_func;
    load->prepared_func = prepared_func;
    load->updated_func = updated_func;
    load->user_data = user_data;
    return load;
}

gboolean load_increment(gpointer context, const guchar* data, guint size, GError** error) {
    auto* load = static_cast<BidLoad*>(context);
    if (load->failed) {
        return fail(load, error, GDK_PIXBUF_ERROR_FAILED, "");
    }
    std::size_t left = size;
    if (!load->started) {
        const std::size_t take = std::min(left, load->header.size() - load->header_got);
        std::memcpy(load->header.data() + load->header_got, data, take);
        load->header_got += take;
        data += take;
        left -= take;
        if (load->header_got < load->header.size()) {
            return TRUE;
        }
        if (!start(load, error)) {
            return FALSE;
        }
    }
    if (load->finished) {
        return TRUE;  // anything behind the last row is not read, as by dotsout
    }
    const std::size_t skip =
        static_cast<std::size_t>(std::min<std::uint64_t>(load->gap_left, left));
    load->gap_left -= skip;
    data += skip;
    left -= skip;

    const std::int32_t before = load->rows_done;
    const std::size_t length = load->row_length;
    while (left > 0 && !load->finished) {
        if (load->row_got == 0 && left >= length) {
            take_row(load, data);  // straight from the caller's chunk
            data += length;
            left -= length;
            continue;
        }
        const std::size_t take = std::min(left, length - load->row_got);
        std::memcpy(load->row.get() + load->row_got, data, take);
        load->row_got += take;
        data += take;
        left -= take;
        if (load->row_got == length) {
            load->row_got = 0;
            take_row(load, load->row.get());
        }
    }
    announce(load, before);
    return TRUE;
}

gboolean stop_load(gpointer context, GError** error) {
    auto* load = static_cast<BidLoad*>(context);
    if (!load->started && !load->failed) {
        // The file ended within its header: the rest reads as zeros, as the
        // converter's header read gives it.
        std::fill(load->header.begin() + static_cast<std::ptrdiff_t>(load->header_got),
                  load->header.end(), std::uint8_t{0});
        start(load, error);
    }
    if (load->failed) {
        fail(load, error, GDK_PIXBUF_ERROR_FAILED, "");
        release(load);
        return FALSE;
    }
    if (!load->finished) {
        // The file ended early: the rest of the current row is the missing
        // byte, and the rows after it stay white.
        const std::int32_t before = load->rows_done;
        if (load->row_got != 0) {
            std::memset(load->row.get() + load->row_got, load->missing_byte,
                        load->row_length - load->row_got);
            load->row_got = 0;
            take_row(load, load->row.get());
        }
        if (load->factor != 1 && load->rows_done % load->factor != 0) {
            write_band(load, load->rows_done / load->factor);
        }
        load->rows_done = load->height;
        announce(load, before);
    }
    release(load);
    return TRUE;
}

// Matched against the first bytes of a file: any ten bytes, then the
// signature.
char kPrefix[] = "          Bit Image Data     \r\n";
char kMask[] = "xxxxxxxxxx                     ";
static_assert(sizeof kPrefix == dots::kBidSignatureOffset + dots::kBidSignatureSize + 1);
static_assert(sizeof kMask == sizeof kPrefix);
GdkPixbufModulePattern kSignature[] = {
    {kPrefix, kMask, 100},
    {nullptr, nullptr, 0},
};
char kName[] = "bid";
char kDescription[] = "BID bit image";
char kLicence[] = "MIT";
char kMimeType[] = "image/x-bid";
char kExtension[] = "bid";
gchar* kMimeTypes[] = {kMimeType, nullptr};
gchar* kExtensions[] = {kExtension, nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = kName;
    info->signature = kSignature;
    info->description = kDescription;
    info->mime_types = kMimeTypes;
    info->extensions = kExtensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = kLicence;
}

}  // extern "C"
