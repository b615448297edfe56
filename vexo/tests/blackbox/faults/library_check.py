#!/usr/bin/env python3
"""What the fault journey asks of a library after a fault, one line per problem (status 1 when any).

  library_check.py ids ROOT                        the indexed ids, one a line
  library_check.py check ROOT BEFORE [OPTIONS]     the checks below
    BEFORE          a file of ids that must all still be indexed (none lost)
    --memory FILE   the program's list_assets answers (library then trash view, one JSON a line):
                    the same items as the index (memory equal to disk)
    --clean DIR     a folder that must hold no temporary of the program's forms
Every indexed item's file is whole (its format's start and end), no file of the program's name
forms (they carry an item id) is left without its item, and no temporary is left in the library.
"""
import json
import os
import re
import sys

ID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
# The program's temporaries, and the export journal's entries ("{pid}-{6 characters}").
TEMPORARY = re.compile(r"(\.tmp$)|(^\.edit-)|(^\.vexo-import-)|(^\.vexo-gif-)|(^vexo-linux-gif-)|(^\.vexo-ocr-history-)"
                       r"|(^vexo-ocr-[0-9]+-)|(^[0-9]+-[A-Za-z0-9]{6}$)")
FOLDERS = ("Assets", "Annotations", "Thumbnails", "VideoProjects")


def index_of(root):
    with open(os.path.join(root, "library.json"), encoding="utf-8") as f:
        return json.load(f)


def whole(path, kind):
    with open(path, "rb") as f:
        data = f.read()
    if kind == "image":
        return data.startswith(b"\x89PNG\r\n\x1a\n") and data[-8:-4] == b"IEND"
    if kind == "gif":
        return data[:4] == b"GIF8" and data.endswith(b";")
    return len(data) > 8 and data[4:8] == b"ftyp"


def check(root, before, memory, clean):
    problems = []
    try:
        items = index_of(root)
    except (OSError, ValueError) as e:
        return [f"library.json unreadable: {e}"]
    # The index writes ids in capitals, the listing and the file names in small letters.
    ids = {item["id"].lower() for item in items}
    problems += [f"item {i} lost" for i in sorted(before - ids)]
    for item in items:
        path = os.path.join(root, "Assets", item["filename"])
        if not os.path.isfile(path):
            problems.append(f"item {item['id']}: its file {item['filename']} is missing")
        elif not whole(path, item["kind"]):
            problems.append(f"item {item['id']}: its file {item['filename']} is not whole")
    for folder in FOLDERS:
        where = os.path.join(root, folder)
        for name in sorted(os.listdir(where)) if os.path.isdir(where) else []:
            found = ID.search(name)
            if TEMPORARY.search(name):
                problems.append(f"temporary left: {folder}/{name}")
            elif found and found.group(0) not in ids:
                problems.append(f"orphan left: {folder}/{name}")
    for folder in [root] + clean:
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if TEMPORARY.search(name):
                problems.append(f"temporary left: {os.path.join(folder, name)}")
    if memory:
        with open(memory, encoding="utf-8") as f:
            views = [json.loads(line) for line in f if line.strip()]
        listed = {a["id"].lower() for view in views if isinstance(view, list) for a in view}
        # Recognised-text records are the text history's, not the library listing's.
        shown = {item["id"].lower() for item in items if item.get("ocrText") is None}
        if len(views) != 2 or not all(isinstance(v, list) for v in views):
            problems.append(f"the program did not list its library: {views}")
        elif listed != shown:
            problems.append(f"memory and disk differ: only listed {sorted(listed - shown)}, only on disk {sorted(shown - listed)}")
    return problems


def main(argv):
    if len(argv) == 3 and argv[1] == "ids":
        for item in index_of(argv[2]):
            print(item["id"].lower())
        return 0
    if len(argv) < 4 or argv[1] != "check":
        print(__doc__, file=sys.stderr)
        return 2
    root, before_file, rest = argv[2], argv[3], argv[4:]
    memory, clean = None, []
    while rest:
        option, value, rest = rest[0], rest[1], rest[2:]
        if option == "--memory":
            memory = value
        else:
            clean.append(value)
    with open(before_file, encoding="utf-8") as f:
        before = {line.strip() for line in f if line.strip()}
    problems = check(root, before, memory, clean)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
