#!/usr/bin/env python3
"""Compares a stitched capture of the moving page with the browser's full-page rendering.

usage: compare_moving.py STITCHED REFERENCE X_MIN X_MAX
The page's main column (page x 160..860) holds rows 60 px high in colours of their own; the
sticky sidebar left of it, the window's scrollbar right of it and the spinner (row 2) move against
the content and are not compared. The stitched image's left column lies in X_MIN..X_MAX of the
reference; its top is found from the row colours. Every row of the main column, less the spinner's
box, must match the reference there: mean absolute channel difference at most 6.
"""
import subprocess
import sys


def load(path):
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", path]).split())
    return w, h, subprocess.check_output(["convert", path, "-depth", "8", "rgb:-"])


stitched, reference = sys.argv[1], sys.argv[2]
x_min, x_max = int(sys.argv[3]), int(sys.argv[4])
sw, sh, s = load(stitched)
rw, rh, r = load(reference)
colours = {((i * 37) % 256, (i * 91) % 256, 255 - i * 2): i for i in range(100)}
MAIN_FROM, MAIN_TO = 164, 856  # page x of the compared columns, inside the main column
SPIN_X, SPIN_Y = (222, 262), (130, 170)


def compared(left):
    return max(0, MAIN_FROM - left), min(sw, MAIN_TO - left)


def row_diff(y, top, left, skip_spinner=True):
    a0, a1 = compared(left)
    ref_y = top + y
    total, n = 0, 0
    for x in range(a0, a1):
        if skip_spinner and SPIN_Y[0] <= ref_y < SPIN_Y[1] and SPIN_X[0] <= left + x < SPIN_X[1]:
            continue
        o, p = (y * sw + x) * 3, (ref_y * rw + left + x) * 3
        total += sum(abs(s[o + c] - r[p + c]) for c in range(3))
        n += 3
    return total / max(n, 1)


def top_for(left):
    # Row colours at a column in the main column, left of the text (page x 170).
    col = 170 - left
    for y in range(1, sh):
        o = (y * sw + col) * 3
        a, b = colours.get(tuple(s[o - sw * 3:o - sw * 3 + 3])), colours.get(tuple(s[o:o + 3]))
        if a is not None and b == a + 1:
            return 60 * b - y
    return None


best = None
for left in range(x_min, x_max + 1):
    top = top_for(left)
    if top is None or top < 0 or top + sh > rh:
        continue
    score = sum(row_diff(y, top, left) for y in range(30, sh, max(1, sh // 30)))
    if best is None or score < best[0]:
        best = (score, left, top)
if best is None:
    sys.exit("no row edge places the stitched image in the reference")
_, left, top = best
diffs = [(row_diff(y, top, left), y) for y in range(sh)]
bad = [(d, y) for d, y in diffs if d > 6.0]
worst = sorted(diffs, reverse=True)[:3]
print(f"placed at x={left} y={top} size={sw}x{sh} worst={[(round(d, 2), y) for d, y in worst]}")
if sh < 1200:
    sys.exit(f"the capture is only {sh} rows tall")
if bad:
    sys.exit(f"{len(bad)} rows differ by more than 6: {[(round(d, 2), y) for d, y in bad[:5]]}")
