#!/usr/bin/env python3
"""Reads the row indices down one column of an image from the page's row colours.

usage: rows.py IMAGE X  -> prints the run of row indices found top to bottom, one a line.
A row's colour is (i*37 % 256, i*91 % 256, 255 - i*2); runs shorter than 4 pixels (antialiasing
at row edges) are ignored.
"""
import subprocess
import sys

path, x = sys.argv[1], int(sys.argv[2])
height = int(subprocess.check_output(["identify", "-format", "%h", path]))
raw = subprocess.check_output(["convert", path, "-crop", f"1x{height}+{x}+0", "+repage", "-depth", "8", "rgb:-"])
colours = {((i * 37) % 256, (i * 91) % 256, 255 - i * 2): i for i in range(100)}


def nearest(c):
    best, index = None, None
    for k, i in colours.items():
        d = max(abs(a - b) for a, b in zip(c, k))
        if best is None or d < best:
            best, index = d, i
    return index if best <= 6 else None


runs = []
for y in range(height):
    i = nearest(tuple(raw[y * 3:y * 3 + 3]))
    if runs and runs[-1][0] == i:
        runs[-1][1] += 1
    else:
        runs.append([i, 1])
for i, n in runs:
    if i is not None and n >= 4:
        print(i, n)
