// Xlib, and cairo's surfaces on it, for the face's window. Xlib's macros
// (None above all) would rewrite names in the machine's own headers, so
// this header is included after them (its name sorts last among them) and
// takes None back; nothing of the face needs Xlib's.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#undef None
