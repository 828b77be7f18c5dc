#!/usr/bin/python3
"""Waits until the X screen is drawn: its whole picture the same in every
grab for a settling time but for a blinking caret, grabbed straight from
the server (XGetImage) every 0.1 s. The root's picture lacks the windows of another depth (a
translucent dialog's is black there): those are grabbed each on its own, as
ImageMagick's import does. Ends after SECONDS in any case: a screen that
keeps moving is taken as it is then.

    screen_still.py SECONDS"""

import ctypes
import sys
import time

SETTLE = 0.3
STEP = 0.1
# A blinking caret (or mark) changes a box of at most this many pixels a
# side between two grabs: a screen where nothing else changes is drawn.
CARET = 40

X11 = ctypes.CDLL("libX11.so.6")
X11.XOpenDisplay.restype = ctypes.c_void_p
X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
X11.XDefaultScreen.argtypes = [ctypes.c_void_p]
X11.XRootWindow.restype = ctypes.c_ulong
X11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
X11.XCloseDisplay.argtypes = [ctypes.c_void_p]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]


X11.XGetImage.restype = ctypes.POINTER(XImage)
X11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
X11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
Window = ctypes.c_ulong
UInt = ctypes.c_uint
X11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(UInt)]
X11.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(UInt), ctypes.POINTER(UInt),
                             ctypes.POINTER(UInt), ctypes.POINTER(UInt)]
X11.XFree.argtypes = [ctypes.c_void_p]
# A window that goes away between two calls is no error here: its grab is
# skipped (Xlib's default handler would end the process).
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
X11.XSetErrorHandler.argtypes = [ctypes.c_void_p]


def geometry(display, window):
    """(width, height, depth) of a window, or None once it is gone."""
    root, x, y = Window(), ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = UInt(), UInt(), UInt(), UInt()
    if not X11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                            ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
        return None
    return width.value, height.value, depth.value


def picture(display, window, width, height):
    """The window's pixels as (width, bytes per line, bytes), or None when
    it is not shown."""
    image = X11.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    line = image.contents.bytes_per_line
    data = ctypes.string_at(image.contents.data, line * height)
    X11.XDestroyImage(image)
    return width, line, data


def grab(display, root):
    """The screen's picture and those of its windows of another depth."""
    width, height, depth = geometry(display, root)
    pictures = [picture(display, root, width, height)]
    parent, children, count = Window(), ctypes.POINTER(Window)(), UInt()
    if X11.XQueryTree(display, root, ctypes.byref(Window()), ctypes.byref(parent), ctypes.byref(children),
                      ctypes.byref(count)):
        windows = [children[i] for i in range(count.value)]
        if children:
            X11.XFree(children)
        for window in windows:
            shape = geometry(display, window)
            if shape and shape[2] != depth:
                pictures.append(picture(display, window, shape[0], shape[1]))
    return pictures


def first_difference(a, b):
    """The first index where the equal-length a and b differ (they do)."""
    low, high = 0, len(a)
    while high - low > 1:
        middle = (low + high) // 2
        if a[low:middle] != b[low:middle]:
            high = middle
        else:
            low = middle
    return low


def blink_only(a, b):
    """True when the pictures a and b differ at most in one box of a
    caret's size."""
    if a is None or b is None or a[:2] != b[:2]:
        return a == b
    width, line, old = a
    new = b[2]
    if old == new:
        return True
    rows = [r for r in range(0, len(old), line) if old[r:r + line] != new[r:r + line]]
    if (rows[-1] - rows[0]) // line >= CARET:
        return False
    pixel = line // width
    left = min(first_difference(old[r:r + line], new[r:r + line]) for r in rows) // pixel
    right = max(line - 1 - first_difference(old[r:r + line][::-1], new[r:r + line][::-1]) for r in rows) // pixel
    return right - left < CARET


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    deadline = time.monotonic() + float(sys.argv[1])
    display = X11.XOpenDisplay(None)
    if not display:
        sys.exit("screen_still.py: no display")
    X11.XSetErrorHandler(ERROR_HANDLER)
    root = X11.XRootWindow(display, X11.XDefaultScreen(display))
    last, since = grab(display, root), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(STEP)
        current = grab(display, root)
        if len(current) != len(last) or not all(map(blink_only, last, current)):
            since = time.monotonic()
        elif time.monotonic() - since >= SETTLE:
            break
        last = current
    X11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
