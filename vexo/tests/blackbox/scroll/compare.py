#!/usr/bin/env python3
"""Compares a stitched capture with the browser's own full-page rendering of the same page.

usage: compare.py STITCHED REFERENCE X_MIN X_MAX [TOLERANCE]
The stitched image's left column lies somewhere in X_MIN..X_MAX of the reference (the browser
window's border is not known exactly); its top is found from the page's row colours. Every row of
the stitched image must then match the reference's row at that place: the mean absolute channel
difference of each row at most TOLERANCE (default 6). Prints the placement and the worst rows.
"""
import subprocess
import sys


def load(path):
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", path]).split())
    raw = subprocess.check_output(["convert", path, "-depth", "8", "rgb:-"])
    return w, h, raw


stitched, reference = sys.argv[1], sys.argv[2]
x_min, x_max = int(sys.argv[3]), int(sys.argv[4])
tolerance = float(sys.argv[5]) if len(sys.argv) > 5 else 6.0
sw, sh, s = load(stitched)
rw, rh, r = load(reference)
colours = {((i * 37) % 256, (i * 91) % 256, 255 - i * 2): i for i in range(100)}


def row_index(y):
    # Column 10 is left of the rows' text in every placement searched.
    o = (y * sw + 10) * 3
    return colours.get(tuple(s[o:o + 3]))


# The first edge between two rows fixes the vertical placement: row i + 1 starts at page y 60 (i + 1).
top = None
for y in range(1, sh):
    a, b = row_index(y - 1), row_index(y)
    if a is not None and b == a + 1:
        top = 60 * b - y
        break
if top is None or top < 0 or top + sh > rh:
    sys.exit(f"no row edge places the stitched image in the reference (top={top})")


def row_diff(y, x0):
    a = s[y * sw * 3:(y + 1) * sw * 3]
    o = ((top + y) * rw + x0) * 3
    b = r[o:o + sw * 3]
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)


# Rows with text tell the columns apart: text starts at page x 300.
samples = [y for y in range(30, sh, max(1, sh // 40))]
left = min(range(x_min, x_max + 1), key=lambda x0: sum(row_diff(y, x0) for y in samples))
if left + sw > rw:
    sys.exit(f"the stitched image is wider than the reference at x={left}")
diffs = [(row_diff(y, left), y) for y in range(sh)]
bad = [(d, y) for d, y in diffs if d > tolerance]
worst = sorted(diffs, reverse=True)[:3]
print(f"placed at x={left} y={top} size={sw}x{sh} worst={[(round(d, 2), y) for d, y in worst]}")
if bad:
    sys.exit(f"{len(bad)} rows differ by more than {tolerance}: {[(round(d, 2), y) for d, y in bad[:5]]}")
