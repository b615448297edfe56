#!/usr/bin/python3
# Reads the barcode clock (barcode_clock.py) out of every frame of a video whose picture starts at
# the clock's top-left corner: prints one line per frame, its time stamp in milliseconds and the
# clock's value, or "-" when the two rows do not agree (a picture caught while it was redrawn).
#   barcode_frames.py VIDEO CELL
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401

BITS = 24
path, cell = sys.argv[1], int(sys.argv[2])
Gst.init(None)
pipeline = Gst.parse_launch(
    "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=sink sync=false"
)
pipeline.get_by_name("src").set_property("location", path)
sink = pipeline.get_by_name("sink")
pipeline.set_state(Gst.State.PLAYING)
while True:
    sample = sink.try_pull_sample(10 * Gst.SECOND)
    if sample is None:
        break
    caps = sample.get_caps().get_structure(0)
    width = caps.get_value("width")
    stride = (width + 3) & ~3
    buffer = sample.get_buffer()
    ok, info = buffer.map(Gst.MapFlags.READ)
    data = info.data

    def cell_on(row, bit):
        cx, cy = bit * cell + cell // 2, row * cell + cell // 2
        return data[cy * stride + cx] > 128

    value, agree = 0, True
    for bit in range(BITS):
        top, bottom = cell_on(0, bit), cell_on(1, bit)
        agree = agree and top != bottom
        value = (value << 1) | int(top)
    buffer.unmap(info)
    print(f"{buffer.pts / 1e6:.3f} {value if agree else '-'}")
pipeline.set_state(Gst.State.NULL)
