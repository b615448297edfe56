#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --pulse. Arguments: the vexo program and vexo-testctl. A
# recording meets a fault at each of its crash points (the program killed while a section records,
# killed between the merge and the recovery copy, its sound output suspended midway); after the
# restart the recording is offered back or saved, at least as long as what was recorded before the
# fault, and nothing of it stays behind once it is in the library.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
recovery="$XDG_DATA_HOME/io.quorin.vexo/Recording Recovery"
tmp=${TMPDIR:-/tmp}
options='{"outputFormat":"mp4","usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":true,"highlightsClicks":true}'
state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
overlay_frozen() { [ "$(eval_in overlay '!!document.querySelector(".vexo-overlay__frozen")')" = true ]; }
session_id() { "$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//'; }
elapsed() { state | grep -o '"elapsed":[0-9.]*' | cut -d: -f2; }
videos_are() { [ "$(kind_count video)" = "$1" ]; }
pending() { invoke library list_pending_recordings '{}'; }
pending_count() { pending | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))' 2>/dev/null || echo -1; }
pending_is() { [ "$(pending_count)" = "$1" ]; }

# record_for SECONDS: a recording of a region from the overlay, running for about that long.
record_for() {
  "$vexo" --record >/dev/null 2>&1
  wait_for "the overlay opens" overlay_frozen || return 1
  invoke overlay start_recording_flow "{\"request\":{\"region\":{\"x\":60,\"y\":60,\"width\":320,\"height\":240},\"options\":$options}}" >/dev/null ||
    { fail "start_recording_flow"; return 1; }
  wait_for "the countdown window opens" window_open countdown || return 1
  local sid; sid=$(session_id)
  invoke countdown recording_countdown_ready "{\"sessionId\":\"$sid\"}" >/dev/null || fail "the countdown presents itself"
  invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" >/dev/null || { fail "begin_recording"; return 1; }
  wait_for "the section records" recording || return 1
  sleep "$1"
}

# newest_video_seconds: the length of the library's newest MP4.
newest_video_seconds() {
  local file; file=$(ls -t "$assets"/*.mp4 2>/dev/null | head -1 || true)
  [ -n "$file" ] || { echo 0; return; }
  gst-discoverer-1.0 "$file" 2>/dev/null | awk '/Duration:/ { split($2, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]; exit }'
}

# leftovers: whatever of a recording stays in the recovery store or the temporary folder.
leftovers() {
  { find "$recovery" -type f 2>/dev/null; ls -d "$tmp"/vexo-recording-* "$tmp"/.vexo-media-* 2>/dev/null; } || true
}

# at_least GOT WANT: the recording kept the seconds before the fault, less the quarter-second
# fragment a kill can cut and what was still on its way through the encoder.
at_least() { awk -v got="$1" -v want="$2" 'BEGIN { exit !(got >= want - 0.5) }'; }

# Each fault: kill_mid_section and kill_after_merge end the program; the restart must offer the
# recording back, and the retry puts it into the library.
kill_mid_section() {
  record_for 3
  before=$(elapsed)
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true
}
merged_in_store() { ls "$recovery/.sections"/vexo-recording-merged-*.mp4 >/dev/null 2>&1; }
kill_after_merge() {
  stop_vexo
  VEXO_TEST_HOLD_AFTER_MERGE=60 start_vexo --library
  record_for 2
  invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording before the kill"
  before=$(state | grep -o '"elapsed":[0-9.]*' | cut -d: -f2 || true)
  wait_for "the sections are merged" merged_in_store
  [ -n "$before" ] || before=2
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true
}

start_vexo --library
videos=0
for fault in kill_mid_section kill_after_merge; do
  echo "--- $fault"
  "$fault"
  start_vexo --library
  wait_for -t 60 "$fault: the restart offers the recording back" pending_is 1
  invoke library retry_pending_recordings '{}' >/dev/null || fail "$fault: retry_pending_recordings"
  videos=$((videos + 1))
  videos_are "$videos" || fail "$fault: the recording is in the library: $(kind_count video) videos"
  got=$(newest_video_seconds)
  echo "$fault: ${before}s recorded before the fault, ${got}s offered back"
  at_least "$got" "$before" || fail "$fault: the recording lasts ${got}s, recorded ${before}s before the fault"
  pending_is 0 || fail "$fault: nothing is pending after the retry: $(pending)"
  [ -z "$(leftovers)" ] || fail "$fault: nothing stays behind: $(leftovers)"
done

### The sound output suspended midway: the section ends where it failed and is saved
echo "--- suspended sink"
sink=$(pactl get-default-sink)
record_for 2.5
before=$(elapsed)
pactl suspend-sink "$sink" 1
wait_for -t 60 "the failed recording is saved" videos_are $((videos + 1))
pactl suspend-sink "$sink" 0
wait_for "the session is idle after the failure" idle
got=$(newest_video_seconds)
echo "suspended sink: ${before}s recorded before the fault, ${got}s saved"
at_least "$got" "$before" || fail "the suspended recording lasts ${got}s, recorded ${before}s before the fault"
# The notice names the cause (the sound stopped) and what was kept; there were no earlier sections.
grep -qF 'Audio recording stopped. Check the sound devices and audio service, then start a new recording. What was recorded until then was saved as a partial recording.' \
  "$XDG_DATA_HOME/vexo/logs/errors.log" 2>/dev/null || fail "the notice says the sound stopped and what was saved: $(tail -2 "$XDG_DATA_HOME/vexo/logs/errors.log" 2>/dev/null)"
grep -qF 'Earlier completed sections' "$XDG_DATA_HOME/vexo/logs/errors.log" 2>/dev/null && fail "the notice speaks of earlier sections where there were none"
# Its card opens what was saved: the newest video, not a failure without an item.
newest_id=$(python3 -c 'import json,sys; print(max((i for i in json.load(open(sys.argv[1])) if i["kind"] == "video"), key=lambda i: i["createdAt"])["id"].lower())' "$index")
card=$("$testctl" events | grep '"completion-preview"' | grep -F 'Audio recording stopped.' | tail -1)
has "\"assetId\":\"$newest_id\"" <<<"$card" && has '"phase":"ready"' <<<"$card" ||
  fail "the card of the partial recording opens it ($newest_id): $card"
[ -z "$(leftovers)" ] || fail "nothing of the suspended recording stays behind: $(leftovers)"

### A section an earlier version left in the temporary folder is offered back too
echo "--- earlier version's section"
stop_vexo
gst-launch-1.0 -q videotestsrc num-buffers=45 ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc ! \
  video/x-h264,profile=baseline ! mp4mux ! filesink location="$tmp/vexo-recording-0b7e3c1a-5d2f-4e6a-9b8c-7d1e2f3a4b5c.mp4"
start_vexo --library
wait_for -t 60 "the earlier version's section is offered back" pending_is 1
invoke library retry_pending_recordings '{}' >/dev/null || fail "retry of the earlier version's section"
videos_are $((videos + 2)) || fail "the earlier version's section is in the library: $(kind_count video) videos"
[ -z "$(leftovers)" ] || fail "nothing of the earlier version's section stays behind: $(leftovers)"

[ "$failures" = 0 ] || { echo "--- vexo log"; tail -60 "$log"; exit 1; }
echo "recording crash journey: all checks passed"
