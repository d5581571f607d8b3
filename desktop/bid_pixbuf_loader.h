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
//    reads (core/bid_pixels.h): each pixel of the pixbuf is a box of
//    factor x factor pixels of the picture (the last box of each row and
//    column taking the columns and rows left over), grey by the share of
//    its pixels that are white, and the full picture is never held;
//  - a file that ends early gives the rows it holds, the missing pixels
//    white, as dotsout does.
#pragma once

#include "glib_headers.h"

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
