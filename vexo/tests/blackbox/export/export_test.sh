#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. Library
# videos are exported by calling export_video_copy as their viewer window ("viewer-<id>"); the new
# items are checked in the library and with gst-discoverer, and the temporary folder is watched.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
tmp=$TMPDIR
library=$XDG_DATA_HOME/vexo
json() { python3 -c "import json,sys; v=json.loads(sys.argv[1]); print($2)" "$1"; }  # json TEXT EXPRESSION-OF-v
item() {  # item ID FIELD: a field of the library's record of ID
  python3 -c '
import json, sys
items = json.load(open(sys.argv[1]))
items = items["items"] if isinstance(items, dict) else items
print(next((a.get(sys.argv[3]) for a in items if a["id"].lower() == sys.argv[2].lower()), "absent"))' "$library/library.json" "$1" "$2"
}
leftovers() { find "$tmp" -maxdepth 1 \( -name 'vexo-export-*' -o -name 'vexo-video-export-*' \) -printf '%f\n' | sort; }
progress_lines() { "$testctl" events | grep '"event":"video-export-progress"' || true; }
rendering() { progress_lines | grep "\"requestId\":\"$1\"" | has '"phase":"rendering","progress":0\.[0-9]*[1-9]'; }
body() {  # body ID SEGMENTS REQUEST
  echo "{\"id\":\"$1\",\"segments\":$2,\"effects\":[],\"annotations\":[],\"preset\":\"share\",\"requestId\":\"$3\"}"
}

ffmpeg -v error -f lavfi -i testsrc=size=1280x720:rate=30:duration=6 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -c:v libx264 -g 30 -pix_fmt yuv420p -c:a aac -shortest "$dir/sound.mp4"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -c:v libx264 -g 10 -pix_fmt yuv420p "$dir/silent.mp4"
ffmpeg -v error -f lavfi -i testsrc=size=640x480:rate=30:duration=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -c:v libx264 -g 30 -pix_fmt yuv420p -c:a aac -shortest "$dir/long.mp4"

start_library
sound=$(import_one "$dir/sound.mp4")
silent=$(import_one "$dir/silent.mp4")
long=$(import_one "$dir/long.mp4")

### A copy of two cuts with sound, at the share size, from the item's viewer
r1=1b4f0c2e-7a6d-4e3b-9c81-2f5e6d7a8b91
answer=$(invoke "viewer-$sound" export_video_copy "$(body "$sound" '[{"start":1,"end":2.5},{"start":3,"end":4}]' "$r1")") ||
  fail "the export with sound answers: $answer"
made=$(json "$answer" v)
[ "$made" != "$sound" ] && [ "$(item "$made" kind)" = video ] || fail "a new video item: $answer"
[ "$(item "$made" pixelWidth)x$(item "$made" pixelHeight)" = 1080x606 ] || fail "1280x720 at the share size is 1080x606: $(item "$made" pixelWidth)x$(item "$made" pixelHeight)"
file=$library/Assets/$(item "$made" filename)
info=$(gst-discoverer-1.0 -v "$file" 2>&1)
grep -q 'Duration: 0:00:02.5' <<<"$info" || fail "the copy lasts 2.5 s: $(grep Duration <<<"$info")"
grep -q 'video codec: H.264' <<<"$info" && grep -q 'audio codec: MPEG-4 AAC' <<<"$info" || fail "H.264 and AAC: $info"
# Read once and searched as text: a `grep -q` ending a pipeline can break the pipe of a writer still
# writing, which pipefail turns into a failed check.
lines=$(progress_lines | grep "\"requestId\":\"$r1\"" || true)
phases=$(grep -o '"phase":"[a-z]*"' <<<"$lines" | uniq | tr '\n' ' ')
[ "$phases" = '"phase":"preparing" "phase":"rendering" "phase":"saving" ' ] || fail "progress runs preparing, rendering, saving: $phases"
grep -q '"phase":"rendering","progress":1.0}' <<<"$lines" || fail "rendering reaches 1: $lines"
[ -z "$(leftovers)" ] || fail "nothing is left in the temporary folder: $(leftovers)"

### Without sound, the copy has none
answer=$(invoke "viewer-$silent" export_video_copy "$(body "$silent" '[[0.5,2]]' 5d3c2b1a-0f9e-4d8c-b7a6-958473625140)") ||
  fail "the silent export answers: $answer"
info=$(gst-discoverer-1.0 -v "$library/Assets/$(item "$(json "$answer" v)" filename)" 2>&1)
grep -q 'Duration: 0:00:01.5' <<<"$info" || fail "the silent copy lasts 1.5 s"
! grep -q 'audio #' <<<"$info" || fail "the silent copy has no sound track"

### Refusals by the request stage
request_failed() {
  local got status=0
  got=$(invoke "$1" export_video_copy "$2" 2>&1) || status=$?
  [ "$status" = 1 ] && [ "$got" = VIDEO_EXPORT_FAILED:request:unknown ] || fail "$3: got [$got] (status $status)"
}
request_failed library "$(body "$sound" '[[0,1]]' "$r1")" "the library window cannot export"
request_failed "viewer-$silent" "$(body "$sound" '[[0,1]]' "$r1")" "another item's viewer cannot export"
request_failed "viewer-$sound" "$(body "$sound" '[]' "$r1")" "no segment"
grep -q '\[video-export\] failed stage=request code=unknown' "$log" || fail "a refusal is logged with its stage"

### Cancel while rendering: only the owner's cancel counts
r2=2c5e1d3f-8b7e-4f4c-ad92-3a6f7e8b9ca2
invoke "viewer-$long" export_video_copy "$(body "$long" '[[0,28]]' "$r2")" >"$dir/cancelled.out" 2>&1 &
exporting=$!
wait_for -t 60 "the long export renders" rendering "$r2"
[ "$(invoke "viewer-$sound" cancel_video_export "{\"requestId\":\"$r2\"}")" = false ] || fail "another window cannot cancel"
request_failed "viewer-$sound" "$(body "$sound" '[[0,1]]' 3d6f2e40-9c8f-4a5d-be03-4b708f9a0db3)" "a second export while one runs"
logged=$(grep -c 'failed stage=' "$log" || true)
[ "$(invoke "viewer-$long" cancel_video_export "{\"requestId\":\"$r2\"}")" = true ] || fail "the owner cancels"
status=0; wait "$exporting" || status=$?
[ "$status" = 1 ] && [ "$(cat "$dir/cancelled.out")" = VIDEO_EXPORT_CANCELLED ] || fail "the cancelled export answers VIDEO_EXPORT_CANCELLED: $(cat "$dir/cancelled.out")"
[ -z "$(leftovers)" ] || fail "a cancelled export leaves nothing: $(leftovers)"
[ "$(grep -c 'failed stage=' "$log" || true)" = "$logged" ] || fail "a cancel is not logged as a failure"

### Killed in the middle of an export: the next start sweeps its temporaries away
r3=4e7a3f51-ad90-4b6e-8f14-5c81a0b1ecb4
count=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["items"] if isinstance(d,dict) else d))' "$library/library.json")
invoke "viewer-$long" export_video_copy "$(body "$long" '[[0,28]]' "$r3")" >/dev/null 2>&1 &
wait_for -t 60 "the export to kill renders" rendering "$r3"
[ -n "$(leftovers)" ] || fail "an export under way has its private copy and folder"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
start_library
[ -z "$(leftovers)" ] || fail "the next start removes what the killed export left: $(leftovers)"
after=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["items"] if isinstance(d,dict) else d))' "$library/library.json")
[ "$after" = "$count" ] || fail "the killed export added nothing ($count before, $after after)"
answer=$(invoke "viewer-$sound" export_video_copy "$(body "$sound" '[[0,1]]' "$r3")") || fail "an export after the restart: $answer"

exit $failures
