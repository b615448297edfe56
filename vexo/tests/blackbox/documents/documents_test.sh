#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
work=$VEXO_TEST_SESSION_DIR/documents
root=$XDG_DATA_HOME/vexo
recovery="$XDG_DATA_HOME/io.quorin.vexo/Recording Recovery"
call() { "$testctl" invoke library "$@"; }
page() { "$testctl" eval library "$1" | sed -E 's/^"(.*)"$/\1/'; }  # string answers unquoted
field() { sed -E "s/.*\"$1\":\"?([^\",}]*).*/\1/" <<<"$2"; }       # first value of a key
# Every file under a folder with its digest, for byte-identical comparisons.
tree_digest() { (cd "$1" && find Assets Annotations VideoProjects library.json -type f -print0 | sort -z | xargs -0 sha256sum); }

mkdir -p "$work" "$recovery"
# A real H.264 MP4 (1 s, 160x120) and a PNG, made with the media stack the program uses.
gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=30/1 ! \
  x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! \
  filesink location="$work/clip.mp4"
gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=40,height=30 ! pngenc ! \
  filesink location="$work/picture.png"

### two recordings left by a crash: a good MP4 and a damaged one, listed oldest first
pend() {  # id, file, createdAt
  cp "$2" "$recovery/$1.mp4"
  cat >"$recovery/$1.json" <<JSON
{"schemaVersion":1,"id":"$1","filename":"$1.mp4","createdAt":$3,"pixelWidth":160,"pixelHeight":120,
 "duration":1.0,"byteLen":$(stat -c %s "$2"),"sha256":"$(sha256sum "$2" | cut -d' ' -f1)","imported":false,
 "importedAsset":null}
JSON
}
good=6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f bad=0b1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f
head -c 4096 /dev/urandom >"$work/damaged.mp4"
pend $good "$work/clip.mp4" 1700000002000
pend $bad "$work/damaged.mp4" 1700000001000

start_library
# The web engine keeps its storage apart: the default library folder holds the library only, so
# restoring the default location later finds nothing foreign there.
expect_eq "$(LC_ALL=C ls -A "$root" | tr '\n' ' ')" ".vexo-library.json .vexo-library.lock Annotations Assets Thumbnails library.json " \
  "default library folder"
expect_eq "$(call list_pending_recordings)" \
  "[{\"id\":\"$bad\",\"createdAt\":1700000001000.0},{\"id\":\"$good\",\"createdAt\":1700000002000.0}]" "pending list"
expect_eq "$(call retry_pending_recordings)" 1 "one of two recovered"
grep -q "recording recovery $bad failed: The pending recording is not a valid MP4." "$log" || fail "failure logged"
grep -q '"event":"library-changed"' <<<"$("$testctl" events)" || fail "recovery announced"
expect_eq "$(call list_pending_recordings)" "[{\"id\":\"$bad\",\"createdAt\":1700000001000.0}]" "the failed one stays"
[ -e "$recovery/$good.mp4" ] && fail "recovered copy removed"
grep -q "\"id\":\"$good\"" <<<"$(call list_assets '{"query":"","showingTrash":false}')" || fail "recovered item listed"
out=$(call retry_pending_recordings 2>&1) && fail "retry of only a damaged recording answered $out"
expect_eq "$out" "The pending recording is not a valid MP4." "retry where every attempt fails"

### import a picture and a video
out=$(call import_media "{\"paths\":[\"$work/picture.png\",\"$work/clip.mp4\"]}")
image=$(sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/' <<<"$out")
video=$(sed -E 's/.*"ids":\["[0-9a-f-]{36}","([0-9a-f-]{36})".*/\1/' <<<"$out")
[ ${#image} = 36 ] && [ ${#video} = 36 ] || fail "import answer: $out"

### annotation-source: the item's own image under its editor revision, computed here independently
be64() { local i; for i in 56 48 40 32 24 16 8 0; do printf "\\x$(printf %02x $(( ($1 >> i) & 255 )))"; done; }
revision_of() {  # file, width, height: an item without an annotation project
  { printf 'vexo-editor-snapshot-v2\0\0'; be64 8; printf rendered; printf '\1'; be64 "$(stat -c %s "$1")"; cat "$1"
    be64 8; printf document; printf '\0'; be64 6; printf source; printf '\0'
    printf dimensions; be64 "$2"; be64 "$3"; } | sha256sum | cut -d' ' -f1
}
stored=$(ls "$root/Assets/"*"$image"* 2>/dev/null || ls -t "$root/Assets/"*.png | head -1)
rev=$(revision_of "$stored" 40 30)
source_status() {
  page "const r = await fetch('vexo://annotation-source/$image?$1'); const b = new Uint8Array(await r.arrayBuffer());
        return r.status + ' ' + b.byteLength"
}
expect_eq "$(source_status "revision=$rev")" "200 $(stat -c %s "$stored")" "source of the current revision"
expect_eq "$(source_status "revision=${rev^^}")" "404 0" "revision in capitals"
expect_eq "$(source_status "revision=$rev&x=1")" "404 0" "another query key"
expect_eq "$(source_status "revision=$(revision_of "$stored" 40 31)")" "404 0" "a stale revision"

### a video project saved, loaded, and refused on a stale revision
viewer=viewer-$video
first=$("$testctl" invoke "$viewer" load_video_project "{\"id\":\"$video\"}")
grep -q '"state":"none"' <<<"$first" || fail "no project yet: $first"
duration=$(field duration "$(call get_asset "{\"id\":\"$video\"}")")
project="{\"schemaVersion\":1,\"sourceSize\":{\"width\":160,\"height\":120},\"sourceDuration\":$duration,
  \"edit\":{\"segments\":[{\"start\":0,\"end\":$duration}],\"effects\":[],\"annotations\":[],\"stickers\":[]},
  \"preset\":\"share\",\"playhead\":0.5}"
save() { "$testctl" invoke "$viewer" save_video_project "{\"id\":\"$video\",\"revision\":\"$1\",\"project\":$project}"; }
saved=$(save "$(field revision "$first")")
grep -q '"state":"valid"' <<<"$saved" || fail "saved: $saved"
loaded=$("$testctl" invoke "$viewer" load_video_project "{\"id\":\"$video\"}")
expect_eq "$loaded" "$saved" "loaded as saved"
grep -q '"preset":"share"' <<<"$loaded" || fail "stored project: $loaded"
stale=$(save "$(field revision "$first")" 2>&1) && fail "stale save answered $stale"
expect_eq "$stale" VIDEO_PROJECT_CONFLICT "stale revision"
expect_eq "$("$testctl" invoke "$viewer" load_video_project "{\"id\":\"$video\"}")" "$saved" "kept after the conflict"
out=$("$testctl" invoke "viewer-$image" load_video_project "{\"id\":\"$video\"}" 2>&1) && fail "other viewer answered"

### export of selected items into a picked folder, never over an existing file
mkdir -p "$work/out"
"$testctl" dialog-answer "{\"paths\":[\"$work/out\"]}"
expect_eq "$(call export_selected_assets "{\"ids\":[\"$image\",\"$video\"]}")" '{"exported":2,"failed":[],"reasons":[]}' "export"
"$testctl" dialog-answer "{\"paths\":[\"$work/out\"]}"
expect_eq "$(call export_selected_assets "{\"ids\":[\"$image\"]}")" '{"exported":1,"failed":[],"reasons":[]}' "export again"
expect_eq "$(ls "$work/out" | wc -l)" 3 "a second name beside the first"
cmp -s "$stored" "$work/out/$(basename "$stored")" || fail "exported bytes"
"$testctl" dialog-answer "{}"
expect_eq "$(call export_selected_assets "{\"ids\":[\"$image\"]}")" null "cancelled export"
out=$("$testctl" invoke "viewer-$video" export_selected_assets "{\"ids\":[\"$image\"]}" 2>&1) && fail "viewer export"
expect_eq "$out" "Only the library can export selected files." "export from another window"

### the library moved to a picked folder: the copy verified, the source untouched
before=$(tree_digest "$root")
touch "$work/plain-file"
"$testctl" dialog-answer "{\"paths\":[\"$work/plain-file\"]}"
out=$(call choose_library_location 2>&1) && fail "a file as destination answered $out"
expect_eq "$out" "the selected destination cannot contain the Vexo library" "file as destination"
mkdir -p "$work/elsewhere"
"$testctl" dialog-answer "{\"paths\":[\"$work/elsewhere\"]}"
expect_eq "$(call choose_library_location)" '{"locationLabel":"elsewhere","isDefault":false,"availability":"ready"}' \
  "moved"
moved="$work/elsewhere/Vexo Library"
expect_eq "$(tree_digest "$moved" | grep -v vexo-library.json)" "$(grep -v vexo-library.json <<<"$before")" "copy equal"
expect_eq "$(tree_digest "$root")" "$before" "source untouched"
ls -A "$work/elsewhere" | has 'staging\|backup' && fail "staging or backup left"
expect_eq "$(page "const r = await fetch('vexo://asset/$image'); return r.status + ' ' + (await r.arrayBuffer()).byteLength")" \
  "200 $(stat -c %s "$stored")" "served from the moved library"
"$testctl" dialog-answer "{}"
grep -q '"isDefault":false' <<<"$(call choose_library_location)" || fail "cancelled choice keeps the location"

### restore the default location: the older copy there is replaced, the moved folder stays
expect_eq "$(call restore_default_library)" '{"locationLabel":"Default","isDefault":true,"availability":"ready"}' \
  "restored"
[ -d "$moved" ] || fail "the moved-away folder stays"
ls -A "$(dirname "$root")" | has 'staging\|backup' && fail "staging or backup left at the default"
grep -q "\"id\":\"$video\"" <<<"$(call list_assets '{"query":"","showingTrash":false}')" || fail "items after restore"
# The revision names the library's generation, which every move renews: the content stays.
after=$("$testctl" invoke "$viewer" load_video_project "{\"id\":\"$video\"}")
expect_eq "${after#*\"project\"}" "${saved#*\"project\"}" "project after restore"

### a restart opens the default library with everything in it
quit_vexo
start_library
expect_eq "$(call get_library_status)" '{"locationLabel":"Default","isDefault":true,"availability":"ready"}' \
  "status after restart"
expect_eq "$(call list_pending_recordings)" "[{\"id\":\"$bad\",\"createdAt\":1700000001000.0}]" "pending after restart"
quit_vexo
finish "documents black-box checks passed"
