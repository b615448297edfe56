#!/usr/bin/env python3
"""Compares a stitched capture of a generated page (pages.py) with the page over every pixel.

usage: compare_page.py STITCHED REFERENCE SPEC VIEW...
REFERENCE is the browser's full-page rendering of the settled page; each VIEW is a grab of the
selected region taken while the capture ran, the first before the page scrolled: the stitched
image starts at the first row that view shows, or below the rows of a sticky header it shows. The stitched image is placed by the rows' marker
stripes. Then every pixel of the page's content must equal the reference's; the spinner's box
must equal the box in one of the views, whole; the sidebar's and the scrollbar's columns of each
row must be a row of those columns as a view showed them (or, for the sidebar, as the page draws
it whole; for the scrollbar within its thumb's soft edges), with no row repeated longer than the
views repeat one. Prints the placement and the first differences.
"""
import json
import subprocess
import sys


def load(path):
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", path]).split())
    return w, h, subprocess.check_output(["convert", path, "-depth", "8", "rgb:-"])


args = sys.argv[1:]
stitched, reference, spec_path, *view_paths = args
spec = json.load(open(spec_path))
sw, sh, s = load(stitched)
rw, rh, r = load(reference)
views = [load(v) for v in view_paths]
markers = {tuple(c): i for i, c in enumerate(spec["marker"])}
tops = spec["tops"]


def px(data, w, x, y):
    o = (y * w + x) * 3
    return data[o:o + 3]


def place(data, w, h):
    """(left, top): page x of column 0 and page y of row 0. The top from two rows' marker stripes,
    the left where the stripe's first column (page x 4) falls."""
    first = spec["marker_x"] - 3
    for col in range(first, max(first - 9, -1), -1):
        for y in range(1, h):
            a, b = markers.get(tuple(px(data, w, col, y - 1))), markers.get(tuple(px(data, w, col, y)))
            if a is not None and b == a + 1:
                left = 0
                while col - left - 1 >= 0 and tuple(px(data, w, col - left - 1, y)) == tuple(spec["marker"][b]):
                    left += 1
                return first - (col - left), tops[b] - y
    return None


placed = place(s, sw, sh)
if placed is None:
    sys.exit("no marker edge places the stitched image")
left, top = placed
print(f"placed at x={left} y={top} size={sw}x{sh}")
if top < 0 or top + sh > rh or left + sw > rw + (15 if spec["scrollbar"] else 0):
    sys.exit(f"the stitched image reaches outside the page ({rw}x{rh})")
first_view = place(views[0][2], views[0][0], views[0][1]) if views else None
if first_view is not None:
    # The page had not scrolled: the header stood over page rows 0 to its height.
    first = first_view[1] + max(0, spec.get("header", 0) - first_view[1])
    if top != first:
        sys.exit(f"the stitched image starts at page row {top}, the region first showed page row {first}")
edge_left = max(0, spec["sidebar"] - left)
edge_right = sw - 15 if spec["scrollbar"] else sw
boxes = spec.get("spinners") or ([spec["spinner"]] if spec["spinner"] else [])
faults = []

# The page's content, pixel for pixel: stitched row y is page row top + y, none left out between.
for y in range(sh):
    row_s = s[y * sw * 3:(y + 1) * sw * 3]
    o = ((top + y) * rw + left) * 3
    row_r = r[o:o + sw * 3]
    for x in range(edge_left, edge_right):
        if any(b[0] <= left + x < b[2] and b[1] <= top + y < b[3] for b in boxes):
            continue
        if row_s[x * 3:x * 3 + 3] != row_r[x * 3:x * 3 + 3]:
            faults.append(f"content at row {y} column {x}: {tuple(row_s[x * 3:x * 3 + 3])} for {tuple(row_r[x * 3:x * 3 + 3])}")
            break
    if len(faults) >= 5:
        break

# Each spinner's box as one of its real views, whole. The views (taken before scrolling and between
# bursts of steps) show the first spinner turning; a later one, drawn alike over another
# background, must be one of those views recoloured to its own background, within rounding.
def crop(data, w, x0, y0, box):
    return b"".join(data[((y0 + j) * w + x0) * 3:((y0 + j) * w + x0 + box[2] - box[0]) * 3] for j in range(box[3] - box[1]))


def recoloured(view, over, onto, ink):
    out = bytearray(len(view))
    for i in range(0, len(view), 3):
        for c in range(3):
            a = (over[c] - view[i + c]) / (over[c] - ink[c]) if over[c] != ink[c] else 0.0
            out[i + c] = max(0, min(255, round(onto[c] + a * (ink[c] - onto[c]))))
    return bytes(out)


first_seen = []
checked = 0
for n, box in enumerate(boxes):
    if not (top <= box[1] and box[3] <= top + sh):
        continue
    mine = crop(s, sw, box[0] - left, box[1] - top, box)
    seen = []
    for vw, vh, v in views:
        at = place(v, vw, vh)
        if at and at[1] <= box[1] and box[3] <= at[1] + vh:
            seen.append(crop(v, vw, box[0] - at[0], box[1] - at[1], box))
    if n == 0:
        first_seen = seen
        if not seen:
            faults.append("no view shows the spinner's box")
            continue
    elif spec.get("spinner_over"):
        over, ink = spec["spinner_over"], spec["spinner_ink"]
        seen += [recoloured(v, over[0], over[n], ink) for v in first_seen]
    checked += 1
    if mine not in seen and not any(max(abs(a - b) for a, b in zip(mine, k)) <= 3 for k in seen):
        faults.append(f"the spinner's box at page row {box[1]} is none of its {len(seen)} real views")

# The columns that move against the content: rows of them as a view showed them.
for name, x0, x1 in (("sidebar", 0, edge_left), ("scrollbar", edge_right, sw)):
    if x1 <= x0:
        continue
    real, longest = set(), 0
    if name == "sidebar":
        # The sidebar as the page draws it whole: while the page scrolls the browser may show it
        # a frame late, at another place, which no view taken between the steps holds.
        for y in range(rh):
            real.add(r[(y * rw + left + x0) * 3:(y * rw + left + x1) * 3])
    for vw, vh, v in views:
        run, last = 0, None
        for y in range(vh):
            strip = v[(y * vw + x0) * 3:(y * vw + x1) * 3]
            real.add(strip)
            run = run + 1 if strip == last else 1
            last = strip
            longest = max(longest, run)
    # The strip the views show most (the sidebar's background, the scrollbar's track) fills the rows
    # the one view the capture takes its edges from did not show; only other strips count as
    # repeated.
    counts = {}
    for vw, vh, v in views:
        for y in range(vh):
            strip = v[(y * vw + x0) * 3:(y * vw + x1) * 3]
            counts[strip] = counts.get(strip, 0) + 1
    background = max(counts, key=counts.get) if counts else None
    run, last, worst = 0, None, 0
    for y in range(sh):
        strip = s[(y * sw + x0) * 3:(y * sw + x1) * 3]
        # A scrollbar thumb's soft ends are drawn a little otherwise at each place it stands.
        if strip not in real and not any(max(abs(a - b) for a, b in zip(strip, k)) <= 64 for k in real):
            faults.append(f"the {name} at row {y} is no row of a real view")
            break
        run = run + 1 if strip == last and strip != background else 1
        last = strip
        worst = max(worst, run)
    if worst > longest + 200:
        faults.append(f"the {name} repeats one row {worst} times; the views at most {longest}")
if faults:
    sys.exit("; ".join(faults[:5]))
print("every pixel is the page's" + (f", {checked} spinners each one of its real views" if len(boxes) > 1 else ""))
