// GdkPixbuf with its module interface, which it keeps behind
// GDK_PIXBUF_ENABLE_BACKEND.
#pragma once

#ifndef GDK_PIXBUF_ENABLE_BACKEND
#define GDK_PIXBUF_ENABLE_BACKEND
#endif
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
