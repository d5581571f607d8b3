// The BID loader module of GdkPixbuf 2 (libpixbufloader-bid.so).
//
// GdkPixbuf finds the module through its loader cache and calls the two
// entry points below; the loader then reads a BID file incrementally:
//
//  - the 32-byte header is checked by dotsout's own header check, so that
//    the loader opens exactly the files that dotsout converts; a refused
//    header ends the load with a GError that says why;
//  - the picture is an RGB pixbuf, black where a bit is set, white
//    elsewhere; each completed row is announced through the updated
//    callback, top row first;
//  - asked for a smaller size (the size callback), it reduces while it
//    reads (core/bid_pixels.h), straight to the size asked for: each pixel
//    of the pixbuf is the exact average of the picture's area under it,
//    grey by the share of that area that is white, and the full picture is
//    never held (a side asked larger than the picture's is GdkPixbuf's to
//    scale up);
//  - a file that ends early gives the rows it holds, the missing pixels
//    white, as dotsout does.
#pragma once

#include "glib_headers.h"

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
