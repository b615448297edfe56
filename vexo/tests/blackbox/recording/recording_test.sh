#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --pulse. Arguments: the vexo program and vexo-testctl. A
# user's recording from the overlay's Record mode: start, countdown, begin, pause, resume and stop
# by command, tray and flag; each stop must leave one verified MP4 in the library with its card.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
page() { eval_in overlay "$1"; }
overlay_ready() { [ "$(page '!!document.querySelector(".vexo-overlay__frozen")')" = true ]; }
state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
paused() { state | has '"isPaused":true'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
videos() { kind_count video; }
videos_are() { [ "$(videos)" = "$1" ]; }
session_id() { "$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//'; }
options='{"outputFormat":"mp4","usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":true,"highlightsClicks":true}'

start_vexo --record

# start_overlay_recording REGION: Record mode from a fresh overlay up to a running section.
start_overlay_recording() {
  wait_for "the overlay opens" overlay_ready || return 1
  invoke overlay start_recording_flow "{\"request\":{\"region\":$1,\"options\":$options}}" >/dev/null ||
    { fail "start_recording_flow"; return 1; }
  wait_for "the countdown window opens" window_open countdown || return 1
  overlay_open && fail "the overlay closes for the countdown"
  state | has '"isStarting":true' || fail "the session is starting during the countdown"
  sid=$(session_id)
  [ -n "$sid" ] || { fail "the countdown's URL names the session"; return 1; }
  expect "Only the countdown can present itself." overlay recording_countdown_ready "{\"sessionId\":\"$sid\"}"
  invoke countdown recording_countdown_ready "{\"sessionId\":\"$sid\"}" >/dev/null || fail "the countdown presents itself"
  invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" >/dev/null || { fail "begin_recording"; return 1; }
  recording || fail "begin_recording answers once the section records"
  window_open countdown && fail "the countdown closes when the recording begins"
  window_open control-panel || fail "the control panel opens with the recording"
  window_open recording-region || fail "the region frame opens with the recording"
  # A second begin of the same countdown changes nothing.
  [ "$(invoke countdown begin_recording "{\"sessionId\":\"$sid\"}")" = null ] || fail "a second begin answers null"
}

# check_mp4 FILE SECONDS WIDTH HEIGHT: one H.264 video of that size and length (within a frame
# and the pause's hand-over), with AAC sound from the system audio.
check_mp4() {
  local info; info=$(gst-discoverer-1.0 -v "$1" 2>&1)
  grep -q "Width: $3$" <<<"$info" && grep -q "Height: $4$" <<<"$info" || fail "$1 is $3 × $4: $(grep -E 'Width|Height' <<<"$info" | tr -s ' ' | head -2)"
  grep -qi "H.264" <<<"$info" || fail "$1 holds H.264 video"
  grep -qi "audio/mpeg.*mpegversion=(int)4" <<<"$info" || fail "$1 holds AAC sound"
  local duration; duration=$(awk '/Duration:/ { split($2, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]; exit }' <<<"$info")
  awk -v d="$duration" -v want="$2" 'BEGIN { exit !(d >= want - 0.2 && d <= want + 0.6) }' ||
    fail "$1 lasts ${duration}s, want about $2 s"
}

### Overlay → countdown → begin → pause → resume → stop by command
start_overlay_recording '{"x":100,"y":100,"width":321,"height":241}'
# The refusals of the control commands.
expect "This command is unavailable from this window." \
  overlay position_recording_controls '{"sessionId":"00000000-0000-4000-8000-000000000000","width":300,"height":48,"contentScale":1,"preservePosition":false}'
expect "Invalid recording control dimensions." \
  control-panel position_recording_controls "{\"sessionId\":\"$sid\",\"width\":95,\"height\":48,\"contentScale\":1,\"preservePosition\":false}"
expect "This recording is no longer active." \
  control-panel position_recording_controls '{"sessionId":"00000000-0000-4000-8000-000000000000","width":300,"height":48,"contentScale":1,"preservePosition":false}'
placed=$(invoke control-panel position_recording_controls "{\"sessionId\":\"$sid\",\"width\":300,\"height\":48,\"contentScale\":1,\"preservePosition\":false}" 2>&1 || true)
[[ $placed =~ ^\{\"maxWidth\":1904(\.0)?\}$ ]] || fail "the panel may use the monitor's width less its insets: $placed"
# A screenshot asked for while recording is refused, and says so.
"$vexo" --capture >/dev/null 2>&1
refusal_said() { "$testctl" events | grep -E '"(toast|notice)"' | has 'A recording session is active.'; }
wait_for "a capture during the recording says why it does not start" refusal_said
recording || fail "the refused capture leaves the recording running"
sleep 2
invoke control-panel pause_recording '{}' >/dev/null || fail "pause_recording"
paused || fail "paused after pause_recording"
[ "$(invoke control-panel pause_recording '{}')" = null ] || fail "a pause while paused answers null"
before=$(state | grep -o '"elapsed":[0-9.]*' | cut -d: -f2)
sleep 1.5
after=$(state | grep -o '"elapsed":[0-9.]*' | cut -d: -f2)
[ "$before" = "$after" ] || fail "elapsed stands still while paused ($before, $after)"
invoke control-panel resume_recording '{}' >/dev/null || fail "resume_recording"
recording || fail "recording again after resume"
sleep 2
elapsed=$(state | grep -o '"elapsed":[0-9.]*' | cut -d: -f2)
invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording"
for w in control-panel recording-region; do window_open "$w" && fail "$w closes at the stop"; done
wait_for "library.json lists the recording" videos_are 1
wait_for "the session is idle after the save" idle
asset=$(ls "$assets"/*.mp4 2>/dev/null | head -1 || true)
[ -n "$asset" ] && check_mp4 "$asset" "$elapsed" 320 240
"$testctl" events | grep '"completion-preview"' | has '"title":"Recording Saved"' || fail "the card says Recording Saved"
"$testctl" events | grep '"completion-preview"' | has '"detail":"MP4 · 00:0[3-5] · 320 × 240"' ||
  fail "the card's detail: $("$testctl" events | grep '"completion-preview"' | tail -1)"
ls "${TMPDIR:-/tmp}"/vexo-recording-* 2>/dev/null && fail "no section or merged file stays behind"
[ -z "$(ls "$XDG_DATA_HOME/io.quorin.vexo/Recording Recovery" 2>/dev/null)" ] || fail "the recovery copy is gone after the import"

### The library converts the recording to a GIF beside it
video_id=$(python3 -c 'import json,sys; print(next(i["id"] for i in json.load(open(sys.argv[1])) if i["kind"] == "video"))' "$index")
expect "GIF conversion requires its library or preview." overlay convert_to_gif "{\"id\":\"$video_id\"}"
expect "The capture could not be found." library convert_to_gif '{"id":"00000000-0000-4000-8000-000000000000"}'
[ "$(invoke library cancel_gif_conversion "{\"id\":\"$video_id\"}")" = false ] || fail "nothing to cancel before the conversion"
[ "$(invoke library get_gif_conversion_states '{}')" = '[]' ] || fail "no conversion is listed before one starts"
upper=$(tr a-f A-F <<<"$video_id")
invoke library convert_to_gif "{\"id\":\"$upper\"}" >/dev/null || fail "convert_to_gif from the library"
expect "Already converting." library convert_to_gif "{\"id\":\"$video_id\"}"
gifs_are() { [ "$(kind_count gif)" = "$1" ]; }
wait_for "the converted GIF is in the library" gifs_are 1
conversion_done() { "$testctl" events | grep '"gif-conversion-state"' | has '"isConverting":false,"phase":"complete"'; }
wait_for "the conversion publishes its completion" conversion_done
"$testctl" events | grep '"gif-conversion-state"' | has "\"id\":\"$upper\",\"isConverting\":true,\"phase\":\"encoding\"" ||
  fail "the conversion's states keep the id as it was sent and pass through encoding"
[ "$(invoke library get_gif_conversion_states '{}')" = '[]' ] || fail "a finished conversion is not listed"
gif=$(ls "$assets"/*.gif 2>/dev/null | head -1 || true)
[ -n "$gif" ] && [ "$(identify -format '%w×%h ' "$gif" | awk '{print $1}')" = "320×240" ] || fail "the GIF keeps a small recording's size"
expect "Only recordings with a known duration can be converted to GIF." \
  library convert_to_gif "{\"id\":\"$(python3 -c 'import json,sys; print(next(i["id"] for i in json.load(open(sys.argv[1])) if i["kind"] == "gif"))' "$index")\"}"
# A cancel right after the start leaves no GIF and no temporary file.
invoke library convert_to_gif "{\"id\":\"$video_id\"}" >/dev/null || fail "a second conversion after the first finished"
[ "$(invoke library cancel_gif_conversion "{\"id\":\"$video_id\"}")" = true ] || fail "the cancel is registered"
cancelled() { "$testctl" events | grep '"gif-conversion-state"' | has '"isConverting":false,"phase":"cancelled"'; }
# A second cancel is true too while the conversion still runs; it may have ended in between.
again=$(invoke library cancel_gif_conversion "{\"id\":\"$video_id\"}")
[ "$again" = true ] || { [ "$again" = false ] && cancelled; } || fail "a second cancel answers true while the conversion runs: $again"
wait_for "the cancelled conversion ends" cancelled
gifs_are 1 || fail "a cancelled conversion adds nothing"
ls "${TMPDIR:-/tmp}"/.vexo-gif-* "${TMPDIR:-/tmp}"/vexo-linux-gif-* 2>/dev/null && fail "a cancelled conversion leaves no file"

### Stop by the launch flag, from a screenshot overlay that a Record trigger switches to Record
mode_is() { [ "$(page 'document.querySelector("[data-mode]")?.dataset.mode ?? null')" = "\"$1\"" ]; }
"$vexo" --capture >/dev/null 2>&1
wait_for "the screenshot overlay opens" overlay_ready
mode_is screenshot || fail "the overlay opens in Screenshot mode"
"$vexo" --record >/dev/null 2>&1
wait_for "the open overlay switches to Record" mode_is record
start_overlay_recording '{"x":0,"y":0,"width":200,"height":100}'
sleep 1.5
"$vexo" --stop-recording >/dev/null 2>&1
wait_for "the flag's stop saves a second recording" videos_are 2
wait_for "idle after the flag's stop" idle

### A GIF recording: no sound, 12 fps, at most 720 px, saved as a GIF item
options=${options/\"outputFormat\":\"mp4\"/\"outputFormat\":\"gif\"}
"$vexo" --record >/dev/null 2>&1
start_overlay_recording '{"x":0,"y":0,"width":1000,"height":500}'
sleep 1.5
invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording of the GIF"
wait_for "the GIF recording is in the library" gifs_are 2
wait_for "idle after the GIF's save" idle
gif=$(ls -t "$assets"/*.gif 2>/dev/null | head -1 || true)
[ -n "$gif" ] && [ "$(identify -format '%w×%h ' "$gif" | awk '{print $1}')" = "720×360" ] || fail "the GIF is 720 × 360"
[ -n "$gif" ] && identify -format '%T ' "$gif" | has '^8 9 8 8 9 8' || fail "the GIF's delays run 8, 9, 8"
"$testctl" events | grep '"completion-preview"' | has '"title":"GIF Created"' || fail "the card says GIF Created"
options=${options/\"outputFormat\":\"gif\"/\"outputFormat\":\"mp4\"}

### The countdown's cancel ends the session without a recording
"$vexo" --record >/dev/null 2>&1
wait_for "the overlay opens again" overlay_ready
invoke overlay start_recording_flow "{\"request\":{\"region\":{\"x\":10,\"y\":10,\"width\":64,\"height\":64},\"options\":$options}}" >/dev/null ||
  fail "start_recording_flow for the cancel"
wait_for "the countdown opens for the cancel" window_open countdown
sid=$(session_id)
invoke countdown cancel_recording_flow "{\"sessionId\":\"$sid\"}" >/dev/null
wait_for "the countdown closes on cancel" window_gone countdown
idle || fail "idle after the cancel"
[ "$(invoke countdown begin_recording "{\"sessionId\":\"$sid\"}")" = null ] || fail "a begin after the cancel answers null"
expect "No recording configuration." library begin_recording '{}'
expect "No active capture session." \
  library start_recording_flow "{\"request\":{\"region\":{\"x\":0,\"y\":0,\"width\":64,\"height\":64},\"options\":$options}}"
[ "$(videos)" = 2 ] || fail "the cancel saved nothing"

# Read before the restarts below, which begin a new log.
grep -qF "create countdown window: screen_frame=(0,0) region=(100,100) → window at (100,100 321x241)" "$log" &&
  grep -qF "begin_recording: called" "$log" || fail "the countdown and the begin are logged"

### Killed between the recovery copy and the import: the next start's retry imports it once
recovery="$XDG_DATA_HOME/io.quorin.vexo/Recording Recovery"
stop_vexo
VEXO_TEST_HOLD_AFTER_STAGING=60 start_vexo --record
start_overlay_recording '{"x":40,"y":40,"width":160,"height":120}'
sleep 1.5
invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording before the kill"
staged() { ls "$recovery" 2>/dev/null | has '\.json$'; }
wait_for "the recording is staged with its manifest" staged
kill -9 "$pid"; wait "$pid" 2>/dev/null || true
[ "$(videos)" = 2 ] || fail "the killed save imported nothing yet"
start_vexo --library
wait_for "the library window answers after the restart" invoke library get_recording_state '{}'
invoke library retry_pending_recordings '{}' >/dev/null || fail "retry_pending_recordings"
videos_are 3 || fail "the staged recording is imported: $(videos) videos"
invoke library retry_pending_recordings '{}' >/dev/null || fail "a second retry"
videos_are 3 || fail "a second retry imports nothing more"
[ -z "$(ls "$recovery" 2>/dev/null)" ] || fail "the recovery folder is empty after the import: $(ls "$recovery")"

[ "$failures" = 0 ] || { echo "--- vexo log"; tail -60 "$log"; exit 1; }
echo "recording journey: all checks passed"
