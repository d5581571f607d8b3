// file-bid: a GIMP 2.10 file plug-in that loads and exports BID files.
//
//   file-bid-load  opens the files that dotsout converts, by the same header
//                  rule, as an indexed image of two colours (index 0 white,
//                  index 1 black: a BID bit as it is); the rows that a short
//                  file lacks are white, as dotsout writes them
//   file-bid-save  writes any drawable as BID: a pixel is black when its grey
//                  (GIMP's own conversion to Y', over white where it is
//                  transparent) is below 128; the bits beyond the width are 0
//
// GIMP finds the loader by the extension .bid, the MIME type image/x-bid and
// the signature at offset 10. The plug-in is a program that GIMP starts and
// talks to through libgimp's C interface; it lives in a folder of its own
// name under GIMP's plug-in folder (plug-ins/file-bid/file-bid).
#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bid_format.h"

namespace {

constexpr char kLoadProcedure[] = "file-bid-load";
constexpr char kSaveProcedure[] = "file-bid-save";
// GIMP splits a magic string at spaces and reads octal escapes: the
// signature's spaces and its CR LF are written as such.
constexpr char kMagic[] = "10,string,Bit\\040Image\\040Data\\040\\040\\040\\040\\040\\015\\012";
// Rows moved between the file and GIMP's buffer at a time.
constexpr std::int32_t kStripRows = 64;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

gchar* param_text(const char* text) {
    return const_cast<gchar*>(text);
}

void set_error(GError** error, const gchar* filename, const char* what) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s %s", gimp_filename_to_utf8(filename),
                what);
}

// Loads a BID file as an indexed image; -1 with `error` set when the file
// cannot be read or is refused.
gint32 load_image(const gchar* filename, GError** error) {
    File file(g_fopen(filename, "rb"));
    if (!file) {
        set_error(error, filename, "is not found.");
        return -1;
    }
    std::array<std::uint8_t, dots::kBidHeaderSize> header{};
    const std::size_t got = std::fread(header.data(), 1, header.size(), file.get());
    const dots::BidInput input = dots::check_bid_input(std::span(header.data(), got));
    if (input.refusal != dots::Refusal::none) {
        set_error(error, filename, "is not Bit Image Data.");
        return -1;
    }
    const std::int32_t width = input.width;
    const std::int32_t height = input.height;
    if (width == 0 || height == 0) {
        // dotsout converts it; GIMP has no image without pixels.
        set_error(error, filename, "holds no pixels: GIMP has no empty image.");
        return -1;
    }
    const std::size_t row_length = input.row_length;

    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
    const gint32 image = gimp_image_new(width, height, GIMP_INDEXED);
    const std::array<guchar, 6> colours{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};  // white, black
    gimp_image_set_colormap(image, colours.data(), 2);
    gimp_image_set_filename(image, filename);
    const gint32 layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE, 100,
                                        gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);

    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    const Babl* format = gimp_drawable_get_format(layer);
    std::vector<std::uint8_t> row(row_length);
    std::vector<guchar> strip(static_cast<std::size_t>(width) * kStripRows);
    bool ended = false;
    for (std::int32_t top = 0; top < height; top += kStripRows) {
        const std::int32_t rows = std::min(kStripRows, height - top);
        for (std::int32_t r = 0; r < rows; ++r) {
            // A file that ends early: the rest of its rows are white.
            std::size_t have = 0;
            if (!ended) {
                have = std::fread(row.data(), 1, row_length, file.get());
                ended = have < row_length;
            }
            std::memset(row.data() + have, dots::kBidWhiteByte, row_length - have);
            guchar* out =
                strip.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
            for (std::int32_t x = 0; x < width; ++x) {
                const auto bit = static_cast<unsigned>(row[static_cast<std::size_t>(x) / 8u]) >>
                                 (7u - static_cast<unsigned>(x) % 8u);
                out[x] = static_cast<guchar>(bit & 1u);
            }
        }
        const GeglRectangle rect{0, top, width, rows};
        gegl_buffer_set(buffer, &rect, 0, format, strip.data(), GEGL_AUTO_ROWSTRIDE);
        gimp_progress_update(static_cast<gdouble>(top + rows) / height);
    }
    g_object_unref(buffer);
    if (std::ferror(file.get())) {
        gimp_image_delete(image);
        set_error(error, filename, "cannot be read.");
        return -1;
    }
    gimp_progress_update(1.0);
    return image;
}

// Writes a drawable as BID: the file whole, or nothing under its name.
bool save_image(const gchar* filename, gint32 drawable, GError** error) {
    const gint width = gimp_drawable_width(drawable);
    const gint height = gimp_drawable_height(drawable);
    dots::BidHeader header;
    if (!dots::format_bid_header(width, height, header)) {
        set_error(error, filename,
                  "cannot be written: a BID picture is at most 9999 x 9999 pixels.");
        return false;
    }
    const std::size_t row_length = dots::bid_row_length(width);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.reserve(header.size() + row_length * static_cast<std::size_t>(height));

    gimp_progress_init_printf("Exporting '%s'", gimp_filename_to_utf8(filename));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    // Grey and alpha as GIMP converts any drawable to them.
    const Babl* format = babl_format("Y'A u8");
    std::vector<guchar> strip(static_cast<std::size_t>(width) * 2u * kStripRows);
    std::vector<std::uint8_t> row(row_length);
    for (gint top = 0; top < height; top += kStripRows) {
        const gint rows = std::min<gint>(kStripRows, height - top);
        const GeglRectangle rect{0, top, width, rows};
        gegl_buffer_get(buffer, &rect, 1.0, format, strip.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
        for (gint r = 0; r < rows; ++r) {
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            const guchar* in =
                strip.data() + static_cast<std::size_t>(r) * 2u * static_cast<std::size_t>(width);
            for (gint x = 0; x < width; ++x) {
                const unsigned grey = in[2 * x];
                const unsigned alpha = in[2 * x + 1];
                // Over white: grey * alpha + 255 * (1 - alpha), in 0..255 * 255.
                const unsigned over_white = grey * alpha + 255u * (255u - alpha);
                if (over_white < 128u * 255u) {
                    row[static_cast<std::size_t>(x) / 8u] |=
                        static_cast<std::uint8_t>(0x80u >> (static_cast<unsigned>(x) % 8u));
                }
            }
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
        gimp_progress_update(static_cast<gdouble>(top + rows) / height);
    }
    g_object_unref(buffer);
    // g_file_set_contents writes a temporary file beside the name and
    // renames it over the name once whole.
    GError* write_error = nullptr;
    if (!g_file_set_contents(filename, reinterpret_cast<const gchar*>(bytes.data()),
                             static_cast<gssize>(bytes.size()), &write_error)) {
        g_propagate_error(error, write_error);
        return false;
    }
    gimp_progress_update(1.0);
    return true;
}

void query() {
    static const GimpParamDef load_args[] = {
        {GIMP_PDB_INT32, param_text("run-mode"),
         param_text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, param_text("filename"), param_text("The name of the file to load")},
        {GIMP_PDB_STRING, param_text("raw-filename"), param_text("The name entered")},
    };
    static const GimpParamDef load_values[] = {
        {GIMP_PDB_IMAGE, param_text("image"), param_text("Output image")},
    };
    static const GimpParamDef save_args[] = {
        {GIMP_PDB_INT32, param_text("run-mode"),
         param_text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, param_text("image"), param_text("Input image")},
        {GIMP_PDB_DRAWABLE, param_text("drawable"), param_text("Drawable to export")},
        {GIMP_PDB_STRING, param_text("filename"),
         param_text("The name of the file to export the image in")},
        {GIMP_PDB_STRING, param_text("raw-filename"), param_text("The name entered")},
    };

    gimp_install_procedure(kLoadProcedure, "Loads BID (Bit Image Data) files",
                           "Opens a BID file as an indexed image of white and black, the files "
                           "and the pixels that dotsout converts; rows that a short file lacks "
                           "are white.",
                           "dots maintainers", "dots maintainers", "2027", "BID bit image", nullptr,
                           GIMP_PLUGIN, G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_values),
                           load_args, load_values);
    gimp_register_file_handler_mime(kLoadProcedure, "image/x-bid");
    gimp_register_magic_load_handler(kLoadProcedure, "bid", "", kMagic);

    gimp_install_procedure(kSaveProcedure, "Exports BID (Bit Image Data) files",
                           "Writes the drawable as a BID file: a pixel is black where its grey, "
                           "over white where it is transparent, is below 128.",
                           "dots maintainers", "dots maintainers", "2027", "BID bit image", "*",
                           GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0, save_args, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, "image/x-bid");
    gimp_register_save_handler(kSaveProcedure, "bid", "");
}

void run(const gchar* name, gint n_params, const GimpParam* param, gint* n_return_vals,
         GimpParam** return_vals) {
    static GimpParam values[2];
    *n_return_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

    gegl_init(nullptr, nullptr);
    GError* error = nullptr;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    if (std::strcmp(name, kLoadProcedure) == 0 && n_params >= 2) {
        const gint32 image = load_image(param[1].data.d_string, &error);
        if (image != -1) {
            *n_return_vals = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        } else {
            status = GIMP_PDB_EXECUTION_ERROR;
        }
    } else if (std::strcmp(name, kSaveProcedure) == 0 && n_params >= 4) {
        const auto run_mode = static_cast<GimpRunMode>(param[0].data.d_int32);
        gint32 image = param[1].data.d_int32;
        gint32 drawable = param[2].data.d_int32;
        GimpExportReturn exported = GIMP_EXPORT_IGNORE;
        if (run_mode != GIMP_RUN_NONINTERACTIVE) {
            // What the user sees: the visible layers merged, as GIMP's other
            // single-layer formats export them.
            gimp_ui_init("file-bid", FALSE);
            exported = gimp_export_image(
                &image, &drawable, "BID",
                static_cast<GimpExportCapabilities>(
                    GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                    GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_BITMAP |
                    GIMP_EXPORT_CAN_HANDLE_ALPHA));
        }
        if (exported == GIMP_EXPORT_CANCEL) {
            status = GIMP_PDB_CANCEL;
        } else if (!save_image(param[3].data.d_string, drawable, &error)) {
            status = GIMP_PDB_EXECUTION_ERROR;
        }
        if (exported == GIMP_EXPORT_EXPORT) {
            gimp_image_delete(image);
        }
    } else {
        status = GIMP_PDB_CALLING_ERROR;
    }
    if (status != GIMP_PDB_SUCCESS && error != nullptr) {
        *n_return_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message;  // GIMP reads it after run() returns
    }
    values[0].data.d_status = status;
}

const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, query, run};

}  // namespace

int main(int argc, char** argv) {
    return gimp_main(&kPlugInInfo, argc, argv);
}
