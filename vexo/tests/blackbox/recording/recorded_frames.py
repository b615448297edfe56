#!/usr/bin/python3
# Checks every picture of a recording (MP4 or GIF) whose picture starts at the barcode clock's
# (barcode_clock.py) top-left corner, decoded by GStreamer's decodebin and by ffmpeg: both decoders
# give the same pictures, each picture shows the clock (a picture caught while the clock redrew may
# not, never two in a row, as a stretch of pictures a decoder made up would), and the clock never
# runs backwards. An MP4 must have one sample description per track. Prints what it found; exits 1
# with the reason otherwise.
#   recorded_frames.py FILE CELL
import struct
import subprocess
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401

BITS = 24
path, cell = sys.argv[1], int(sys.argv[2])


def boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[start + 8:start + 16])[0], 16
        elif size == 0:
            size = end - start
        if size < header:
            return
        yield kind.decode("latin-1"), start + header, min(start + size, end)
        start += size


def descriptions(data):
    """The number of sample descriptions of each track, by its handler."""
    found = []
    for kind, body, end in boxes(data, 0, len(data)):
        if kind != "moov":
            continue
        for trak, tbody, tend in boxes(data, body, end):
            if trak != "trak":
                continue
            handler, entries = None, None
            stack = [(tbody, tend)]
            while stack:
                b, e = stack.pop()
                for k, kb, ke in boxes(data, b, e):
                    if k in ("mdia", "minf", "stbl"):
                        stack.append((kb, ke))
                    elif k == "hdlr":
                        handler = data[kb + 8:kb + 12].decode("latin-1")
                    elif k == "stsd":
                        entries = struct.unpack(">I", data[kb + 4:kb + 8])[0]
            found.append((handler, entries))
    return found


def read_clock(pixels, stride):
    value = 0
    for bit in range(BITS):
        x = bit * cell + cell // 2
        top, bottom = pixels[(cell // 2) * stride + x] > 128, pixels[(cell + cell // 2) * stride + x] > 128
        if top == bottom:
            return None
        value = (value << 1) | int(top)
    return value


def gstreamer_frames():
    Gst.init(None)
    pipeline = Gst.parse_launch(
        "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! appsink name=sink sync=false"
    )
    pipeline.get_by_name("src").set_property("location", path)
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    out = []
    while True:
        sample = sink.try_pull_sample(10 * Gst.SECOND)
        if sample is None:
            break
        caps = sample.get_caps().get_structure(0)
        stride = (caps.get_value("width") + 3) & ~3
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        out.append(read_clock(info.data, stride))
        buffer.unmap(info)
    bus_error = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if bus_error:
        sys.exit(f"GStreamer cannot decode {path}: {bus_error.parse_error()[0].message}")
    return out


def ffmpeg_frames():
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    picture_width, picture_height = (int(v) for v in probe.stdout.split()[0].split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                          "gray", "-"],
                         capture_output=True, check=True).stdout
    size = picture_width * picture_height
    return [read_clock(raw[at:at + size], picture_width) for at in range(0, len(raw) - size + 1, size)]


failures = []
if path.endswith(".mp4"):
    with open(path, "rb") as f:
        tracks = descriptions(f.read())
    print(f"sample descriptions per track: {tracks}")
    if not tracks or any(entries != 1 for _, entries in tracks):
        failures.append(f"a track without exactly one sample description: {tracks}")

by_gstreamer, by_ffmpeg = gstreamer_frames(), ffmpeg_frames()
unread = sum(v is None for v in by_gstreamer)
print(f"{len(by_gstreamer)} pictures by GStreamer, {len(by_ffmpeg)} by ffmpeg; {unread} without the clock")
if len(by_gstreamer) < 10:
    failures.append("fewer than ten pictures")
if by_gstreamer != by_ffmpeg:
    differ = [i for i, (a, b) in enumerate(zip(by_gstreamer, by_ffmpeg)) if a != b]
    failures.append(f"the decoders differ at pictures {differ[:20]} (of {len(by_gstreamer)} and {len(by_ffmpeg)})")
for decoder, read in (("GStreamer", by_gstreamer), ("ffmpeg", by_ffmpeg)):
    pairs = [i for i in range(1, len(read)) if read[i] is None and read[i - 1] is None]
    if pairs:
        failures.append(f"{decoder}: pictures {pairs[0] - 1}-{pairs[0]} and more ({len(pairs)}) without the clock")
    shown = [v for v in read if v is not None]
    back = [i for i in range(1, len(shown)) if shown[i] < shown[i - 1]]
    if back:
        failures.append(f"{decoder}: the clock runs backwards at reading {back[0]}")
    if len(shown) < 0.9 * len(read):
        failures.append(f"{decoder}: the clock in only {len(shown)} of {len(read)} pictures")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
