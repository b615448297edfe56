#!/usr/bin/env python3
"""memory_copies.py PID TEXT [--not-after PREFIX]...: how many times TEXT stands in the process's
writable memory (every writable mapping, read through /proc/PID/mem in chunks; reservations of
4 GiB and more, address space that allocators keep aside, are passed over), leaving out the copies
that directly follow one of the PREFIXes; then the mappings that hold them, one a line. With
MEMORY_COPIES_CONTEXT set, each copy's surroundings go to standard error."""
import os
import re
import sys

CHUNK = 16 << 20
CONTEXT = bool(os.environ.get("MEMORY_COPIES_CONTEXT"))


def count(mem, start, end, needle, excluded):
    found, at, tail = 0, start, b""
    keep = max([len(needle) - 1] + [len(needle) + len(p) - 1 for p in excluded])
    while at < end:
        size = min(CHUNK, end - at)
        try:
            mem.seek(at)
            data = mem.read(size)
        except (OSError, ValueError, OverflowError):
            data = b""
        # The chunk carries the last one's tail, so a copy across the seam counts once.
        window = tail + data
        for m in re.finditer(re.escape(needle), window):
            if m.end() <= len(tail):
                continue
            before = window[:m.start()]
            if any(before.endswith(p) for p in excluded):
                continue
            found += 1
            if CONTEXT:
                print("context", repr(window[max(0, m.start() - 64):m.end() + 16]), file=sys.stderr)
        tail = window[-keep:] if window else b""
        at += size
    return found


def main(argv):
    pid, needle = int(argv[1]), argv[2].encode()
    excluded = [argv[i + 1].encode() for i in range(3, len(argv) - 1, 2) if argv[i] == "--not-after"]
    total, where = 0, []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if "w" not in fields[1] or end - start >= 4 << 30:
                continue
            found = count(mem, start, end, needle, excluded)
            if found:
                total += found
                where.append(f"{found} {fields[5] if len(fields) > 5 else '[anonymous]'}")
    print(total)
    for w in where:
        print(w)


if __name__ == "__main__":
    main(sys.argv)
