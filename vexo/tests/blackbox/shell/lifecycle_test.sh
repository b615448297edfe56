#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
# The application state built at start (library location, OCR credential journal against a real
# keyring), the error log and its events, launch flags of first and second launches, the library
# window's life, and the small application, dock and recording-status commands.
set -uo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/common.sh"
data=$XDG_DATA_HOME

# A location record the start cannot use: a window titled Vexo offers the ways forward; Return
# quits (it changes nothing), the start ends with the reason in the log and no setup run.
expect_setup_failure() {  # $1: what, $2: the reason the record cannot be used
  VEXO_LOG=info timeout 60 "$vexo" --autostart >"$log" 2>&1 &
  local pid=$! win=
  failure_shown() { win=$(xdotool search --onlyvisible --name '^Vexo$' 2>/dev/null | head -1); [ -n "$win" ]; }
  wait_for "$1: the broken-location window is shown" failure_shown
  [ -n "$win" ] && xdotool windowactivate --sync "$win" key --clearmodifiers Return 2>/dev/null
  wait "$pid"
  local status=$?
  [ $status -ne 0 ] && [ $status -ne 124 ] || fail "$1: start should end (status $status)"
  grep -qF "start ended at the broken-location window: $2" "$log" || fail "$1: reason [$2]: $(grep -m1 'location record' "$log")"
  grep -q '\[app\] setup beginning' "$log" && fail "$1: setup ran"
}

### first start: the default library, its marker and the location record
start_vexo
stop_vexo
lib=$data/vexo
for f in Assets Thumbnails Annotations; do [ -d "$lib/$f" ] || fail "first start creates $f"; done
expect_eq "$(cat "$lib/library.json")" "[]" "empty index"
expect_eq "$(json_file "$cfg/library-location.json" '["schemaVersion"]')" 2 "location schemaVersion"
id=$(json_file "$cfg/library-location.json" '["libraryId"]'); gen=$(json_file "$cfg/library-location.json" '["generation"]')
[ "$id" != "$gen" ] || fail "libraryId and generation differ"
expect_eq "$(json_file "$lib/.vexo-library.json" '["libraryId"]') $(json_file "$lib/.vexo-library.json" '["generation"]')" "$id $gen" \
  "marker carries the location's identity"
expect_eq "$(json_file "$cfg/library-location.json" '["root"]')" "$lib" "location root"

### a schemaVersion 1 marker in the default folder keeps its id and gets a generation
rm "$cfg/library-location.json"
printf '{"schemaVersion":1,"libraryId":"5b8c2c62-2f40-4f5c-9c61-3f1f3b8a0d11"}' >"$lib/.vexo-library.json"
start_vexo; stop_vexo
expect_eq "$(json_file "$cfg/library-location.json" '["libraryId"]')" 5b8c2c62-2f40-4f5c-9c61-3f1f3b8a0d11 "legacy id kept"
new_gen=$(json_file "$lib/.vexo-library.json" '["generation"]')
[ -n "$new_gen" ] && [ "$new_gen" != None ] || fail "legacy marker gets a generation"
expect_eq "$(json_file "$cfg/library-location.json" '["generation"]')" "$new_gen" "location names the new generation"

### broken location records stop the start
cp "$cfg/library-location.json" "$VEXO_TEST_SESSION_DIR/location.good"
good=$(cat "$VEXO_TEST_SESSION_DIR/location.good")
printf '%s' "${good%\}}, \"extra\": 1}" >"$cfg/library-location.json"
expect_setup_failure "extra key" "library location configuration is invalid: unknown field \`extra\`"
printf '7' >"$cfg/library-location.json"
expect_setup_failure "a number" "library location configuration is invalid: "
printf '%s x' "$good" >"$cfg/library-location.json"
expect_setup_failure "text after the object" "library location configuration is invalid: trailing characters"
sed 's|"root": "/[^"]*"|"root": "relative/vexo"|' "$VEXO_TEST_SESSION_DIR/location.good" >"$cfg/library-location.json"
expect_setup_failure "relative root" "the selected folder is not a Vexo library"
rm "$cfg/library-location.json"; ln -s "$VEXO_TEST_SESSION_DIR/location.good" "$cfg/library-location.json"
expect_setup_failure "symbolic link" "the selected folder is not a Vexo library"

### the broken-location window's way back to the default library (Locate… is covered in-process)
recovery_shown() { win=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1); [ -n "$win" ]; }
recover_with() {  # $1: what, $2…: keys in the window
  local what=$1; shift
  VEXO_LOG=debug "$vexo" --autostart >"$log" 2>&1 &
  pid=$!
  wait_for "$what: the broken-location window" recovery_shown Vexo
  activate_window "$win"
  "$@"
  if wait_for "$what: the program starts" grep -q '\[app\] setup complete' "$log"; then stop_vexo; else kill "$pid"; wait "$pid"; fi
}
rm -f "$cfg"/library-location.json.broken-* "$cfg/library-location.json"  # the record is a link just now
printf '7' >"$cfg/library-location.json"
recover_with "use the default library" xdotool key --clearmodifiers alt+u
expect_eq "$(json_file "$cfg/library-location.json" '["root"]')" "$lib" "default library recorded"
expect_eq "$(json_file "$cfg/library-location.json" '["libraryId"]')" "$(json_file "$VEXO_TEST_SESSION_DIR/location.good" '["libraryId"]')" \
  "the default library keeps its identity"
expect_eq "$(cat "$cfg"/library-location.json.broken-*)" 7 "the unusable record is kept aside"
rm -f "$cfg"/library-location.json.broken-*
cp "$VEXO_TEST_SESSION_DIR/location.good" "$cfg/library-location.json"
# A library on a drive that is gone: the program runs, the library is unavailable.
rm "$cfg/library-location.json"
sed 's|"root": "/[^"]*"|"root": "/media/unplugged/Vexo Library"|' "$VEXO_TEST_SESSION_DIR/location.good" >"$cfg/library-location.json"
start_vexo
invoke library get_library_status | has '"availability":"unavailable"' || fail "unplugged library unavailable: $(invoke library get_library_status)"
stop_vexo
grep -q '/media/unplugged/Vexo Library' "$cfg/library-location.json" || fail "unplugged location kept"
cp "$VEXO_TEST_SESSION_DIR/location.good" "$cfg/library-location.json"

### the OCR credential journal, replayed at start against a real keyring
mkdir -p "$data/keyrings"
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 || fail "keyring daemon"
wait_for "the keyring answers" secret-tool search --all service none
svc=io.quorin.vexo.ocr-provider
p=0b6f3c7e-1d2a-4c5b-8e9f-0a1b2c3d4e5f old=1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9 new=2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d
settings_with() {  # the active engine is local; one profile holding $1 (or no profile for "-")
  local profiles="[]"
  [ "$1" = - ] || profiles="[{\"id\":\"$p\",\"revision\":1,\"name\":\"Mine\",\"provider\":\"customOpenAi\",\"protocol\":\"openAiChatCompletions\",\"baseUrl\":\"https://ocr.example/v1\",\"model\":\"m\",\"credentialId\":\"$1\"}]"
  printf '{"schemaVersion":%s,"activeEngine":{"kind":"local"},"profiles":%s}\n' "${2:-1}" "$profiles"
}
has_key() { secret-tool lookup service $svc account "$p:$1" >/dev/null 2>&1 && echo yes || echo no; }
# ocr-providers.json | journal | old key left | new key left | journal left
journals=(
  "$(settings_with $new)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"replace\",\"profileId\":\"$p\",\"oldCredentialId\":\"$old\",\"newCredentialId\":\"$new\"}}" no yes no
  "$(settings_with $old)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"replace\",\"profileId\":\"$p\",\"oldCredentialId\":\"$old\",\"newCredentialId\":\"$new\"}}" yes no no
  "$(settings_with $new)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"replace\",\"profileId\":\"$p\",\"oldCredentialId\":null,\"newCredentialId\":\"$new\"}}" yes yes no
  "$(settings_with -)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"replace\",\"profileId\":\"$p\",\"oldCredentialId\":\"$old\",\"newCredentialId\":\"$new\"}}" yes no no
  "$(settings_with $old)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"delete\",\"profileId\":\"$p\",\"credentialId\":\"$old\"}}" yes yes no
  "$(settings_with -)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"delete\",\"profileId\":\"$p\",\"credentialId\":\"$old\"}}" no yes no
  - "{\"schemaVersion\":1,\"operation\":{\"kind\":\"delete\",\"profileId\":\"$p\",\"credentialId\":\"$old\"}}" no yes no
  "$(settings_with -)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"delete\",\"profileId\":\"$p\",\"credentialId\":\"${old^^}\"}}" yes yes yes
  "$(settings_with -)" "{\"schemaVersion\":2,\"operation\":{\"kind\":\"delete\",\"profileId\":\"$p\",\"credentialId\":\"$old\"}}" yes yes yes
  "$(settings_with - 2)" "{\"schemaVersion\":1,\"operation\":{\"kind\":\"delete\",\"profileId\":\"$p\",\"credentialId\":\"$old\"}}" yes yes yes
)
journal=$cfg/ocr-provider-credential-journal.json
for ((i = 0; i < ${#journals[@]}; i += 5)); do
  for c in $old $new; do printf 'sk-%s' "$c" | secret-tool store --label="Vexo OCR provider key" service $svc account "$p:$c"; done
  if [ "${journals[i]}" = - ]; then rm -f "$cfg/ocr-providers.json"; else printf '%s' "${journals[i]}" >"$cfg/ocr-providers.json"; fi
  printf '%s\n' "${journals[i + 1]}" >"$journal"
  start_vexo; stop_vexo
  what="journal ${journals[i + 1]} with settings ${journals[i]}"
  expect_eq "$(has_key $old) $(has_key $new)" "${journals[i + 2]} ${journals[i + 3]}" "$what: keys left"
  expect_eq "$([ -e "$journal" ] && echo yes || echo no)" "${journals[i + 4]}" "$what: journal left"
  expect_eq "$(secret-tool lookup service $svc account "$p:$new" 2>/dev/null)" \
    "$([ "${journals[i + 3]}" = yes ] && echo "sk-$new")" "$what: the kept key is untouched"
  for c in $old $new; do secret-tool clear service $svc account "$p:$c"; done
done
# A locked keyring fails the replay without waiting for an unlock: the journal stays for later.
for c in $old $new; do printf 'sk-%s' "$c" | secret-tool store --label=k service $svc account "$p:$c"; done
settings_with $new >"$cfg/ocr-providers.json"
printf '%s\n' "${journals[1]}" >"$journal"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null || fail "keyring lock"
start_vexo; stop_vexo
[ -e "$journal" ] || fail "a locked keyring keeps the journal"
grep -q '\[app\] setup complete' "$log" || fail "start completes with a locked keyring"
rm -f "$journal" "$cfg/ocr-providers.json"

### the error log and the "error" event
start_vexo
errors=$data/vexo/logs/errors.log
rm -f "$errors"
"$testctl" record-error "Recording failed." && "$testctl" record-error "Recording failed."
"$testctl" record-error $'Two\nlines\tand a \x1b escape'
expect_eq "$(wc -l <"$errors")" 3 "one line per recorded error"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z Recording failed\.$' "$errors" || fail "line form: $(head -1 "$errors")"
expect_eq "$(tail -1 "$errors" | cut -d' ' -f2-)" 'Two\u000alines	and a \u001b escape' "control characters escaped, tab kept"
events=$("$testctl" events)
expect_eq "$(grep -c '"event":"error","target":null,"payload":{"message":"Recording failed.","recovery":null}' <<<"$events")" 1 \
  "a repeated message is announced once"
grep -qF '"payload":{"message":"Two\nlines\tand a \u001b escape","recovery":null}' <<<"$events" || fail "error event carries the message"
wait_for_line '\[error\] suppressed duplicate banner: Recording failed\.' || fail "suppressed line"
mv "$errors" "$errors.kept"
if [ "$(id -u)" = 0 ]; then chattr +i "$data/vexo/logs"; else chmod a-w "$data/vexo/logs"; fi
"$testctl" record-error "Disk is read-only."
if [ "$(id -u)" = 0 ]; then chattr -i "$data/vexo/logs"; else chmod u+w "$data/vexo/logs"; fi
[ -e "$errors" ] && fail "read-only log folder: no file"
wait_for_line "\[error\] could not write $errors: " || fail "read-only log folder: warning"
"$testctl" events | has '"message":"Disk is read-only."' || fail "read-only log folder: event still sent"
stop_vexo

### launch flags: a first launch, then second launches handed to it
# The mode of the capture a launch started, read from its overlay; the overlay is then cancelled.
capture_mode() {
  local mode=none
  if poll 30 overlay_open; then
    mode=$(invoke overlay start_capture | python3 -c 'import json,sys; print(json.load(sys.stdin)["initialMode"])' 2>/dev/null)
    invoke overlay cancel_capture >/dev/null
    wait_for "the cancelled overlay closes" overlay_gone
  fi
  echo "$mode"
}
start_vexo --capture
poll 30 overlay_open || true
grep -q '"label":"library".*"visible":false' <<<"$("$testctl" windows)" || fail "--capture keeps the library hidden"
expect_eq "$(capture_mode)" screenshot "--capture starts a screenshot capture"
stop_vexo
for flags in "--library:startup desktop-command" "--stop-recording:startup" ":startup"; do
  # No flag is no argument (start_vexo would start with --autostart).
  VEXO_LOG=debug "$vexo" ${flags%%:*} >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null
  for reason in ${flags#*:}; do wait_for_line "\[window\] library visible reason=$reason\$" || fail "first launch ${flags%%:*}: reason $reason"; done
  stop_vexo
done

start_vexo
# Launches that start a capture, and the capture's mode.
for launch in "--record --capture:screenshot" "--capture --record:screenshot" "--record:record" "--ocr --library:ocr"; do
  timeout 10 "$vexo" ${launch%%:*} || fail "second launch [${launch%%:*}] status $?"
  expect_eq "$(capture_mode)" "${launch#*:}" "second launch [${launch%%:*}]"
done
# A capture cancelled while its overlay's page still loads: the page's late start_capture is refused,
# and no new capture freezes the screen again.
timeout 10 "$vexo" --capture || fail "second launch [--capture] status $?"
if wait_for "the overlay of a second launch opens" overlay_open; then
  invoke overlay cancel_capture >/dev/null
  expect "This capture has ended." overlay start_capture
  wait_for "the cancelled overlay closes" overlay_gone
  sleep 1
  overlay_gone || fail "a late start_capture of a cancelled overlay opened another capture"
fi
# arguments | a log line the launch must add | a line it must not add
launches=(
  "--library --autostart" "library visible reason=desktop-command" "capture flow"
  "--stop-recording --capture" "reopen requested args=3" "capture flow|library visible"
  "--toggle-recording-pause" "reopen requested args=2" "library visible"
  "--cancel-scroll-capture --finish-scroll-capture" "scrolling cancel failed: This scrolling capture is no longer active\." "scrolling finish|library visible"
  "--finish-scroll-capture" "scrolling finish failed: This scrolling capture is no longer active\." "library visible"
  "--Capture --capture=1 capture -capture" "library visible reason=single-instance" "capture flow"
  "" "library visible reason=single-instance" "capture flow"
  "--autostart" "reopen requested args=2" "library visible|capture flow"
)
for ((i = 0; i < ${#launches[@]}; i += 3)); do
  before=$(wc -l <"$log")
  timeout 10 "$vexo" ${launches[i]} || fail "second launch [${launches[i]}] status $?"
  added() { tail -n +$((before + 1)) "$log" | has -E "$1"; }
  poll 30 added "${launches[i + 1]}" || true
  sleep 0.3
  added=$(tail -n +$((before + 1)) "$log")
  grep -Eq "${launches[i + 1]}" <<<"$added" || fail "second launch [${launches[i]}]: [${launches[i + 1]}] in: $added"
  grep -Eq "${launches[i + 2]}" <<<"$added" && fail "second launch [${launches[i]}]: no [${launches[i + 2]}] in: $added"
done

### the library window: closing hides it, a destroyed one is recreated
"$testctl" invoke library 'plugin:window|close' >/dev/null 2>&1
wait_for_line 'library close requested; hiding resident window' || fail "close request hides"
grep -q '"label":"library".*"visible":false' <<<"$("$testctl" windows)" || fail "library hidden after close"
expect_eq "$(invoke toast open_library)" null "open_library from the toast"
wait_for_line 'library visible reason=recording-error-recovery' || fail "open_library reason"
grep -q 'library missing' "$log" && fail "a hidden library is shown, not recreated"
expect_eq "$(invoke overlay open_library)" "This command is unavailable from this window." "open_library from the overlay"
xid=$(xwininfo -root -tree | awk '/"Vexo": \(/ && / 960x640/ {print $1; exit}')
python3 -c 'import ctypes, sys
x = ctypes.CDLL("libX11.so.6"); x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None)); x.XDestroyWindow(d, ctypes.c_ulong(int(sys.argv[1], 16))); x.XSync(d, 0)' "$xid"
wait_for_line 'destroyed label=library' || fail "library window destroyed"
timeout 10 "$vexo" || fail "second launch after destruction"
wait_for_line 'library missing; recreating reason=single-instance' || fail "library recreated"
wait_for_line 'library visible reason=single-instance' || fail "recreated library shown"
grep -q '"label":"library","url":"[^"]*index.html?window=library".*"visible":true.*"width":960,"height":640' <<<"$("$testctl" windows)" ||
  fail "recreated window: $("$testctl" windows)"

### application, dock and recording-status commands
for label in library overlay pin-1 scroll-capture; do
  expect_eq "$(invoke $label is_portable_build)" false "is_portable_build from $label"
done
expect_eq "$(invoke viewer-1 open_release_page)" "Couldn't open the update page." "release page without an address"
wait_for_line '\[updates\] could not open release page: ' || fail "release page warning"
expect_eq "$(invoke viewer-1 open_project_page)" "This command is unavailable from this window." "project page from a viewer"
expect_eq "$(invoke library open_project_page)" "Couldn't open the project page." "project page without an address"
# The twelve capabilities in their order; the pages' addresses are told apart.
expect_eq "$(invoke library platform_capabilities | python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin)))')" \
  "scrollingCapture recording localOcr systemAudio microphone clickHighlights videoEditing videoSpeedEditing videoEffectsEditing videoAnnotationsEditing videoExportPresets manualUpdates" \
  "platform_capabilities keys"
expect_eq "$(invoke library get_about_pages)" '{"releasePage":false,"projectPage":false}' "about pages without addresses"
expect_eq "$(invoke overlay open_settings '{"action":"openMicrophoneSettings"}')" null "open_settings"
out=$(invoke library open_settings '{}')
[[ $out == "invalid args \`action\` for command \`open_settings\`"* ]] || fail "open_settings without action: $out"
expect_eq "$(invoke overlay get_dock_visibility)" "Dock settings are only available in Settings." "dock from the overlay"
expect_eq "$(invoke library set_dock_visibility '{"visible":false}')" "Dock visibility is only available on macOS." "set dock from library"
expect_eq "$(invoke overlay set_dock_visibility '{"visible":true}')" "Dock settings are only available in Settings." "set dock elsewhere"
out=$(invoke overlay set_dock_visibility '{"visible":"yes"}')
[[ $out == "invalid args \`visible\`"* ]] || fail "set dock argument checked first: $out"
expect_eq "$(invoke overlay get_recording_state)" \
  '{"isStarting":false,"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false,"elapsed":0.0,"elapsedLabel":"00:00"}' \
  "recording state without a recording"
expect_eq "$(invoke library get_recording_save_jobs)" "[]" "no save jobs"
sid=0b6f3c7e-1d2a-4c5b-8e9f-0a1b2c3d4e5f
controls() { invoke "$1" position_recording_controls "{\"sessionId\":\"$sid\",\"width\":$2,\"height\":$3,\"contentScale\":$4,\"preservePosition\":false}"; }
expect_eq "$(controls overlay 200 60 1)" "This command is unavailable from this window." "controls from the overlay"
expect_eq "$(controls control-panel 95.9 60 1)" "Invalid recording control dimensions." "width below 96"
expect_eq "$(controls control-panel 200 60 8.01)" "Invalid recording control dimensions." "scale above 8"
expect_eq "$(controls control-panel 96 96 0.5)" "This recording is no longer active." "bounds pass; no recording"
out=$(invoke control-panel position_recording_controls '{"sessionId":"nope","width":96,"height":40,"contentScale":1,"preservePosition":true}')
[[ $out == "invalid args \`sessionId\`"* ]] || fail "session id read as a UUID: $out"
stop_vexo

# A Wayland session has no scrolling capture.
WAYLAND_DISPLAY=wayland-vexo-test GDK_BACKEND=x11 start_vexo
invoke library platform_capabilities | has '"scrollingCapture":false,"recording":true' || fail "Wayland capabilities: $(invoke library platform_capabilities)"
stop_vexo

finish "shell lifecycle checks passed"
