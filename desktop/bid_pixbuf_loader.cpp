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
    std::size_t row_length = 0;  // bytes of one BID row

    // The pixbuf: the picture's size, or the smaller size asked for, to
    // which the core's area reduction takes the rows (bid_pixels.h).
    std::int32_t out_width = 0;
    std::int32_t out_height = 0;
    GdkPixbuf* pixbuf = nullptr;
    std::int32_t announced = 0;  // pixbuf rows handed to the updated callback

    // The row that a chunk ended in, and how much of it has arrived.
    std::unique_ptr<std::uint8_t[]> row;
    std::size_t row_got = 0;
    // The read into the pixbuf, and its row of sums.
    dots::ReducedRead read;
    std::unique_ptr<std::uint32_t[]> sums;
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

// Takes one whole row of the picture, the next one down.
void take_row(BidLoad* load, const std::uint8_t* src) {
    static_cast<void>(dots::feed_row(load->read, std::span(src, load->row_length)));
    if (load->read.reduction.next_row == load->height) {
        load->finished = true;
    }
}

// Announces the pixbuf rows completed since the last announcement.
void announce(BidLoad* load) {
    const std::int32_t done = load->read.reduction.rows_done;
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
    // Exactly the size asked for, each side at most the picture's: a side
    // asked larger is GdkPixbuf's to scale up.
    const dots::ReducedSize size =
        dots::reduced_size(load->width, load->height, asked_width, asked_height);
    load->out_width = size.width;
    load->out_height = size.height;

    load->row.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(load->row_length, 1)]());
    load->sums.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(load->out_width)]());
    load->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, load->out_width, load->out_height);
    if (load->pixbuf == nullptr || !load->row || !load->sums) {
        return fail(load, error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for the BID picture");
    }
    guchar* pixels = gdk_pixbuf_get_pixels(load->pixbuf);
    const gsize bytes = gdk_pixbuf_get_byte_length(load->pixbuf);
    // White until the rows arrive, for a viewer that shows the pixbuf while
    // it loads. One memset; gdk_pixbuf_fill() goes pixel by pixel and took a
    // third of a full-size load's time.
    std::memset(pixels, kWhite, bytes);
    // A BID picture has at most 9999 x 9999 pixels: the read always starts.
    if (!dots::start_reduced_read(
            load->read, load->width, load->height, load->out_width, load->out_height,
            std::span(load->sums.get(), static_cast<std::size_t>(load->out_width)),
            {std::span(pixels, bytes),
             static_cast<std::size_t>(gdk_pixbuf_get_rowstride(load->pixbuf)), kLayout})) {
        return fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "Bit Image Data too large to reduce");
    }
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
    // The rows follow the header at once (a BID file has no gap).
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
        // The file ended early: the core makes the rest of the current row
        // and the rows after it white.
        static_cast<void>(dots::feed_last_row(
            load->read, std::span(load->row.get(), load->row_length), load->row_got));
        load->row_got = 0;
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
