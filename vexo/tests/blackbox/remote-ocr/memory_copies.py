#!/usr/bin/env python3
"""memory_copies.py PID TEXT [--within WHOLE]: how many times TEXT stands in the process's writable
memory (every writable mapping, read through /proc/PID/mem in chunks; reservations of 4 GiB and
more, address space that allocators keep aside, are passed over), every copy counted; then, with
--within, how many of them stand inside a whole copy of WHOLE (which holds TEXT once), as
"within N"; then the mappings that hold them, one a line. With MEMORY_COPIES_CONTEXT set, each
copy's surroundings go to standard error."""
import os
import re
import sys

CHUNK = 16 << 20
CONTEXT = bool(os.environ.get("MEMORY_COPIES_CONTEXT"))


def count(mem, start, end, needle, whole):
    found, inside, at, tail = 0, 0, start, b""
    before = whole.find(needle) if whole else 0
    after = len(whole) - before - len(needle) if whole else 0
    # The window carries the last one's tail, long enough for a whole copy around a copy of the
    # needle that the last window could not judge yet, so each copy is judged once.
    keep = len(needle) + before + after
    judged = start  # copies ending at or before this address have been counted
    while at < end:
        size = min(CHUNK, end - at)
        try:
            mem.seek(at)
            data = mem.read(size)
        except (OSError, ValueError, OverflowError):
            data = b""
        window = tail + data
        origin = at - len(tail)
        limit = at + size if at + size >= end else origin + len(window) - after
        for m in re.finditer(re.escape(needle), window):
            ends = origin + m.end()
            if ends <= judged or ends > limit:
                continue
            found += 1
            if whole and window[max(0, m.start() - before):m.end() + after] == whole:
                inside += 1
            if CONTEXT:
                print("context", repr(window[max(0, m.start() - 64):m.end() + 16]), file=sys.stderr)
        judged = max(judged, limit)
        tail = window[-keep:] if window else b""
        at += size
    return found, inside


def main(argv):
    pid, needle = int(argv[1]), argv[2].encode()
    whole = argv[4].encode() if len(argv) > 4 and argv[3] == "--within" else b""
    if whole and whole.count(needle) != 1:
        sys.exit("the whole text must hold the text once")
    total, within, where = 0, 0, []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if "w" not in fields[1] or end - start >= 4 << 30:
                continue
            found, inside = count(mem, start, end, needle, whole)
            if found:
                total += found
                within += inside
                where.append(f"{found} {fields[5] if len(fields) > 5 else '[anonymous]'}")
    print(total)
    if whole:
        print(f"within {within}")
    for w in where:
        print(w)


if __name__ == "__main__":
    main(sys.argv)
