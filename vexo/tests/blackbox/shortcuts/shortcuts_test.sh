#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl, vexo-key-grab.
# The bindings read at start, real chords pressed on the X server, chords another client holds,
# recording a new chord, and changes saved whole or undone.
set -uo pipefail
vexo=$1 testctl=$2 key_grab=$3
. "$(dirname "$0")/../shell/common.sh"
xset r on 2>/dev/null || true

# "label/status" of each entry, joined by " | ", null labels as "-".
entries() {
  python3 -c 'import json, sys
print(" | ".join((e["label"] or "-") + "/" + e["status"] for e in json.load(sys.stdin)))' <<<"$1"
}
pressed() { grep -c "\[shortcut\] pressed action=$1\$" "$log"; }
recorded() { "$testctl" events | grep -c '"event":"shortcut-recorded"'; }
# Holds a chord down, repeating its key press as auto-repeat does, then lets it go.
hold() { xdotool keydown "$1"; sleep 0.3; xdotool keydown "$1"; sleep 0.3; xdotool keyup "$1"; sleep 0.3; }

d=(Shift+Ctrl+A/enabled Shift+Ctrl+Alt+R/enabled Shift+Ctrl+Alt+O/enabled Shift+Ctrl+Alt+L/enabled
   Shift+Ctrl+Alt+P/inactive Shift+Ctrl+Alt+S/inactive)
row() { local IFS='|'; local s="$*"; echo "${s//|/ | }"; }

### bindings read at start: one start per row
# shortcuts.json | capture-shortcut.txt | entries | log line expected ("-" for none)
cases=(
  - - "$(row "${d[@]}")" -
  '{"version":1,"bindings":{"capture":null}}' 'shift+control+alt+KeyO'
    "$(row -/disabled "${d[@]:1}")" -
  '{"version":1,"bindings":{"record":"shift+control+KeyA"}}' -
    "$(row -/disabled Shift+Ctrl+A/enabled "${d[@]:2}")" -
  '{"version":2,"bindings":{}}' ' shift+control+alt+KeyR
' "$(row Shift+Ctrl+Alt+R/enabled -/disabled "${d[@]:2}")" 'Could not load action shortcuts: Unsupported shortcut settings version\.'
  '{"version":1,"bindings":{"capture":"Control+Shift+F5","ocr":"shift+control+F5"}}' 'nonsense'
    "$(row "${d[@]}")" 'Could not load action shortcuts: This shortcut is already assigned to another action\.'
  '{"version":1,"bindings":{"capture":"Control+Shift+KeyQ","Capture":null}}' -
    "$(row "${d[@]}")" 'Could not load action shortcuts: .*unknown variant'
  '{"version":1,"bindings":{"capture":"shift+control+Nope"}}' -
    "$(row "${d[@]}")" 'Could not load action shortcuts: This key is not supported as a shortcut\.'
  '{"other":[1],"version":1,"bindings":{"ocr":"Super+Digit1","library":"Control+Shift+Numpad5","recordingStop":"PrintScreen"}}' -
    "$(row "${d[@]:0:2}" Win+1/enabled Shift+Ctrl+Num\ 5/enabled Shift+Ctrl+Alt+P/inactive Print\ Screen/inactive)" -
  DIR - "$(row "${d[@]}")" 'Could not read action shortcuts: Is a directory'
)
start_vexo; stop_vexo
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  if [ "${cases[i]}" = DIR ]; then rm -rf "$cfg/shortcuts.json"; mkdir "$cfg/shortcuts.json"; else seed shortcuts.json "${cases[i]}"; fi
  seed capture-shortcut.txt "${cases[i + 1]}"
  start_vexo
  expect_eq "$(entries "$(invoke library get_shortcut_settings)")" "${cases[i + 2]}" "entries from ${cases[i]} / ${cases[i + 1]}"
  [ "${cases[i + 3]}" = - ] || wait_for_line "${cases[i + 3]}" || fail "log line ${cases[i + 3]}"
  stop_vexo
  # Loading never writes.
  [ "${cases[i]}" = - ] && [ -e "$cfg/shortcuts.json" ] && fail "shortcuts.json written at start"
  [ "${cases[i]}" = DIR ] || [ "${cases[i]}" = - ] || expect_eq "$(cat "$cfg/shortcuts.json")" "${cases[i]}" "file kept"
done
rm -rf "$cfg/shortcuts.json" "$cfg/capture-shortcut.txt"

### a held chord runs its action once per press
start_vexo
# The chords are grabbed once the entries read enabled.
grabbed() { [ "$(entries "$(invoke library get_shortcut_settings)")" = "$(row "${d[@]}")" ]; }
wait_for "the default chords are grabbed" grabbed
out=$(invoke library set_shortcut_editing '{"editing":true}')
expect_eq "$out" "Could not change the shortcut." "editing from a hidden library"
hold shift+ctrl+alt+l
wait_output "one run for a held chord" 1 pressed Library
hold shift+ctrl+alt+l
wait_output "a second press runs again" 2 pressed Library
# The recording chords act only while a recording runs.
hold shift+ctrl+alt+s
expect_eq "$(grep -c '\[shortcut\] pressed' "$log")" 2 "recordingStop without a recording"

### recording a new chord: the page hears the grabbed chord, nothing runs
# The library window, shown by the chords above, takes the focus (on a fresh machine the window
# manager may not have handed it over yet).
focus_library
expect_eq "$(invoke library set_shortcut_editing '{"editing":true}')" null "editing from the focused library"
hold shift+ctrl+alt+l
wait_output "one shortcut-recorded for a held chord" 1 recorded
"$testctl" events | has '"event":"shortcut-recorded","target":"library","payload":{"shortcut":"shift+control+alt+KeyL","action":"library"}' ||
  fail "shortcut-recorded payload: $("$testctl" events | grep shortcut-recorded)"
expect_eq "$(pressed Library)" 2 "nothing runs while recording"
expect_eq "$(invoke library set_shortcut_editing '{"editing":false}')" null "editing off"
hold shift+ctrl+alt+l
wait_output "runs again once recording ends" 3 pressed Library
expect_eq "$(invoke overlay set_shortcut_editing '{"editing":true}')" "This command is unavailable from this window." "overlay refused"
# The program's own chord took the keyboard with its grab: nothing says another program holds it.
"$testctl" events | has '"event":"shortcut-held-elsewhere"' && fail "the program's own chord was taken for another program's"

### recording a chord another client holds: the recorder says why it stopped
coproc HOLDER { exec "$key_grab" F7 control; }
read -r ready <&"${HOLDER[0]}"
expect_eq "$ready" grabbed "the other client's grab of Ctrl+F7"
"$testctl" eval library '(document.querySelector(".library-nav__settings .library-nav__entry").click(), true)' >/dev/null
wait_for "the settings view opens" true_in library '!![...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Shortcuts")'
"$testctl" eval library '([...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Shortcuts").click(), true)' >/dev/null
ocr_row='.shortcut-row-group:has(.shortcut-row[data-action="ocr"])'
wait_for "the shortcuts tab shows" true_in library "!!document.querySelector('$ocr_row .shortcut-recorder')"
focus_library
"$testctl" eval library "(document.querySelector('$ocr_row .shortcut-recorder').click(), true)" >/dev/null
wait_for "the recorder records" true_in library "!!document.querySelector('$ocr_row .shortcut-recorder--recording')"
xdotool key ctrl+F7
wait_for "the recorder says another program holds the chord" true_in library \
  "(document.querySelector('$ocr_row .shortcut-row__feedback')?.textContent ?? '').includes('This shortcut is in use by another app.')"
true_in library '!document.querySelector(".shortcut-recorder--recording")' || fail "the recorder still records after the refused chord"
expect_eq "$(invoke library get_shortcut_settings | python3 -c 'import json, sys; print([e["label"] for e in json.load(sys.stdin) if e["action"] == "ocr"][0])')" \
  Shift+Ctrl+Alt+O "the ocr chord after the refused one"
eval "exec ${HOLDER[1]}>&-"; wait "$HOLDER_PID" 2>/dev/null

### changes: saved whole, refused before anything is written, a chord held elsewhere
expect_eq "$(entries "$(invoke library set_action_shortcut '{"action":"ocr","shortcut":"Control+Shift+KeyO"}')")" \
  "$(row "${d[@]:0:2}" Shift+Ctrl+O/enabled "${d[@]:3}")" "set ocr"
printf '{\n  "version": 1,\n  "bindings": {\n    "capture": "shift+control+KeyA",\n    "record": "shift+control+alt+KeyR",\n    "ocr": "shift+control+KeyO",\n    "library": "shift+control+alt+KeyL",\n    "recordingPauseResume": "shift+control+alt+KeyP",\n    "recordingStop": "shift+control+alt+KeyS"\n  }\n}' \
  >"$VEXO_TEST_SESSION_DIR/shortcuts.expected"
cmp -s "$cfg/shortcuts.json" "$VEXO_TEST_SESSION_DIR/shortcuts.expected" || fail "shortcuts.json bytes: $(cat "$cfg/shortcuts.json")"
hold shift+ctrl+o
wait_output "the new ocr chord runs" 1 pressed Ocr
before=$(grep -c '\[shortcut\] pressed' "$log")
hold shift+ctrl+alt+o
expect_eq "$(grep -c '\[shortcut\] pressed' "$log")" "$before" "the old ocr chord is released"
cp "$cfg/shortcuts.json" "$VEXO_TEST_SESSION_DIR/shortcuts.before"
for args in '{"action":"record","shortcut":"shift+control+KeyO"}|This shortcut is already assigned to another action.' \
            '{"action":"record","shortcut":"Control+Bogus"}|This key is not supported as a shortcut.' \
            '{"action":"nope","shortcut":null}|invalid args'; do
  out=$(invoke library set_action_shortcut "${args%%|*}")
  [[ $out == "${args#*|}"* ]] || fail "refusal of ${args%%|*}: $out"
done
cmp -s "$cfg/shortcuts.json" "$VEXO_TEST_SESSION_DIR/shortcuts.before" || fail "a refusal changed the file"
expect_eq "$(entries "$(invoke library set_action_shortcut '{"action":"recordingStop","shortcut":"Control+Alt+KeyX"}')")" \
  "$(row "${d[@]:0:2}" Shift+Ctrl+O/enabled "${d[@]:3:2}" Ctrl+Alt+X/inactive)" "recording chord saved, not grabbed"
grep -q '"recordingStop": "control+alt+KeyX"' "$cfg/shortcuts.json" || fail "recording chord in the file"
expect_eq "$(entries "$(invoke library set_action_shortcut '{"action":"library","shortcut":null}')")" \
  "$(row "${d[@]:0:2}" Shift+Ctrl+O/enabled -/disabled Shift+Ctrl+Alt+P/inactive Ctrl+Alt+X/inactive)" "library unbound"
grep -q '"library": null' "$cfg/shortcuts.json" || fail "null stored for an unbound action"
hold shift+ctrl+alt+l
expect_eq "$(pressed Library)" 3 "an unbound chord is released"
expect_eq "$(invoke library reset_action_shortcut '{"action":"library"}' | grep -c '"label":"Shift+Ctrl+Alt+L","defaultLabel":"Shift+Ctrl+Alt+L","status":"enabled","isDefault":true')" 1 "library reset"
expect_eq "$(invoke library set_capture_shortcut '{"shortcut":"Control+Alt+KeyC"}')" '{"label":"Ctrl+Alt+C","status":"enabled"}' "set capture"
expect_eq "$(invoke library set_capture_shortcut '{"shortcut":null}')" '{"label":"Shift+Ctrl+A","status":"enabled"}' "capture back to its default"
expect_eq "$(invoke control-panel get_shortcut_settings | head -c 11)" '[{"action":' "control panel reads the entries"
expect_eq "$(invoke control-panel set_action_shortcut '{"action":"ocr","shortcut":null}')" "This command is unavailable from this window." "control panel may not change"
ls -A "$cfg" | has '\.tmp$' && fail "temporary files left: $(ls -A "$cfg")"

### a failed rename restores the grabs and the file
cp "$cfg/shortcuts.json" "$VEXO_TEST_SESSION_DIR/shortcuts.before"
strace -qq -o /dev/null -p "$pid" -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO &
tracer=$!
traced "$tracer"
out=$(invoke library set_action_shortcut '{"action":"ocr","shortcut":"Control+Alt+KeyY"}')
kill "$tracer"; wait "$tracer" 2>/dev/null
expect_eq "$out" "Could not save the shortcuts." "failed rename"
cmp -s "$cfg/shortcuts.json" "$VEXO_TEST_SESSION_DIR/shortcuts.before" || fail "file changed after a failed rename"
ls -A "$cfg" | has '\.tmp$' && fail "temporary file left after a failed rename"
before=$(pressed Ocr)
hold ctrl+alt+y
expect_eq "$(pressed Ocr)" "$before" "the new chord is released again"
hold shift+ctrl+o
wait_output "the old chord is grabbed again" $((before + 1)) pressed Ocr
stop_vexo

### a chord another client holds reads occupied; retry takes it once it is free
rm -f "$cfg/shortcuts.json"
coproc GRAB { exec "$key_grab" a shift control; }
read -r ready <&"${GRAB[0]}"
expect_eq "$ready" grabbed "the other client's grab"
start_vexo
wait_for_line '\[shortcut\] Capture registration failed: This shortcut is unavailable\. Choose another combination\.' ||
  fail "registration failure logged"
expect_eq "$(invoke library get_shortcut_status)" '{"label":"Shift+Ctrl+A","status":"occupied"}' "capture occupied"
expect_eq "$(invoke library retry_shortcut)" '{"label":"Shift+Ctrl+A","status":"occupied"}' "retry while still held"
wait_for_line '\[shortcut\] retry failed: ' || fail "retry failure logged"
expect_eq "$(invoke library retry_action_shortcut '{"action":"capture"}')" "This shortcut is unavailable. Choose another combination." "retry_action_shortcut refused"
eval "exec ${GRAB[1]}>&-"; wait "$GRAB_PID" 2>/dev/null
wait_output "retry once free" '{"label":"Shift+Ctrl+A","status":"enabled"}' invoke library retry_shortcut
stop_vexo

finish "shortcuts: all checks passed"
