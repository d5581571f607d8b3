// The BID loader module, two ways: through GdkPixbuf's own API, which finds
// the module in the build tree's loader cache (GDK_PIXBUF_MODULE_FILE, set
// by CTest), and through the module's begin/increment/stop functions,
// opened with GModule from the built file, where the test plays GdkPixbuf's
// part and sees the reduced pixbuf exactly as the module makes it.
//
// Expected pixels come from the pictures' bits, read here one pixel at a
// time; nothing of the loader's own code is used for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "glib_headers.h"
#include "pictures.h"

namespace {

using dots_test::Bytes;
using dots_test::Picture;

bool bit_set(const Picture& p, std::int32_t x, std::int32_t y) {
    const std::size_t row = dots_test::bid_row_length(p.width);
    const std::uint8_t byte =
        p.rows[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x / 8)];
    return ((byte >> (7 - x % 8)) & 1) != 0;
}

// A picture from a rule that says which pixels are black.
Picture drawn(std::int32_t width, std::int32_t height,
              const std::function<bool(std::int32_t, std::int32_t)>& black) {
    Picture p{width, height,
              Bytes(dots_test::bid_row_length(width) * static_cast<std::size_t>(height))};
    const std::size_t row = dots_test::bid_row_length(width);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (black(x, y)) {
                p.rows[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x / 8)] |=
                    static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
        }
    }
    return p;
}

struct PixbufDeleter {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

// Grey level of pixel (x, y) of an RGB pixbuf; fails the test if the three
// channels differ.
int grey_at(GdkPixbuf* pixbuf, int x, int y) {
    const guchar* p =
        gdk_pixbuf_read_pixels(pixbuf) +
        static_cast<std::size_t>(y) * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)) +
        static_cast<std::size_t>(x) * 3;
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << x << "," << y;
    return p[0];
}

// "" if the pixbuf is the picture pixel for pixel (RGB, black where a bit
// is set, white elsewhere), else the first difference.
std::string differs_from(GdkPixbuf* pixbuf, const Picture& p) {
    if (gdk_pixbuf_get_width(pixbuf) != p.width || gdk_pixbuf_get_height(pixbuf) != p.height) {
        return "size " + std::to_string(gdk_pixbuf_get_width(pixbuf)) + "x" +
               std::to_string(gdk_pixbuf_get_height(pixbuf));
    }
    if (gdk_pixbuf_get_n_channels(pixbuf) != 3 || gdk_pixbuf_get_has_alpha(pixbuf)) {
        return "not RGB without alpha";
    }
    for (std::int32_t y = 0; y < p.height; ++y) {
        for (std::int32_t x = 0; x < p.width; ++x) {
            const int want = bit_set(p, x, y) ? 0 : 255;
            if (grey_at(pixbuf, x, y) != want) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

// What a GdkPixbufLoader for the "bid" type made of the file, fed in chunks
// of `chunk` bytes (0: all at once), and every area it announced.
struct ApiLoad {
    PixbufPtr pixbuf;
    std::string error;  // the GError's message when it failed
    GQuark domain = 0;
    struct Area {
        int x, y, width, height;
        bool final;  // the area's pixels already equal those of the finished pixbuf
    };
    std::vector<Area> areas;
    std::vector<Bytes> area_pixels;  // the rows of each area when it was announced
};

void on_area_updated(GdkPixbufLoader* loader, int x, int y, int width, int height, gpointer data) {
    auto* load = static_cast<ApiLoad*>(data);
    load->areas.push_back({x, y, width, height, false});
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guchar* first = gdk_pixbuf_read_pixels(pixbuf) + static_cast<std::size_t>(y) * stride;
    load->area_pixels.emplace_back(first, first + static_cast<std::size_t>(height) * stride);
}

ApiLoad load_with_api(const Bytes& file, std::size_t chunk = 0, int width = 0, int height = 0) {
    ApiLoad result;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bid", &error);
    if (loader == nullptr) {
        ADD_FAILURE() << "no loader for type bid: " << (error ? error->message : "?");
        g_clear_error(&error);
        return result;
    }
    if (width > 0) {
        gdk_pixbuf_loader_set_size(loader, width, height);
    }
    g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &result);
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(file.size(), 1) : chunk;
    bool ok = true;
    for (std::size_t at = 0; ok && at < file.size(); at += step) {
        ok = gdk_pixbuf_loader_write(loader, file.data() + at, std::min(step, file.size() - at),
                                     &error);
    }
    // A failed write has closed the loader already.
    if (ok) {
        ok = gdk_pixbuf_loader_close(loader, &error);
    }
    if (ok) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) {
            result.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
        }
    } else if (error != nullptr) {
        result.error = error->message;
        result.domain = error->domain;
    }
    g_clear_error(&error);
    g_object_unref(loader);
    if (result.pixbuf) {
        const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(result.pixbuf.get()));
        const guchar* pixels = gdk_pixbuf_read_pixels(result.pixbuf.get());
        for (std::size_t i = 0; i < result.areas.size(); ++i) {
            const ApiLoad::Area& a = result.areas[i];
            const guchar* first = pixels + static_cast<std::size_t>(a.y) * stride;
            result.areas[i].final =
                std::equal(result.area_pixels[i].begin(), result.area_pixels[i].end(), first);
        }
    }
    return result;
}

// Rows announced: each once, top-down, whole rows, each holding its final
// pixels when it was announced. "" when so.
std::string announcement_problem(const ApiLoad& load) {
    int next = 0;
    for (const ApiLoad::Area& a : load.areas) {
        if (a.x != 0 || a.width != gdk_pixbuf_get_width(load.pixbuf.get())) {
            return "an area that is not whole rows";
        }
        if (a.y != next || a.height < 1) {
            return "rows from " + std::to_string(a.y) + " announced after " + std::to_string(next);
        }
        if (!a.final) {
            return "rows from " + std::to_string(a.y) + " announced before they were final";
        }
        next = a.y + a.height;
    }
    if (next != gdk_pixbuf_get_height(load.pixbuf.get())) {
        return "rows announced up to " + std::to_string(next);
    }
    return "";
}

// The module itself, opened from the built file.
class ModuleCalls {
public:
    ModuleCalls() {
        module_ = g_module_open(DOTS_PIXBUF_LOADER_PATH, G_MODULE_BIND_LOCAL);
        gpointer fill = nullptr;
        if (module_ != nullptr && g_module_symbol(module_, "fill_vtable", &fill)) {
            reinterpret_cast<GdkPixbufModuleFillVtableFunc>(fill)(&vtable_);
        }
    }
    ~ModuleCalls() {
        if (module_ != nullptr) {
            g_module_close(module_);
        }
    }
    ModuleCalls(const ModuleCalls&) = delete;
    ModuleCalls& operator=(const ModuleCalls&) = delete;
    bool ready() const { return vtable_.begin_load && vtable_.load_increment && vtable_.stop_load; }

    struct Result {
        PixbufPtr pixbuf;                       // as prepared, reduced or not
        int prepared = 0;                       // calls of the prepared callback
        std::vector<std::pair<int, int>> rows;  // announced: first row, count
        bool ok = false;
        std::string error;
    };

    // Feeds the file in chunks of `chunk` bytes, answering the size
    // callback with `asked` (0 by 0 keeps the picture's own size).
    Result load(const Bytes& file, std::size_t chunk, int asked_width, int asked_height) const {
        Result r;
        struct Callbacks {
            Result* result;
            int width, height;
        } callbacks{&r, asked_width, asked_height};
        auto size = [](gint* w, gint* h, gpointer data) {
            const auto* c = static_cast<Callbacks*>(data);
            if (c->width > 0) {
                *w = c->width;
                *h = c->height;
            }
        };
        auto prepared = [](GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
            auto* c = static_cast<Callbacks*>(data);
            ++c->result->prepared;
            c->result->pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
        };
        auto updated = [](GdkPixbuf*, int, int y, int, int height, gpointer data) {
            static_cast<Callbacks*>(data)->result->rows.emplace_back(y, height);
        };
        GError* error = nullptr;
        gpointer context = vtable_.begin_load(size, prepared, updated, &callbacks, &error);
        bool ok = context != nullptr;
        const std::size_t step = std::max<std::size_t>(chunk, 1);
        for (std::size_t at = 0; ok && at < file.size(); at += step) {
            ok = vtable_.load_increment(context, file.data() + at,
                                        static_cast<guint>(std::min(step, file.size() - at)),
                                        &error);
        }
        if (context != nullptr) {
            ok = vtable_.stop_load(context, ok ? &error : nullptr) && ok;
        }
        r.ok = ok;
        if (error != nullptr) {
            r.error = error->message;
            g_error_free(error);
        }
        return r;
    }

private:
    GModule* module_ = nullptr;
    GdkPixbufModule vtable_{};
};

TEST(PixbufLoader, IsRegisteredForItsTypeNameAndExtension) {
    bool found = false;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f != nullptr; f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        gchar* name = gdk_pixbuf_format_get_name(format);
        if (std::string(name) == "bid") {
            found = true;
            gchar** types = gdk_pixbuf_format_get_mime_types(format);
            gchar** extensions = gdk_pixbuf_format_get_extensions(format);
            gchar* description = gdk_pixbuf_format_get_description(format);
            EXPECT_TRUE(types[0] && std::string(types[0]) == "image/x-bid" && !types[1]);
            EXPECT_TRUE(extensions[0] && std::string(extensions[0]) == "bid" && !extensions[1]);
            EXPECT_STREQ(description, "BID bit image");
            EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
            g_strfreev(types);
            g_strfreev(extensions);
            g_free(description);
        }
        g_free(name);
    }
    g_slist_free(formats);
    const char* cache = std::getenv("GDK_PIXBUF_MODULE_FILE");
    EXPECT_TRUE(found) << "GDK_PIXBUF_MODULE_FILE=" << (cache != nullptr ? cache : "");
}

// Files found by their bytes alone: with and without the extension, and a
// header whose numbers and marks are not the usual ones.
TEST(PixbufLoader, OpensFilesByNameAndByContent) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("dots-pixbuf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const Picture p = dots_test::random_picture(13, 7, 5);
    // Digits on the left of their columns, and marks that are never read.
    Bytes odd = dots_test::bid_file(p);
    std::copy_n("13  *", 5, odd.begin());
    odd[9] = '#';
    odd[31] = 0;
    const struct {
        const char* name;
        Bytes bytes;
        Picture picture;
    } cases[] = {
        {"scan.bid", dots_test::bid_file(p), p},
        {"scan", dots_test::bid_file(p), p},
        {"scan.dat", dots_test::bid_file(p), p},
        {"marks", odd, p},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dots_test::write_file(folder / c.name, c.bytes));
        GError* error = nullptr;
        PixbufPtr pixbuf(gdk_pixbuf_new_from_file((folder / c.name).c_str(), &error));
        ASSERT_TRUE(pixbuf) << (error ? error->message : "");
        EXPECT_EQ(differs_from(pixbuf.get(), c.picture), "");
    }
    std::filesystem::remove_all(folder);
}

TEST(PixbufLoader, LoadsEveryPixelAtOddSizes) {
    const struct {
        std::int32_t width, height;
    } sizes[] = {{1, 1},  {13, 7}, {8, 3},  {9, 2},   {7, 9},
                 {33, 5}, {64, 1}, {1, 17}, {100, 3}, {255, 4}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        // Random bits, those beyond the width in each last byte included:
        // they must not show.
        const Picture p = dots_test::random_picture(s.width, s.height, 17);
        const ApiLoad load = load_with_api(dots_test::bid_file(p));
        ASSERT_TRUE(load.pixbuf) << load.error;
        EXPECT_EQ(differs_from(load.pixbuf.get(), p), "");
        EXPECT_EQ(announcement_problem(load), "");
    }
}

// Rows that arrive a byte at a time, or two rows and a bit at once, come out
// as from one whole write, each announced once it is complete.
TEST(PixbufLoader, EveryChunkLengthGivesTheSamePixbuf) {
    const Picture p = dots_test::random_picture(21, 9, 3);
    const Bytes file = dots_test::bid_file(p);
    for (std::size_t chunk = 1; chunk <= file.size() + 1; ++chunk) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        const ApiLoad load = load_with_api(file, chunk);
        ASSERT_TRUE(load.pixbuf) << load.error;
        EXPECT_EQ(differs_from(load.pixbuf.get(), p), "");
        EXPECT_EQ(announcement_problem(load), "");
        if (chunk == 1) {
            // A byte at a time, every row is announced on its own.
            EXPECT_EQ(load.areas.size(), static_cast<std::size_t>(p.height));
        }
    }
}

// A file that ends early shows the rows it holds and white below; one that
// ends within its signature is no BID file. A file ending just before the
// end-of-file mark still is: that byte is never looked at.
TEST(PixbufLoader, TruncatedFilesGiveTheRowsTheyHold) {
    const Picture p = dots_test::random_picture(19, 6, 11);
    const Bytes file = dots_test::bid_file(p);
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            const ApiLoad load = load_with_api(cut, chunk);
            if (length < 31) {
                EXPECT_FALSE(load.pixbuf);
                EXPECT_NE(load.error.find("Not Bit Image Data"), std::string::npos) << load.error;
                continue;
            }
            ASSERT_TRUE(load.pixbuf) << load.error;
            EXPECT_EQ(differs_from(load.pixbuf.get(), dots_test::cut_bid(p, length)), "");
            EXPECT_EQ(announcement_problem(load), "");
        }
    }
}

Bytes with_header_bytes(Bytes file, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// What dotsout refuses, and what a pixbuf cannot hold, each with its reason.
TEST(PixbufLoader, RefusalsSayWhy) {
    const Bytes good = dots_test::bid_file(dots_test::random_picture(16, 4, 2));
    const std::string no_signature = "Not Bit Image Data: the header does not hold the signature";
    const std::string negative = "negative width or height";
    const std::string empty = "width 0 or height 0";
    const struct {
        const char* name;
        Bytes file;
        std::string reason;
    } cases[] = {
        {"empty file", {}, no_signature},
        {"a BMP", Bytes{'B', 'M', 0x3e, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0},
         no_signature},
        {"lower-case signature", with_header_bytes(good, 10, "bit image data"), no_signature},
        {"four spaces", with_header_bytes(good, 24, "    \r\n\r"), no_signature},
        {"LF without CR", with_header_bytes(good, 29, "\n\n"), no_signature},
        {"negative width", with_header_bytes(good, 0, "  -1"), negative},
        {"negative height", with_header_bytes(good, 5, "-999"), negative},
        {"width 0", with_header_bytes(good, 0, "   0"), empty},
        {"height 0", with_header_bytes(good, 5, "   0"), empty},
        {"no digits", with_header_bytes(good, 0, "    x    "), empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
            const ApiLoad load = load_with_api(c.file, chunk);
            EXPECT_FALSE(load.pixbuf);
            EXPECT_EQ(load.domain, GDK_PIXBUF_ERROR);
            EXPECT_NE(load.error.find(c.reason), std::string::npos) << load.error;
        }
    }
}

// The grey levels of a reduced pixbuf against the exact area average of
// the picture's first `held` rows (tests/pictures.h): the largest
// difference, and the mean.
dots_test::GreyError error_against_model(GdkPixbuf* pixbuf, const Picture& p, std::int32_t held) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    return dots_test::grey_error(dots_test::area_average(p, held, width, height), width, height,
                                 [pixbuf](int x, int y) { return grey_at(pixbuf, x, y); });
}

// The module's pass is exact, rounded to the nearest level (a tie either
// way against the model's doubles).
constexpr double kRounding = 0.5 + 1e-6;

struct ReducedCase {
    const char* name;
    Picture picture;
    int asked_width, asked_height;
    int expected_grey;  // the grey of every pixel, or -1 when they differ
};

std::vector<ReducedCase> reduced_cases() {
    auto all = [](bool black) { return [black](int, int) { return black; }; };
    return {
        {"all black", drawn(64, 48, all(true)), 16, 12, 0},
        {"all white", drawn(64, 48, all(false)), 16, 12, 255},
        {"checkerboard", drawn(64, 64, [](int x, int y) { return (x + y) % 2 == 0; }), 16, 16, 128},
        {"checkerboard, odd boxes", drawn(61, 47, [](int x, int y) { return (x + y) % 2 == 0; }),
         20, 15, -1},
        {"columns, one black in four", drawn(64, 32, [](int x, int) { return x % 4 == 0; }), 16, 8,
         191},
        {"rows, three black in four", drawn(40, 40, [](int, int y) { return y % 4 != 3; }), 10, 10,
         64},
        {"columns of 3 in boxes of 5", drawn(103, 29, [](int x, int) { return x % 6 < 3; }), 20, 5,
         -1},
        {"random, boxes of 9 across bytes", dots_test::random_picture(200, 90, 7), 22, 10, -1},
        {"asked for more than there is", dots_test::random_picture(30, 20, 8), 60, 40, -1},
        {"one pixel from a wide picture", dots_test::random_picture(77, 41, 9), 1, 1, -1},
        {"a page of text, fractional boxes", dots_test::text_page(620, 877, 2), 181, 256, -1},
        {"bars across, period 3", dots_test::bars(100, 97, 3, true), 30, 29, -1},
        {"one side asked larger", dots_test::random_picture(100, 3, 10), 10, 10, -1},
    };
}

// The pixbuf is the size asked for, each side at most the picture's (a
// side asked larger is GdkPixbuf's to scale), each pixel the area average.
TEST(PixbufLoader, ReducesWhileReadingToTheSizeAsked) {
    ModuleCalls module;
    ASSERT_TRUE(module.ready()) << DOTS_PIXBUF_LOADER_PATH;
    for (const ReducedCase& c : reduced_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = dots_test::bid_file(c.picture);
        for (const std::size_t chunk : {file.size(), std::size_t{1}, std::size_t{7}}) {
            const ModuleCalls::Result r = module.load(file, chunk, c.asked_width, c.asked_height);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.prepared, 1);
            const int width = std::min(c.picture.width, c.asked_width);
            const int height = std::min(c.picture.height, c.asked_height);
            ASSERT_EQ(gdk_pixbuf_get_width(r.pixbuf.get()), width);
            ASSERT_EQ(gdk_pixbuf_get_height(r.pixbuf.get()), height);
            EXPECT_LE(error_against_model(r.pixbuf.get(), c.picture, c.picture.height).max,
                      kRounding);
            for (int y = 0; y < height && c.expected_grey >= 0; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(grey_at(r.pixbuf.get(), x, y), c.expected_grey) << x << "," << y;
                }
            }
            int next = 0;
            for (const auto& [first, count] : r.rows) {
                EXPECT_EQ(first, next);
                next = first + count;
            }
            EXPECT_EQ(next, height);
        }
    }
}

// The thumbnail case: the largest picture a BID header can describe, asked
// for at 256 pixels, is read into a pixbuf of 256 by 256 (boxes of 39.06
// pixels a side) and never into one of its own size.
TEST(PixbufLoader, ThumbnailOfTheLargestPictureStaysSmall) {
    ModuleCalls module;
    ASSERT_TRUE(module.ready());
    const Picture p = drawn(9999, 9999, [](int x, int y) { return x < 5000 && y < 2000; });
    const Bytes file = dots_test::bid_file(p);
    const ModuleCalls::Result r = module.load(file, 65536, 256, 256);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(gdk_pixbuf_get_width(r.pixbuf.get()), 256);
    ASSERT_EQ(gdk_pixbuf_get_height(r.pixbuf.get()), 256);
    EXPECT_EQ(grey_at(r.pixbuf.get(), 0, 0), 0);
    EXPECT_EQ(grey_at(r.pixbuf.get(), 127, 50), 0);
    EXPECT_EQ(grey_at(r.pixbuf.get(), 129, 50), 255);
    EXPECT_EQ(grey_at(r.pixbuf.get(), 10, 52), 255);
    // Column 128 spans [4999.6, 5038.6): 0.39 of a picture column black.
    EXPECT_EQ(grey_at(r.pixbuf.get(), 128, 50), 252);
    EXPECT_EQ(grey_at(r.pixbuf.get(), 255, 255), 255);
    EXPECT_LE(error_against_model(r.pixbuf.get(), p, p.height).max, kRounding);
}

// A reduced load of a file that ends early: the pixels count the missing
// area as white, a file that ends within its last row included, and every
// pixbuf row is announced.
TEST(PixbufLoader, ReducedTruncatedFilesCountMissingPixelsWhite) {
    ModuleCalls module;
    ASSERT_TRUE(module.ready());
    const std::size_t row = dots_test::bid_row_length(40);
    const struct {
        std::int32_t height;
        std::size_t length;  // of the file
    } cases[] = {
        {40, 32 + row * 10},     {40, 32 + row * 11 + 2}, {40, 31},
        {42, 32 + row * 41 + 2},  // within the last row, 2 rows past 40
        {42, 32 + row * 40 + 1}, {43, 32 + row * 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows, " + std::to_string(c.length) + " bytes");
        const Picture p = drawn(40, c.height, [](int, int) { return true; });
        const Bytes file = dots_test::bid_file(p);
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.length));
        const ModuleCalls::Result r = module.load(cut, 3, 10, 10);
        ASSERT_TRUE(r.ok) << r.error;
        const Picture held = dots_test::cut_bid(p, c.length);
        ASSERT_EQ(gdk_pixbuf_get_width(r.pixbuf.get()), 10);
        ASSERT_EQ(gdk_pixbuf_get_height(r.pixbuf.get()), 10);
        EXPECT_LE(error_against_model(r.pixbuf.get(), held, held.height).max, kRounding);
        ASSERT_FALSE(r.rows.empty());
        EXPECT_EQ(r.rows.back().first + r.rows.back().second, 10);
    }
}

// Through GdkPixbuf: a size asked for is what comes out, straight from the
// module, which GdkPixbuf then leaves as it is (a second scaling would
// move the pixels off the area average).
TEST(PixbufLoader, AskedSizesThroughTheApi) {
    const Picture checker = drawn(64, 64, [](int x, int y) { return (x / 2 + y / 2) % 2 == 0; });
    const ApiLoad exact = load_with_api(dots_test::bid_file(checker), 0, 16, 16);
    ASSERT_TRUE(exact.pixbuf) << exact.error;
    ASSERT_EQ(gdk_pixbuf_get_width(exact.pixbuf.get()), 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(grey_at(exact.pixbuf.get(), x, y), 128);
        }
    }
    const Picture p = dots_test::random_picture(300, 200, 4);
    const Picture page = dots_test::text_page(1240, 1754, 5);
    GError* error = nullptr;
    const auto folder =
        std::filesystem::temp_directory_path() / ("dots-pixbuf-size-" + std::to_string(::getpid()));
    ASSERT_TRUE(dots_test::write_file(folder / "p.bid", dots_test::bid_file(p)));
    ASSERT_TRUE(dots_test::write_file(folder / "page.bid", dots_test::bid_file(page)));
    PixbufPtr scaled(gdk_pixbuf_new_from_file_at_size((folder / "p.bid").c_str(), 64, 64, &error));
    PixbufPtr thumbnail(
        gdk_pixbuf_new_from_file_at_size((folder / "page.bid").c_str(), 256, 256, &error));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(scaled && thumbnail) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(scaled.get()), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(scaled.get()), 43);
    EXPECT_LE(error_against_model(scaled.get(), p, p.height).max, kRounding);
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.get()), 181);
    EXPECT_EQ(gdk_pixbuf_get_height(thumbnail.get()), 256);
    EXPECT_LE(error_against_model(thumbnail.get(), page, page.height).max, kRounding);
}

// A thumbnail looks like the full picture scaled down: a last row or
// column is averaged with its share of the area like any other, not folded
// into a box of its own or stretched into a band. GdkPixbuf's bilinear
// scaling is no area average, hence its margin; the model's is rounding.
TEST(PixbufLoader, ThumbnailEdgesLookLikeTheFullPictureScaled) {
    const struct {
        const char* name;
        Picture picture;
        int asked_width, asked_height;
    } cases[] = {
        {"last row black", drawn(1999, 40, [](int, int y) { return y == 39; }), 640, 13},
        {"last column black", drawn(40, 1999, [](int x, int) { return x == 39; }), 13, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = dots_test::bid_file(c.picture);
        const ApiLoad full = load_with_api(file);
        const ApiLoad thumbnail = load_with_api(file, 0, c.asked_width, c.asked_height);
        ASSERT_TRUE(full.pixbuf && thumbnail.pixbuf) << full.error << thumbnail.error;
        ASSERT_EQ(gdk_pixbuf_get_width(thumbnail.pixbuf.get()), c.asked_width);
        ASSERT_EQ(gdk_pixbuf_get_height(thumbnail.pixbuf.get()), c.asked_height);
        const PixbufPtr scaled(gdk_pixbuf_scale_simple(full.pixbuf.get(), c.asked_width,
                                                       c.asked_height, GDK_INTERP_BILINEAR));
        for (int y = 0; y < c.asked_height; ++y) {
            for (int x = 0; x < c.asked_width; ++x) {
                const int want = grey_at(scaled.get(), x, y);
                ASSERT_NEAR(grey_at(thumbnail.pixbuf.get(), x, y), want, 24) << x << "," << y;
            }
        }
        EXPECT_LE(error_against_model(thumbnail.pixbuf.get(), c.picture, c.picture.height).max,
                  kRounding);
    }
}

// Size only, as gdk_pixbuf_get_file_info() asks: no pixbuf, the size right.
TEST(PixbufLoader, FileInfoReadsTheHeaderOnly) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("dots-pixbuf-info-" + std::to_string(::getpid()));
    ASSERT_TRUE(dots_test::write_file(
        folder / "p.bid", dots_test::bid_file(dots_test::random_picture(1234, 567, 1))));
    int width = 0;
    int height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info((folder / "p.bid").c_str(), &width, &height);
    std::filesystem::remove_all(folder);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "bid");
    g_free(name);
    EXPECT_EQ(width, 1234);
    EXPECT_EQ(height, 567);
}

}  // namespace
