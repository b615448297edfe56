#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
log=$VEXO_TEST_SESSION_DIR/vexo.log
root=$XDG_DATA_HOME/vexo
work_tmp=$VEXO_TEST_SESSION_DIR/tmp
mkdir -p "$work_tmp"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }
call() { "$testctl" invoke library "$@"; }

TMPDIR=$work_tmp VEXO_LOG=info "$vexo" --autostart >>"$log" 2>&1 &
pid=$!
"$testctl" windows >/dev/null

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

### the screenshot-indexing switch: kept in screenshot-ocr.json, the same state writes nothing
switch=$XDG_CONFIG_HOME/io.quorin.vexo/screenshot-ocr.json
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":true}')" true "switch on"
expect_eq "$(cat "$switch")" true "switch file"
inode=$(stat -c %i "$switch")
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":true}')" true "switch on again"
expect_eq "$(stat -c %i "$switch")" "$inode" "the same state rewrites nothing"
expect_eq "$(call set_screenshot_ocr_enabled '{"enabled":false}')" false "switch off"
expect_eq "$(cat "$switch")" false "switch file off"
ls -A "$(dirname "$switch")" | grep -q '^\.tmp' && fail "temporary switch file left"

### nothing left behind: no work folder, no child
expect_eq "$(ls -A "$work_tmp" | grep -E '^\.?vexo-ocr' || true)" "" "work folders and staged images"
expect_eq "$(pgrep -P "$pid" -f 'vexo-ocr|tesseract' || true)" "" "children"

call quit_app >/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || fail "exit status $?"
[ "$failures" = 0 ] || { echo "$failures failure(s); log: $log" >&2; exit 1; }
echo "ok"
