#!/usr/bin/python3
"""Waits until the X screen is drawn: its whole picture the same in every
grab for a settling time, grabbed straight from the server (XGetImage)
every 0.1 s. Ends after SECONDS in any case: a screen that keeps moving (a
blinking caret) is taken as it is then.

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
X11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
X11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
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


def grab(display, root, width, height):
    """A digest of the screen's pixels."""
    image = X11.XGetImage(display, root, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        sys.exit("screen_still.py: the screen could not be read")
    digest = hashlib.md5(ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height)).digest()
    X11.XDestroyImage(image)
    return digest


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    deadline = time.monotonic() + float(sys.argv[1])
    display = X11.XOpenDisplay(None)
    if not display:
        sys.exit("screen_still.py: no display")
    screen = X11.XDefaultScreen(display)
    root = X11.XRootWindow(display, screen)
    size = X11.XDisplayWidth(display, screen), X11.XDisplayHeight(display, screen)
    last, since = grab(display, root, *size), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(STEP)
        current = grab(display, root, *size)
        if current != last:
            last, since = current, time.monotonic()
        elif time.monotonic() - since >= SETTLE:
            break
    X11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
