#include "bid_pixbuf_loader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "bid_format.h"
#include "bid_pixels.h"

namespace {

using dots::Refusal;

constexpr dots::PixelLayout kLayout = dots::PixelLayout::rgb8;  // no alpha
constexpr std::uint8_t kWhite = 0xFF;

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
    // directions (bid_pixels.h).
    std::int32_t factor = 1;
    std::int32_t out_width = 0;
    std::int32_t out_height = 0;
    GdkPixbuf* pixbuf = nullptr;
    guchar* pixels = nullptr;
    std::size_t rowstride = 0;
    std::int32_t announced = 0;  // pixbuf rows handed to the updated callback

    // The row that a chunk ended in, and how much of it has arrived.
    std::unique_ptr<std::uint8_t[]> row;
    std::size_t row_got = 0;
    std::int32_t rows_done = 0;
    // Reduced loads: the reduction and its black pixels so far in each box
    // of the current band.
    dots::BoxReduction reduction;
    std::unique_ptr<std::uint32_t[]> counts;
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

// Pixbuf row `y`, or nothing past the last one.
std::span<std::uint8_t> pixbuf_row(const BidLoad* load, std::int32_t y) {
    if (y < 0 || y >= load->out_height) {
        return {};
    }
    return {load->pixels + static_cast<std::size_t>(y) * load->rowstride,
            static_cast<std::size_t>(load->out_width) * dots::bytes_per_pixel(kLayout)};
}

std::span<std::uint32_t> counts(const BidLoad* load) {
    return {load->counts.get(), static_cast<std::size_t>(load->out_width)};
}

// Takes one whole row of the picture, the next one down.
void take_row(BidLoad* load, const std::uint8_t* src) {
    const std::span<const std::uint8_t> row(src, load->row_length);
    if (load->factor == 1) {
        static_cast<void>(
            dots::expand_row(row, load->width, kLayout, pixbuf_row(load, load->rows_done)));
    } else {
        static_cast<void>(dots::reduce_row(load->reduction, counts(load), row, kLayout,
                                           pixbuf_row(load, load->reduction.bands_done)));
    }
    load->rows_done += 1;
    if (load->rows_done == load->height) {
        load->finished = true;
    }
}

// Announces the pixbuf rows completed since the last announcement; all of
// them once the load is over.
void announce(BidLoad* load) {
    std::int32_t done = load->factor == 1 ? load->rows_done : load->reduction.bands_done;
    if (load->finished) {
        done = load->out_height;
    }
    if (load->updated_func != nullptr && done > load->announced) {
        load->updated_func(load->pixbuf, 0, load->announced, load->out_width,
                           done - load->announced, load->user_data);
    }
    load->announced = std::max(load->announced, done);
}

// The header is whole (or the file ended within it, zeros standing for the
// rest): checks it, asks for the size and makes the pixbuf.
gboolean start(BidLoad* load, GError** error) {
    const dots::BidInput facts =
        dots::check_bid_input(std::span(load->header.data(), load->header_got));
    if (facts.refusal != Refusal::none) {
        return fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, refusal_text(facts.refusal));
    }
    if (facts.width == 0 || facts.height == 0) {
        // Valid Bit Image Data, but a pixbuf has at least one pixel.
        return fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "Bit Image Data of width 0 or height 0: a picture without pixels");
    }
    load->width = facts.width;
    load->height = facts.height;
    load->row_length = facts.row_length;
    load->gap_left = facts.rows_offset - dots::kBidHeaderSize;
    load->missing_byte = dots::kBidWhiteByte;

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
    load->factor = dots::reduction_factor(load->width, load->height, asked_width, asked_height);
    const dots::ReducedSize size = dots::reduced_size(load->width, load->height, load->factor);
    load->out_width = size.width;
    load->out_height = size.height;

    load->row.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(load->row_length, 1)]());
    if (load->factor != 1) {
        // A BID picture has at most 9999 x 9999 pixels: the reduction
        // always starts.
        if (!dots::start_box_reduction(load->reduction, load->width, load->height, load->factor)) {
            return fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "Bit Image Data too large to reduce");
        }
        load->counts.reset(new (std::nothrow)
                               std::uint32_t[static_cast<std::size_t>(load->out_width)]());
    }
    load->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, load->out_width, load->out_height);
    if (load->pixbuf == nullptr || !load->row || (load->factor != 1 && !load->counts)) {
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
    announce(load);
    return TRUE;
}

gboolean stop_load(gpointer context, GError** error) {
    auto* load = static_cast<BidLoad*>(context);
    if (!load->started && !load->failed) {
        // The file ended within its header: the check counts zeros for the
        // rest, as for dotsout.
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
        if (load->row_got != 0) {
            std::memset(load->row.get() + load->row_got, load->missing_byte,
                        load->row_length - load->row_got);
            load->row_got = 0;
            take_row(load, load->row.get());
        }
        // The band that the last rows began, unless that row completed it.
        if (load->factor != 1) {
            static_cast<void>(dots::finish_reduction(load->reduction, counts(load), kLayout,
                                                     pixbuf_row(load, load->reduction.bands_done)));
        }
        load->finished = true;
        announce(load);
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
