#!/usr/bin/python3
# A clock that a recording can be read by: an undecorated window at X,Y that shows the wall clock's
# milliseconds (modulo 2^24) as 24 black or white cells, with their complement in a second row so
# that a frame caught between two pictures is recognised and skipped. It redraws every 4 ms.
#   barcode_clock.py X Y CELL    (the window is 24 CELL wide and 2 CELL high)
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

BITS = 24
x, y, cell = (int(v) for v in sys.argv[1:4])

window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.move(x, y)
window.set_default_size(BITS * cell, 2 * cell)
area = Gtk.DrawingArea()
window.add(area)


def draw(_widget, cr):
    value = int(time.time() * 1000) % (1 << BITS)
    for row in range(2):
        for bit in range(BITS):
            on = (value >> (BITS - 1 - bit)) & 1
            if row:
                on ^= 1
            cr.set_source_rgb(on, on, on)
            cr.rectangle(bit * cell, row * cell, cell, cell)
            cr.fill()
    return False


area.connect("draw", draw)
GLib.timeout_add(4, lambda: (area.queue_draw(), True)[1])
window.show_all()
print("ready", flush=True)
Gtk.main()
