#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --pulse. Arguments: the vexo program, vexo-testctl and the
# compositor ("none" or "xcompmgr"). Recordings over a barcode clock as a user makes them, a silent
# MP4 with a pause, an MP4 with sound and a GIF: every picture of each, decoded by GStreamer and by
# ffmpeg, shows the clock, the same in both, and an MP4 has one sample description per track.
set -euo pipefail
vexo=$1 testctl=$2 compositor=$3
here=$(dirname "$0")
. "$here/../journey.sh"
state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
paused() { state | has '"isPaused":true,"isTransitioning":false'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
videos_are() { [ "$(kind_count video)" = "$1" ]; }
gifs_are() { [ "$(kind_count gif)" = "$1" ]; }
session_id() { "$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//'; }
cell=12

if [ "$compositor" = xcompmgr ]; then
  xcompmgr >/dev/null 2>&1 &
  at_exit "kill $! 2>/dev/null"
fi
/usr/bin/python3 "$here/barcode_clock.py" 800 500 $cell >"$dir/clock.out" 2>&1 &
clock=$!
at_exit "kill $clock 2>/dev/null"
wait_for "the barcode clock shows" grep -q ready "$dir/clock.out"

# record FORMAT SOUND SECONDS PAUSES: one recording of the clock from the overlay's Record mode.
record() {
  local options="{\"outputFormat\":\"$1\",\"usesCountdown\":false,\"capturesSystemAudio\":$2,\"capturesMicrophone\":false,\"microphoneDeviceId\":null,\"showsCursor\":false,\"highlightsClicks\":false}"
  wait_for "the overlay opens" true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'
  invoke overlay start_recording_flow "{\"request\":{\"region\":{\"x\":800,\"y\":500,\"width\":288,\"height\":48},\"options\":$options}}" >/dev/null ||
    fail "start_recording_flow ($1)"
  wait_for "the countdown window opens ($1)" window_open countdown
  invoke countdown begin_recording "{\"sessionId\":\"$(session_id)\"}" >/dev/null || fail "begin_recording ($1)"
  wait_for "the section records ($1)" recording
  for ((i = 0; i < $4; i++)); do
    sleep 1
    invoke control-panel pause_recording '{}' >/dev/null || fail "pause_recording ($1)"
    wait_for "paused ($1)" paused
    sleep 0.5
    invoke control-panel resume_recording '{}' >/dev/null || fail "resume_recording ($1)"
    wait_for "recording again ($1)" recording
  done
  sleep "$3"
  invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording ($1)"
}

# check FILE WHAT: every picture of the recording FILE.
check() {
  echo "--- $2: $1"
  /usr/bin/python3 "$here/recorded_frames.py" "$1" $cell || fail "every picture of the $2 shows the clock in both decoders"
}

start_vexo --record
record mp4 false 1.5 1
wait_for "the silent recording is in the library" videos_are 1
wait_for "idle after the silent recording" idle
check "$(ls -t "$assets"/*.mp4 | head -1)" "silent MP4 with a pause"

"$vexo" --record >/dev/null 2>&1
record mp4 true 2.5 0
wait_for "the recording with sound is in the library" videos_are 2
wait_for "idle after the recording with sound" idle
check "$(ls -t "$assets"/*.mp4 | head -1)" "MP4 with sound"

# Past the second key frame (at 2 s), where a decoder that lost its way would find it again.
"$vexo" --record >/dev/null 2>&1
record gif false 3 0
wait_for "the GIF recording is in the library" gifs_are 1
wait_for "idle after the GIF recording" idle
check "$(ls -t "$assets"/*.gif | head -1)" "GIF recording"

finish "recording frames journey ($compositor) passed"
