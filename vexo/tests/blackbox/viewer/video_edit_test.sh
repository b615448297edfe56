#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. A 4 s
# recording with sound is opened in its viewer; the page's own controls cut it (split at 1 s and
# 3 s, delete the middle), pick the compact quality and Save a Copy. The new library item is
# checked with gst-discoverer (the file lasts 4.011 s: its sound runs a little longer), the original's bytes are unchanged, and the saved edit reloads.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
page() { "$testctl" eval "viewer-$video" "$1" 2>/dev/null || true; }
click() { page "(document.querySelector('$1').click(), true)" >/dev/null; }
key() { page "(window.dispatchEvent(new KeyboardEvent('keydown', { key: '$1', bubbles: true })), true)" >/dev/null; }
is_true() { [ "$(page "$1")" = true ]; }
item() { invoke library get_asset "{\"id\":\"$1\"}" | python3 -c "import json,sys; print(json.load(sys.stdin)['$2'])"; }
videos() { invoke library list_assets '{"query":"","showingTrash":false}' | python3 -c 'import json,sys; print(" ".join(a["id"] for a in json.load(sys.stdin) if a["kind"] == "video"))'; }

ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=30:duration=4 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -c:v libx264 -g 15 -pix_fmt yuv420p -c:a aac -shortest "$dir/recording.mp4"
start_library
video=$(import_one "$dir/recording.mp4")
original=$assets/$(item "$video" filename)
before=$(sha256sum <"$original")

### The page's editor: split at 1 s and 3 s, delete the middle, compact quality
invoke library open_asset "{\"id\":\"$video\"}" >/dev/null || fail "open_asset of the recording"
wait_for "Trim & Export is offered" is_true '!!document.querySelector(".video-editor__trim:not(:disabled)")' ||
  echo "  $(page 'document.body.innerText')" >&2
click .video-editor__trim
wait_for "editing mode opens" is_true '!!document.querySelector(".timeline")'
page '(document.querySelector("video").currentTime = 1, true)' >/dev/null
wait_for "the video is at 1 s" is_true 'document.querySelector("video").currentTime === 1 && !document.querySelector("video").seeking'
key s
page '(document.querySelector("video").currentTime = 3, true)' >/dev/null
wait_for "the video is at 3 s" is_true 'document.querySelector("video").currentTime === 3 && !document.querySelector("video").seeking'
key s
clips() { page '[...document.querySelectorAll(".timeline-clip")].map((c) => [...c.querySelectorAll("[role=slider]")].map((h) => h.getAttribute("aria-valuenow")).join("-")).join(",")'; }
wait_output "three segments after two splits" '"0-1,1-3,3-4.011"' clips
click '[data-clip="1"]'
key Delete
wait_output "the middle is deleted" '"0-1,3-4.011"' clips
saved() { [ "$(page 'document.querySelector(".video-editor__status")?.textContent')" = '"Edit saved"' ]; }
editor_status() { page 'document.querySelector(".video-editor")?.dataset.status + " · " + document.querySelector(".video-editor__status")?.textContent + " · " + (document.querySelector(".video-editor__notice, .viewer__notice")?.textContent ?? "")'; }
wait_for -t 60 "the edit saves itself" saved || echo "  editor: $(editor_status)" >&2
click '[aria-label="Export video"]'
click '.video-export__panel [aria-haspopup="listbox"]'
wait_for "the quality list opens" is_true '!!document.querySelector("[role=option]")'
page '([...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes("Compact file")).click(), true)' >/dev/null
output() { page 'document.querySelector(".video-export__output")?.textContent'; }
wait_output "640x360 is already within the compact size" '"MP4 · H.264 Output: 640 × 360 px"' output
chosen() { [ "$(page 'document.querySelector(".video-export__panel [aria-haspopup=listbox] .vexo-choice-trigger__label, .video-export__panel [aria-haspopup=listbox]")?.textContent.startsWith("Compact file")')" = true ]; }
wait_for "the compact quality is chosen" chosen || echo "  $(page 'document.querySelector(".video-export__panel [aria-haspopup=listbox]")?.textContent')" >&2

### Save a Copy: the progress runs, and a new item of exactly the kept ranges appears
existing=$(videos)
mark=$("$testctl" events | wc -l)
page '([...document.querySelectorAll(".video-export__actions button")].find((b) => b.textContent === "Save a Copy").click(), true)' >/dev/null
done_() { [ "$(page 'document.querySelector(".video-export__status")?.textContent')" = '"Copy saved to library"' ]; }
wait_for -t 120 "the page says the copy is saved" done_ ||
  echo "  $(page 'document.querySelector(".video-export__panel")?.innerText')" >&2
"$testctl" events | tail -n +$((mark + 1)) | grep '"video-export-progress"' | has '"phase":"rendering"' || fail "progress reached the page"
made=$(for v in $(videos); do grep -qw "$v" <<<"$existing" || echo "$v"; done)
[ -n "$made" ] && [ "$(wc -w <<<"$made")" = 1 ] || fail "one new video in the library: [$made]"
if [ -n "$made" ]; then
  info=$(gst-discoverer-1.0 -v "$assets/$(item "$made" filename)" 2>&1)
  grep -q 'Duration: 0:00:02.0' <<<"$info" || fail "the copy lasts the kept 2 s: $(grep Duration <<<"$info")"
  grep -q 'video codec: H.264' <<<"$info" && grep -q 'audio codec: MPEG-4 AAC' <<<"$info" || fail "H.264 and AAC: $info"
  [ "$(item "$made" pixelWidth)x$(item "$made" pixelHeight)" = 640x360 ] || fail "the copy is 640x360"
  # Open shows the new item in a viewer of its own.
  page '([...document.querySelectorAll(".video-export__actions button")].find((b) => b.textContent === "Open").click(), true)' >/dev/null
  new_viewer() { "$testctl" windows | has "\"label\":\"viewer-$made\""; }
  wait_for "Open opens the copy's viewer" new_viewer
fi
[ "$(sha256sum <"$original")" = "$before" ] || fail "the original recording is unchanged"

### The edit is kept: the core answers it for the item's viewer, with the preset (saved on its own)
stored_edit() {
  python3 - "$(invoke "viewer-$video" load_video_project "{\"id\":\"$video\"}")" <<'PY'
import json, sys
p = json.loads(sys.argv[1])
assert p["state"] == "valid", p
segments = [(s["start"], s["end"]) for s in p["project"]["edit"]["segments"]]
assert segments == [(0, 1), (3, 4.011)], segments
assert p["project"]["preset"] == "small", p["project"]["preset"]
PY
}
wait_for "the stored edit holds the two cuts and the compact quality" stored_edit ||
  echo "  $(invoke "viewer-$video" load_video_project "{\"id\":\"$video\"}")" >&2
[ $failures = 0 ] || echo "  editor: $(editor_status)" >&2

exit $failures
