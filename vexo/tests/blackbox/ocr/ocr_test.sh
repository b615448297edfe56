#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
root=$XDG_DATA_HOME/vexo
work_tmp=$VEXO_TEST_SESSION_DIR/tmp
mkdir -p "$work_tmp"
call() { "$testctl" invoke library "$@"; }

TMPDIR=$work_tmp start_vexo --autostart

pics=$VEXO_TEST_SESSION_DIR/pictures
mkdir -p "$pics"
/usr/bin/convert -size 900x140 xc:white -font DejaVu-Sans -pointsize 56 -fill black -annotate +20+90 'Hello Vexo World' "$pics/shot.png"
/usr/bin/convert -size 300x100 xc:white "$pics/blank.png"
out=$(call import_media "{\"paths\":[\"$pics/shot.png\",\"$pics/blank.png\"]}")
shot=$(sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/' <<<"$out")
blank=$(sed -E 's/.*"ids":\["[0-9a-f-]{36}","([0-9a-f-]{36})".*/\1/' <<<"$out")
[ ${#shot} = 36 ] && [ ${#blank} = 36 ] || fail "imported ids: $out"
"$testctl" events >/dev/null

### recognise: the words come back and a history record holds them
answer=$(call recognize_asset_local "{\"id\":\"$shot\"}")
grep -q '^{"text":"Hello Vexo World","saved":true,"asset":{' <<<"$answer" || fail "recognition answer: $answer"
record=$(sed -E 's/.*"asset":\{"id":"([0-9a-f-]{36})".*/\1/' <<<"$answer")
[ ${#record} = 36 ] && [ "$record" != "$shot" ] || fail "a new record: $answer"
python3 - "$root/library.json" "$shot" "$record" <<'PY' || fail "library.json after recognition"
import json, sys
items = {i["id"].lower(): i for i in json.load(open(sys.argv[1]))}
shot, rec = items[sys.argv[2]], items[sys.argv[3]]
assert rec["ocrText"] == "Hello Vexo World", rec
assert "ocrRevision" not in rec, rec
assert "ocrText" not in shot, shot
PY
grep -q '"event":"library-changed"' <<<"$("$testctl" events)" || fail "the record is announced"

### correct, then restore: each change through library.json with a fresh ocrRevision
field() { python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print("" if v is None else v)' "$1"; }
stored() { python3 - "$root/library.json" "$record" "$1" <<'PY'
import json, sys
item = next(i for i in json.load(open(sys.argv[1])) if i["id"].lower() == sys.argv[2])
print(item.get(sys.argv[3], ""))
PY
}
# edit EXPECTED-TEXT REPLACEMENT-JSON REVISION (empty: none): the answer, or the refusal's text.
edit() {
  local revision=null
  [ -n "$3" ] && revision="\"$3\""
  call update_ocr_history_text \
    "{\"id\":\"$record\",\"expectedText\":\"$1\",\"replacement\":$2,\"expectedRevision\":$revision}" 2>&1 || true
}
# A new record has no revision; a revision given for it is stale.
rev1=$(stored ocrRevision)
expect_eq "$rev1" "" "no revision on a new record"
expect_eq "$(edit "Hello Vexo World" '"x"' "00000000-0000-4000-8000-000000000000")" \
  "the OCR text changed since it was opened" "revision given for a record without one"
expect_eq "$(field ocrText <<<"$(edit "Hello Vexo World" '"Hello, Vexo world"' "$rev1")")" "Hello, Vexo world" "correction"
expect_eq "$(stored ocrText)" "Hello, Vexo world" "corrected text stored"
expect_eq "$(stored ocrOriginalText)" "Hello Vexo World" "recognised text kept"
rev2=$(stored ocrRevision)
[ -n "$rev2" ] && [ "$rev2" != "$rev1" ] || fail "a fresh revision after the correction"
expect_eq "$(edit "Hello, Vexo world" null "$rev1")" "the OCR text changed since it was opened" "stale revision"
edit "Hello, Vexo world" null "$rev2" >/dev/null
expect_eq "$(stored ocrText)" "Hello Vexo World" "restored text"
expect_eq "$(stored ocrOriginalText)" "" "no original after a restore"
rev3=$(stored ocrRevision)
[ -n "$rev3" ] && [ "$rev3" != "$rev2" ] || fail "a fresh revision after the restore"
expect_eq "$(edit "Hello Vexo World" null "$rev3")" "this asset is not an active OCR history record" "restore uncorrected"
expect_eq "$(edit "Hello Vexo World" '"  "' "$rev3")" "OCR text is empty or exceeds the size limit" "blank correction"
expect_eq "$(call update_ocr_history_text '{"id":"nope","expectedText":"","replacement":null,"expectedRevision":null}' 2>&1 || true)" \
  "Invalid text history record." "bad record id"

### a recognition that finds nothing answers unsaved and changes nothing
before=$(cat "$root/library.json")
expect_eq "$(call recognize_asset_local "{\"id\":\"$blank\"}")" '{"text":"","saved":false,"asset":null}' "blank image"
expect_eq "$(cat "$root/library.json")" "$before" "nothing saved for a blank image"

### refusals
upper=$(tr a-f A-F <<<"$shot")
grep -q '"saved":true' <<<"$(call recognize_asset_local "{\"id\":\"$upper\"}")" || fail "upper-case id"
expect_eq "$(call recognize_asset_local '{"id":"not-an-id"}' 2>&1 || true)" "Invalid image." "bad id"
expect_eq "$(call recognize_asset_local '{"id":"00000000-0000-4000-8000-000000000000"}' 2>&1 || true)" \
  "Image not found." "unknown id"
# a library file replaced by a link to a readable PNG is refused as unreadable, and left alone
linked=$(python3 -c 'import json,sys; print(next(i["filename"] for i in json.load(open(sys.argv[1])) if i["id"].lower() == sys.argv[2]))' "$root/library.json" "$blank")
mv "$root/Assets/$linked" "$work_tmp/real.png"
ln -s "$pics/shot.png" "$root/Assets/$linked"
expect_eq "$(call recognize_asset_local "{\"id\":\"$blank\"}" 2>&1 || true)" "Can't read this file." "a link in the library"
[ -L "$root/Assets/$linked" ] || fail "the link is left as it was"
rm "$root/Assets/$linked"
mv "$work_tmp/real.png" "$root/Assets/$linked"
expect_eq "$(call move_to_trash "{\"id\":\"$blank\"}")" null "trash"
expect_eq "$(call recognize_asset_local "{\"id\":\"$blank\"}" 2>&1 || true)" \
  "Choose a screenshot from the library." "trashed item"

### cancels: an unknown request is no error; overlay requests only from the capture overlay
expect_eq "$(call cancel_ocr_history_request '{"requestId":"no-such-request"}')" null "cancel unknown"
expect_eq "$(call cancel_prepared_ocr '{"requestId":"no-such-request"}' 2>&1 || true)" \
  "This command is only available from the active capture overlay." "overlay cancel from the library"

### one library recognition at a time: of two calls made together, one runs and one is refused
# (a recognition can end within a few hundred milliseconds, so neither call may wait for the other)
call recognize_asset_local "{\"id\":\"$shot\"}" >"$VEXO_TEST_SESSION_DIR/first" 2>&1 &
first=$!
call recognize_asset_local "{\"id\":\"$shot\"}" >"$VEXO_TEST_SESSION_DIR/second" 2>&1 &
second=$!
wait $first || true
wait $second || true
outcomes=$(cat "$VEXO_TEST_SESSION_DIR/first" "$VEXO_TEST_SESSION_DIR/second")
expect_eq "$(grep -cxF "Another image is being recognized. Try again shortly." <<<"$outcomes" || true)" 1 \
  "one of two calls at once is refused: $outcomes"
expect_eq "$(grep -c '"saved":true' <<<"$outcomes" || true)" 1 "the other recognises"
grep -q '"saved":true' <<<"$(call recognize_asset_local "{\"id\":\"$shot\"}")" || fail "a new call after the first"

kbusy="Another image is being recognized. Try again shortly."
### the screenshot-indexing switch: kept in screenshot-ocr.json, the same state writes nothing
switch=$XDG_CONFIG_HOME/io.quorin.vexo/screenshot-ocr.json
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":true}')" true "switch on"
expect_eq "$(cat "$switch")" true "switch file"
inode=$(stat -c %i "$switch")
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":true}')" true "switch on again"
expect_eq "$(stat -c %i "$switch")" "$inode" "the same state rewrites nothing"
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":false}')" false "switch off"
expect_eq "$(cat "$switch")" false "switch file off"
ls -A "$(dirname "$switch")" | has '\.tmp$' && fail "temporary switch file left"

### helpers of the prepared-request sections
ocr_child() { pgrep -P "$pid" -f 'vexo-ocr|tesseract' >/dev/null; }
records_with_text() { python3 -c 'import json,sys; print(sum(1 for i in json.load(open(sys.argv[1])) if "ocrText" in i))' "$root/library.json"; }
# A screen full of text, slow enough to recognise that a second command meets the running first.
/usr/bin/convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 40 -fill black \
  $(for i in $(seq 0 17); do echo "-annotate +40+$((60 + i * 56)) Line_${i}_of_a_long_page_full_of_words_to_read_again_and_again"; done) \
  "$pics/page.png"
page=$(call import_media "{\"paths\":[\"$pics/page.png\"]}" | sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/')

### re-recognition of a history record from the library window
"$vexo" --library >/dev/null 2>&1
wait_for "the library window is shown" library_shown
prepare() { call prepare_ocr_history_request "{\"id\":\"$record\",\"expectedRevision\":$1}" 2>&1 || true; }
again() { call recognize_ocr_history_request "{\"requestId\":\"$1\",\"sendRemote\":${2:-false},\"replaceCorrection\":${3:-false}}" 2>&1 || true; }
rev=$(stored ocrRevision)
expect_eq "$(prepare null)" "The image or text record changed. Try again." "prepared with no revision for a record that has one"
prepared=$(prepare "\"$rev\"")
request=$(json_get requestId <<<"$prepared")
[ ${#request} = 36 ] || fail "prepared history request: $prepared"
expect_eq "$(json_get engine <<<"$prepared")" '{"kind": "local"}' "the local engine"
expect_eq "$(json_get imageWidth <<<"$prepared")x$(json_get imageHeight <<<"$prepared")" 900x140 "the record's image size"
expect_eq "$(json_get byteLength <<<"$prepared")" "$(stat -c %s "$root/Assets/$(stored filename)")" "the file's size"
grep -q '"profile"' <<<"$prepared" && fail "no profile for the local engine: $prepared"
expect_eq "$(again "$request" true)" "Couldn't recognize this text again." "sent remote when prepared for the local engine"
expect_eq "$(again "$request")" "prepared OCR request was not found or expired" "a history request is used once"
# Corrected after preparing: the record changed. Corrected before: only with replaceCorrection.
request=$(json_get requestId <<<"$(prepare "\"$rev\"")")
edit "Hello Vexo World" '"Hello, corrected"' "$rev" >/dev/null
expect_eq "$(again "$request" false true)" "The image or text record changed. Try again." "edited since preparing"
rev=$(stored ocrRevision)
request=$(json_get requestId <<<"$(prepare "\"$rev\"")")
expect_eq "$(again "$request")" "The image or text record changed. Try again." "a correction kept without replaceCorrection"
expect_eq "$(stored ocrText)" "Hello, corrected" "the refused re-recognition changed nothing"
request=$(json_get requestId <<<"$(prepare "\"$rev\"")")
seen=$("$testctl" events | wc -l)
answer=$(again "$request" false true)
expect_eq "$(json_get ocrText <<<"$answer")" "Hello Vexo World" "re-recognised text answered"
expect_eq "$(stored ocrText)" "Hello Vexo World" "re-recognised text stored"
expect_eq "$(stored ocrOriginalText)" "" "the correction is gone"
new_rev=$(stored ocrRevision)
[ -n "$new_rev" ] && [ "$new_rev" != "$rev" ] || fail "a fresh revision after re-recognition"
expect_eq "$(json_get ocrRevision <<<"$answer")" "$new_rev" "the answer carries the new revision"
expect_eq "$("$testctl" events | tail -n +$((seen + 1)) | grep -oE '"event":"(library-changed|asset-content-changed)"' | tr '\n' ' ')" \
  '"event":"library-changed" "event":"asset-content-changed" ' "library-changed, then asset-content-changed"
# Cancelled: the request is gone.
request=$(json_get requestId <<<"$(prepare "\"$new_rev\"")")
expect_eq "$(call cancel_ocr_history_request "{\"requestId\":\"$request\"}")" null "cancel a history request"
expect_eq "$(again "$request")" "prepared OCR request was not found or expired" "recognise a cancelled request"
# Only the library window.
expect_eq "$("$testctl" invoke "viewer-$record" prepare_ocr_history_request "{\"id\":\"$record\",\"expectedRevision\":null}" 2>&1 || true)" \
  "This command is only available from the library window." "prepare from a viewer"
expect_eq "$("$testctl" invoke "viewer-$record" recognize_ocr_history_request '{"requestId":"x","sendRemote":false,"replaceCorrection":false}' 2>&1 || true)" \
  "This command is only available from the library window." "recognise from a viewer"

### one library recognition at a time: a history request meets a running recognition
request=$(json_get requestId <<<"$(prepare "\"$new_rev\"")")
call recognize_asset_local "{\"id\":\"$page\"}" >"$VEXO_TEST_SESSION_DIR/slow" 2>&1 &
slow=$!
wait_for "the slow recognition runs" ocr_child
expect_eq "$(prepare "\"$new_rev\"")" "$kbusy" "preparing while a recognition runs"
expect_eq "$(again "$request")" "$kbusy" "recognising while a recognition runs"
wait $slow || fail "the slow recognition: $(cat "$VEXO_TEST_SESSION_DIR/slow")"
grep -q '"saved":true' "$VEXO_TEST_SESSION_DIR/slow" || fail "the slow recognition saved: $(cat "$VEXO_TEST_SESSION_DIR/slow")"
expect_eq "$(json_get ocrText <<<"$(again "$request")")" "Hello Vexo World" "the refused request stayed prepared"

### the text history: list, copy, and the switch's state
listed=$(call list_ocr_records '{"query":"hello vexo"}')
grep -q "\"id\":\"$record\"" <<<"$listed" || fail "the record is listed: $listed"
grep -q "\"id\":\"$shot\"" <<<"$listed" && fail "an item without text is not listed"
expect_eq "$(call list_ocr_records '{"query":"no such words"}')" "[]" "a query that matches nothing"
expect_eq "$("$testctl" invoke overlay list_ocr_records '{"query":""}' 2>&1 || true)" \
  "This command is only available from the library window." "list from another window"
expect_eq "$("$testctl" invoke "viewer-$record" copy_history_text '{"text":"copied words"}')" null "copy from a viewer"
expect_eq "$(xclip -selection clipboard -o 2>/dev/null || true)" "copied words" "the clipboard holds the text"
expect_eq "$("$testctl" invoke overlay copy_history_text '{"text":"x"}' 2>&1 || true)" \
  "This command is unavailable from this window." "copy from the overlay"
expect_eq "$(call get_screenshot_ocr_enabled)" false "the switch is off"
expect_eq "$("$testctl" invoke "editor-$record" get_screenshot_ocr_enabled 2>&1 || true)" \
  "This command is only available from the library window." "the switch from an editor"

### text mode of the capture overlay: prepare a selection, recognise it, cancel one
/usr/bin/convert -size 1400x400 xc:white -font DejaVu-Sans -pointsize 72 -fill black -annotate +100+230 'Hello Vexo World' "$pics/words.png"
show_picture words "$pics/words.png" +100+100
activate_window "$picture_window"
still_screenshot "$VEXO_TEST_SESSION_DIR/screen.png"  # the words are painted
"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens" overlay_open
overlay() { "$testctl" invoke overlay "$@" 2>&1 || true; }
selection='{"selection":{"x":150,"y":200,"width":1200,"height":250}}'
expect_eq "$(call prepare_ocr_request "$selection" 2>&1 || true)" \
  "This command is only available from the active capture overlay." "prepare from the library"
expect_eq "$(overlay prepare_ocr_request '{"selection":{"x":1900,"y":0,"width":30,"height":10}}')" \
  "The OCR selection is invalid." "a selection past the screen"
first=$(json_get requestId <<<"$(overlay prepare_ocr_request "$selection")")
prepared=$(overlay prepare_ocr_request "$selection")
second=$(json_get requestId <<<"$prepared")
expect_eq "$(json_get engine <<<"$prepared")" '{"kind": "local"}' "overlay request engine"
expect_eq "$(json_get imageWidth <<<"$prepared")x$(json_get imageHeight <<<"$prepared")" 1200x250 "the selection's pixels"
expect_eq "$(overlay recognize_prepared_ocr_local "{\"requestId\":\"$first\"}")" \
  "prepared OCR request was not found or expired" "a newer request replaces the first"
expect_eq "$(call recognize_prepared_ocr_local "{\"requestId\":\"$second\"}" 2>&1 || true)" \
  "This command is only available from the active capture overlay." "recognise from the library"
before=$(records_with_text)
answer=$(overlay recognize_prepared_ocr_local "{\"requestId\":\"$second\"}")
expect_eq "$(json_get text <<<"$answer")" "Hello Vexo World" "the overlay's text"
expect_eq "$(json_get saved <<<"$answer")" true "kept as a history record"
expect_eq "$(records_with_text)" $((before + 1)) "one more record"
expect_eq "$(overlay recognize_prepared_ocr_local "{\"requestId\":\"$second\"}")" \
  "prepared OCR request was not found or expired" "a delivered request is gone"
# Run twice at once, then cancelled while it runs: the recognition ends, its text is dropped and
# nothing is kept.
request=$(json_get requestId <<<"$(overlay prepare_ocr_request '{"selection":{"x":0,"y":0,"width":1920,"height":1080}}')")
overlay recognize_prepared_ocr_local "{\"requestId\":\"$request\"}" >"$VEXO_TEST_SESSION_DIR/canceled" &
running=$!
wait_for "the overlay recognition runs" ocr_child
expect_eq "$(overlay recognize_prepared_ocr_local "{\"requestId\":\"$request\"}")" \
  "prepared OCR request is already running" "the same request twice at once"
expect_eq "$(overlay cancel_prepared_ocr "{\"requestId\":\"$request\"}")" null "cancel a running overlay request"
wait $running || true
expect_eq "$(cat "$VEXO_TEST_SESSION_DIR/canceled")" "The OCR request was canceled." "the cancelled recognition's answer"
expect_eq "$(records_with_text)" $((before + 1)) "nothing kept for a cancelled request"
expect_eq "$(call cancel_prepared_ocr "{\"requestId\":\"$request\"}" 2>&1 || true)" \
  "This command is only available from the active capture overlay." "cancel from the library"

### screenshot text indexing: a capture saved with the switch off is left alone, one saved with it
### on gets its text in library.json
image_ids() { python3 -c 'import json,sys; print(" ".join(sorted(i["id"].lower() for i in json.load(open(sys.argv[1])))))' "$root/library.json"; }
indexed() { python3 - "$root/library.json" "$1" <<'PY'
import json, sys
item = next(i for i in json.load(open(sys.argv[1])) if i["id"].lower() == sys.argv[2])
print(item.get("indexedOcrText", ""))
PY
}
doc='{\"schemaVersion\":1,\"canvas\":{\"width\":900,\"height\":140},\"sourcePixels\":{\"width\":900,\"height\":140},\"marks\":[]}'
# confirm_shot: confirms the open capture with the rendered line as its image; prints the new item's id.
confirm_shot() {
  local was token
  was=$(image_ids)
  token=$("$testctl" invoke overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":900,\"height\":140},\"documentJson\":\"$doc\"}}" | tr -d '"')
  "$testctl" invoke overlay confirm_capture '{}' --header x-vexo-annotation-token="$token" --body "$pics/shot.png" >/dev/null
  wait_for "the capture is confirmed and its overlay closed" overlay_gone
  comm -13 <(tr ' ' '\n' <<<"$was") <(image_ids | tr ' ' '\n')
}
unindexed=$(confirm_shot)
[ ${#unindexed} = 36 ] || fail "the first capture is saved: $unindexed"
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":true}')" true "switch on for the next capture"
expect_eq "$(call get_screenshot_ocr_enabled)" true "the switch reads on"
"$vexo" --capture >/dev/null 2>&1
wait_for "the second overlay opens" overlay_open
shot_item=$(confirm_shot)
[ ${#shot_item} = 36 ] || fail "the second capture is saved: $shot_item"
has_index() { [ -n "$(indexed "$shot_item")" ]; }
wait_for "the capture's text is indexed" has_index
expect_eq "$(indexed "$shot_item")" "Hello Vexo World" "indexed text"
expect_eq "$(indexed "$unindexed")" "" "a capture saved with the switch off"
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":false}')" false "switch off again"
expect_eq "$("$testctl" invoke overlay set_screenshot_ocr_enabled '{"enabled":true}' 2>&1 || true)" \
  "This command is only available from the library window." "the switch from the overlay"
# A preference that cannot be put in place (a folder stands in its way) keeps the switch as it was.
rm "$switch" && mkdir "$switch"
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":true}' 2>&1 || true)" \
  "Couldn't change screenshot text indexing." "an unwritable preference"
expect_eq "$(call get_screenshot_ocr_enabled)" false "the switch kept its state"
ls -A "$(dirname "$switch")" | has '\.tmp$' && fail "temporary switch file left after a failure"
rmdir "$switch"
kill "$picture_pid" 2>/dev/null || true

### nothing left behind: no work folder, no child
expect_eq "$(ls -A "$work_tmp" | grep -E '^\.?vexo-ocr' || true)" "" "work folders and staged images"
expect_eq "$(pgrep -P "$pid" -f 'vexo-ocr|tesseract' || true)" "" "children"

### a Japanese page leaves one Tesseract waiting for the next one, and the quit takes it
/usr/bin/convert -background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 -interline-spacing 10 \
  label:"$(printf '表示設定\nダークモードを使用する\n通知をオンにする\nキーボードショートカット\n言語と地域')" \
  -bordercolor white -border 32 "$pics/japanese.png"
out=$(call import_media "{\"paths\":[\"$pics/japanese.png\"]}")
japanese=$(sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/' <<<"$out")
[ ${#japanese} = 36 ] || fail "imported id: $out"
for round in first second; do
  answer=$(call recognize_asset_local "{\"id\":\"$japanese\"}")
  has 'ダークモードを使用する' <<<"$answer" || fail "the $round Japanese recognition: $answer"
  waiting=$(pgrep -P "$pid" -f tesseract || true)
  [ "$(wc -w <<<"$waiting")" = 1 ] || fail "one Tesseract waits after the $round Japanese recognition: [$waiting]"
  [ "$round" = second ] && [ "$waiting" = "$first_waiting" ] && fail "the second recognition fed the waiting one"
  first_waiting=$waiting
done

quit_vexo
[ -e "/proc/$waiting" ] && fail "the waiting Tesseract outlived the program"

### when local recognition fails: neither the runtime (no resource folder) nor Tesseract (no
### language data) can run; an overlay request stays prepared, a history request is used up, and
### nothing is saved
mkdir -p "$VEXO_TEST_SESSION_DIR/no-tessdata"
TMPDIR=$work_tmp VEXO_RESOURCE_DIR=$VEXO_TEST_SESSION_DIR/no-resources TESSDATA_PREFIX=$VEXO_TEST_SESSION_DIR/no-tessdata \
  start_vexo --library
wait_for "the library window is shown again" library_shown
before=$(cat "$root/library.json")
expect_eq "$(call recognize_asset_local "{\"id\":\"$shot\"}" 2>&1 || true)" "Local OCR failed." "a failed recognition"
rev=$(stored ocrRevision)
request=$(json_get requestId <<<"$(prepare "\"$rev\"")")
expect_eq "$(again "$request")" "Local OCR failed." "a failed re-recognition"
expect_eq "$(again "$request")" "prepared OCR request was not found or expired" "a failed history request is used up"
"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens for the failing recognitions" overlay_open
request=$(json_get requestId <<<"$(overlay prepare_ocr_request "$selection")")
expect_eq "$(overlay recognize_prepared_ocr_local "{\"requestId\":\"$request\"}")" "Local OCR failed." "a failed overlay recognition"
expect_eq "$(overlay recognize_prepared_ocr_local "{\"requestId\":\"$request\"}")" "Local OCR failed." \
  "the failed overlay request stayed prepared and runs again"
grep -q 'local OCR recognition failed: ' "$log" || fail "the overlay's failure is logged"
expect_eq "$(cat "$root/library.json")" "$before" "nothing saved by failed recognitions"
expect_eq "$(ls -A "$work_tmp" | grep -E '^\.?vexo-ocr' || true)" "" "no work folder after the failures"
quit_vexo
[ "$failures" = 0 ] || { echo "$failures failure(s); log: $log" >&2; exit 1; }
echo "ok"
