#!/usr/bin/env bash
# Runs inside scripts/test-session as an unprivileged user (the compositor refuses root).
# Arguments: the vexo program and vexo-testctl. A headless sway session (1280 × 720) frozen by
# grim; the recording's frames come through a stand-in ScreenCast portal, which hands over a
# connection to a private PipeWire whose one video node is a solid orange 1280 × 720 picture.
set -euo pipefail
vexo=$1 testctl=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/wayland_journey.sh"
requests=$dir/portal-requests
script=$dir/screencast.json
state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
videos() { kind_count video; }
videos_are() { [ "$(videos)" = "$1" ]; }
session_id() { "$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//'; }
calls() { grep -c "\"method\": \"$1\"" "$requests" 2>/dev/null || true; }
options() {  # options SHOWS_CURSOR
  echo "{\"outputFormat\":\"mp4\",\"usesCountdown\":false,\"capturesSystemAudio\":false,\"capturesMicrophone\":false,\"microphoneDeviceId\":null,\"showsCursor\":$1,\"highlightsClicks\":false}"
}

start_sway_session 1280x720
export VEXO_TEST_PORTAL_TIMEOUT_MS=3000

# A private PipeWire with its session manager, and the screen it shares: one video node.
pipewire >"$dir/pipewire.log" 2>&1 &
pw_pid=$!
at_exit 'kill "$pw_pid" 2>/dev/null'
wait_for "PipeWire listens" test -S "$XDG_RUNTIME_DIR/pipewire-0"
wireplumber >"$dir/wireplumber.log" 2>&1 &
wp_pid=$!
at_exit 'kill "$wp_pid" 2>/dev/null'
gst-launch-1.0 -q videotestsrc is-live=true pattern=solid-color foreground-color=0xffff8000 \
  ! video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1 \
  ! pipewiresink mode=provide stream-properties="p,media.class=Video/Source,node.name=vexo-test-screen,session.suspend-timeout-seconds=0,node.pause-on-idle=false" \
  >"$dir/screen-node.log" 2>&1 &
node_pid=$!
at_exit 'kill "$node_pid" 2>/dev/null'
node_id() {
  pw-dump 2>/dev/null | python3 -c 'import json, sys
print(next(o["id"] for o in json.load(sys.stdin) if o["type"] == "PipeWire:Interface:Node" and o["info"]["props"].get("node.name") == "vexo-test-screen"))'
}
wait_for "the screen's video node appears" node_id
node=$(node_id)
# scene SELECT START STREAMS: what the stand-in portal answers next.
scene() {
  printf '{"create": 0, "select": %s, "start": %s, "streams": %s, "remote": "%s"}\n' "$1" "$2" "$3" "$XDG_RUNTIME_DIR/pipewire-0" >"$script"
}
one_screen="[[$node, {\"position\": [0, 0], \"size\": [1280, 720]}]]"
scene 0 0 "$one_screen"
/usr/bin/python3 "$here/../../support/fake_portal.py" "$dir/portal-code" "$dir/portal.png" "$requests" "$script" >"$dir/portal.log" 2>&1 &
portal_pid=$!
at_exit 'kill "$portal_pid" 2>/dev/null'
portal_ready() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.freedesktop.portal.Desktop | has true; }
wait_for "the stand-in portal owns its name" portal_ready

start_vexo --record

# begin REGION SHOWS_CURSOR: from a fresh overlay through the countdown to begin_recording, whose
# answer (or error) is left in $begun.
begin() {
  wait_for "the overlay opens" overlay_ready
  invoke overlay start_recording_flow "{\"request\":{\"region\":$1,\"options\":$(options "$2")}}" >/dev/null ||
    { fail "start_recording_flow"; return 0; }
  wait_for "the countdown window opens" window_open countdown
  sid=$(session_id)
  invoke countdown recording_countdown_ready "{\"sessionId\":\"$sid\"}" >/dev/null || fail "the countdown presents itself"
  begun=$(invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" 2>&1) || true
}
# refused WHAT TEXT: the begin failed with TEXT, the card says so, the session ended and its
# portal session was closed.
refused() {
  [ "$begun" = "$2" ] || fail "$1: begin_recording answers [$begun], want [$2]"
  idle || fail "$1: idle after the refusal"
  grep -qF "recording: Linux capture worker failed: $2" "$log" || fail "$1: the capture failure is logged"
  window_open control-panel && fail "$1: no control panel"
  [ "$(calls Close)" = "$3" ] || fail "$1: the portal session is closed ($(calls Close) closes, want $3)"
}

### Through the portal into the library, paused and resumed: each section asks the portal again
begin '{"x":100,"y":60,"width":321,"height":241}' true
[ "$begun" = null ] || fail "begin_recording through the portal: $begun"
recording || fail "recording once the portal's stream runs"
window_open control-panel || fail "the control panel opens with the recording"
grep -q '"method": "Get", "interface": "org.freedesktop.portal.ScreenCast", "name": "version"' "$requests" || fail "the version is read while connecting"
grep -q '"method": "CreateSession", "options": \["handle_token", "session_handle_token"\]' "$requests" || fail "CreateSession sends two tokens"
grep -q '"options": {"types": 1, "multiple": false, "cursor_mode": 2, "persist_mode": 0}, "keys": \["handle_token", "types", "multiple", "cursor_mode", "persist_mode"\]' "$requests" ||
  fail "SelectSources asks for one monitor with the cursor embedded, remembering nothing: $(grep SelectSources "$requests")"
grep -q '"method": "Start", "session": "[^"]*", "parent": "", "options": \["handle_token"\]' "$requests" || fail "Start has no parent and only a token"
[ "$(calls OpenPipeWireRemote)" = 1 ] || fail "the PipeWire remote is opened once"
[ "$(calls Close)" = 0 ] || fail "the session stays open while recording"
sleep 1
# A pause ends the section and its portal session; the resume asks the portal again.
invoke control-panel pause_recording '{}' >/dev/null || fail "pause_recording"
[ "$(calls Close)" = 1 ] || fail "the paused section's portal session is closed"
invoke control-panel resume_recording '{}' >/dev/null || fail "resume_recording"
recording || fail "recording again after the resume"
[ "$(calls OpenPipeWireRemote)" = 2 ] || fail "the resumed section opens its own PipeWire remote"
sleep 1
elapsed=$(state | grep -o '"elapsed":[0-9.]*' | cut -d: -f2)
invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording"
wait_for "library.json lists the recording" videos_are 1
wait_for "the session is idle after the save" idle
[ "$(calls Close)" = 2 ] || fail "the portal session is closed after the stop"
grep -q "Linux capture worker failed" "$log" && fail "a stopped recording logs no capture failure"
asset=$(ls "$assets"/*.mp4 2>/dev/null | head -1 || true)
if [ -n "$asset" ]; then
  info=$(gst-discoverer-1.0 -v "$asset" 2>&1)
  grep -q "Width: 320$" <<<"$info" && grep -q "Height: 240$" <<<"$info" || fail "the MP4 is 320 × 240: $(grep -E 'Width|Height' <<<"$info" | head -2)"
  duration=$(awk '/Duration:/ { split($2, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]; exit }' <<<"$info")
  awk -v d="$duration" -v want="$elapsed" 'BEGIN { exit !(d >= want - 0.2 && d <= want + 0.6) }' ||
    fail "the MP4 of two sections lasts the elapsed $elapsed s: ${duration}s"
  ffmpeg -loglevel error -i "$asset" -frames:v 1 -y "$dir/frame.png"
  colour=$(convert "$dir/frame.png" -crop 16x16+150+110 -resize 1x1\! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  read -r r g b <<<"$colour"
  [ "$r" -ge 230 ] && [ "$g" -ge 100 ] && [ "$g" -le 156 ] && [ "$b" -le 30 ] || fail "the frames come from the shared PipeWire screen (orange), got $colour"
else
  fail "an MP4 is in the library"
fi
"$testctl" events | grep '"completion-preview"' | has '"title":"Recording Saved"' || fail "the card says Recording Saved"

# refusal NAME SELECT START STREAMS TEXT SHOWS_CURSOR: a fresh overlay whose begin the portal's
# answers (or the display check) refuse with TEXT.
refusal() {
  scene "$2" "$3" "$4"
  "$vexo" --record >/dev/null 2>&1
  begin '{"x":10,"y":10,"width":100,"height":100}' "$6"
  refused "$1" "$5" $((++closes))
}
closes=2
remotes=$(calls OpenPipeWireRemote)
two_screens="[[$node, {\"position\": [0, 0], \"size\": [1280, 720]}], [$node, {\"position\": [1280, 0], \"size\": [1280, 720]}]]"
other_screen="[[$node, {\"position\": [0, 0], \"size\": [1920, 1080]}]]"
# The user closes the source dialog; the cursor stays hidden.
refusal cancel 1 0 "$one_screen" "ScreenCast source selection was cancelled or denied" false
grep SelectSources "$requests" | tail -1 | has '"cursor_mode": 1' || fail "a hidden cursor is asked for with cursor mode 1"
grep -q "Could not start screen recording." <<<"$("$testctl" events | grep '"event":"error"')" || fail "the refusal reaches the error event"
# Only the portal's own answer counts: another connection's earlier "yes" is not taken.
refusal impostor '"impostor"' 0 "$one_screen" "ScreenCast source selection was cancelled or denied" true
refusal deny 0 2 "$one_screen" "ScreenCast was cancelled or denied" true
# Two streams, then another monitor than the screenshot's: no PipeWire connection is opened.
refusal "two streams" 0 0 "$two_screens" "Select exactly one display for Linux recording." true
refusal "wrong display" 0 0 "$other_screen" "The ScreenCast display does not match the screenshot. Select the same display and try again." true
[ "$(calls OpenPipeWireRemote)" = "$remotes" ] || fail "no PipeWire remote for a refused stream"
# The dialog is never answered: the handshake's deadline ends it.
started=$(date +%s.%N)
refusal timeout '"never"' 0 "$one_screen" "Linux ScreenCast authorization timed out." true
took=$(echo "$(date +%s.%N) - $started" | bc)
awk -v t="$took" 'BEGIN { exit !(t >= 3 && t <= 9) }' || fail "the deadline is the portal's time limit (took $took s)"

### Stopped while the dialog is open: the step gives way at once, and nothing is reported
errors_before=$("$testctl" events | grep -c '"event":"error"' || true)
timeouts_before=$(grep -c "Linux ScreenCast authorization timed out." "$log" || true)
"$vexo" --record >/dev/null 2>&1
( begin '{"x":10,"y":10,"width":100,"height":100}' true; echo "$begun" >"$dir/begun" ) &
begin_pid=$!
dialog_open() { [ "$(calls SelectSources)" = 9 ]; }
wait_for "the source dialog is open" dialog_open
stopped_at=$(date +%s.%N)
invoke library stop_recording '{}' >/dev/null || fail "stop_recording while the dialog is open"
wait "$begin_pid" || true
took=$(echo "$(date +%s.%N) - $stopped_at" | bc)
awk -v t="$took" 'BEGIN { exit !(t < 2) }' || fail "the start gives way to the stop at once, not at the deadline (took $took s)"
[ "$(cat "$dir/begun")" = null ] || fail "the stopped begin answers null: $(cat "$dir/begun")"
idle || fail "idle after the stop"
[ "$(calls Close)" = 9 ] || fail "the session is closed after a stop in the dialog"
[ "$(grep -c "Linux ScreenCast authorization timed out." "$log" || true)" = "$timeouts_before" ] || fail "the stopped step did not wait for its deadline"
[ "$("$testctl" events | grep -c '"event":"error"' || true)" = "$errors_before" ] || fail "a stop in the dialog reports no error"
[ "$(videos)" = 1 ] || fail "the refusals saved nothing"

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- portal"; tail -20 "$requests"; echo "--- log"; grep -v " info " "$log" | tail -30; grep "recording" "$log" | tail -20; } >&2
[ "$failures" -eq 0 ] && echo "wayland recording journey ok"
exit "$failures"
