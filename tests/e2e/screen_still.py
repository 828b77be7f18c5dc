#!/usr/bin/python3
"""Waits until the X screen is drawn: its whole picture the same in every
grab for a settling time, grabbed straight from the server (XGetImage)
every 0.1 s. The root's picture lacks the windows of another depth (a
translucent dialog's is black there): those are grabbed each on its own, as
ImageMagick's import does. Ends after SECONDS in any case: a screen that
keeps moving (a blinking caret) is taken as it is then.

    screen_still.py SECONDS"""

import ctypes
import hashlib
import sys
import time

SETTLE = 0.3  # shorter than a blinking caret's half period
STEP = 0.1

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


def pixels(display, window, width, height):
    """The window's pixels, or b"" when it is not shown."""
    image = X11.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return b""
    data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height)
    X11.XDestroyImage(image)
    return data


def grab(display, root):
    """A digest of the screen's pixels and of those of its windows of
    another depth."""
    width, height, depth = geometry(display, root)
    digest = hashlib.md5(pixels(display, root, width, height))
    parent, children, count = Window(), ctypes.POINTER(Window)(), UInt()
    if X11.XQueryTree(display, root, ctypes.byref(Window()), ctypes.byref(parent), ctypes.byref(children),
                      ctypes.byref(count)):
        windows = [children[i] for i in range(count.value)]
        if children:
            X11.XFree(children)
        for window in windows:
            shape = geometry(display, window)
            if shape and shape[2] != depth:
                digest.update(pixels(display, window, shape[0], shape[1]))
    return digest.digest()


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
        if current != last:
            last, since = current, time.monotonic()
        elif time.monotonic() - since >= SETTLE:
            break
    X11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
