// Loads one picture with gdk_pixbuf_new_from_file() and prints the seconds
// it took and the pixbuf's size, for bench/thumbnail.py:
//
//   dots_pixbuf_load_time FILE   ->   "0.2481 9999 9999"
#include <chrono>
#include <cstdio>

#include "glib_headers.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: dots_pixbuf_load_time FILE\n", stderr);
        return 2;
    }
    GError* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (pixbuf == nullptr) {
        std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "no pixbuf");
        return 1;
    }
    std::printf("%.4f %d %d\n", took.count(), gdk_pixbuf_get_width(pixbuf),
                gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    return 0;
}
