#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --pulse. Arguments: the vexo program and vexo-testctl. A
# recording over a barcode clock, paused and resumed three times: read frame by frame, the saved
# video may lose no more than 50 ms at a joint beyond the pause itself (the jump of the clock across
# the joint less the time from the pause's request to the resume's and less the video's own step).
set -euo pipefail
vexo=$1 testctl=$2
here=$(dirname "$0")
. "$here/../journey.sh"
state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
paused() { state | has '"isPaused":true,"isTransitioning":false'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
videos_are() { [ "$(kind_count video)" = "$1" ]; }
session_id() { "$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//'; }
now_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }
cell=12

/usr/bin/python3 "$here/barcode_clock.py" 800 500 $cell >"$dir/clock.out" 2>&1 &
clock=$!
at_exit "kill $clock 2>/dev/null"
wait_for "the barcode clock shows" grep -q ready "$dir/clock.out"

start_vexo --record
wait_for "the overlay opens" true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'
options='{"outputFormat":"mp4","usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":false,"highlightsClicks":false}'
invoke overlay start_recording_flow "{\"request\":{\"region\":{\"x\":800,\"y\":500,\"width\":288,\"height\":48},\"options\":$options}}" >/dev/null ||
  fail "start_recording_flow"
wait_for "the countdown window opens" window_open countdown
sid=$(session_id)
invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" >/dev/null || fail "begin_recording"
wait_for "the section records" recording
joints=()
for round in 1 2 3; do
  sleep 1
  paused_at=$(now_ms)
  invoke control-panel pause_recording '{}' >/dev/null || fail "pause_recording $round"
  wait_for "paused ($round)" paused
  # Long enough for the next section to be made ready, as a user's pause is.
  sleep 1
  resumed_at=$(now_ms)
  invoke control-panel resume_recording '{}' >/dev/null || fail "resume_recording $round"
  wait_for "recording again ($round)" recording
  joints+=("$paused_at:$resumed_at")
done
sleep 1
invoke control-panel stop_recording '{}' >/dev/null || fail "stop_recording"
wait_for "the recording is in the library" videos_are 1
wait_for "the session is idle after the save" idle
asset=$(ls "$assets"/*.mp4 | head -1)

/usr/bin/python3 "$here/barcode_frames.py" "$asset" $cell >"$dir/frames.txt" || fail "the video's frames are read"
python3 - "$dir/frames.txt" "${joints[@]}" <<'PY' || fail "time lost across the joints (see above)"
import statistics, sys
frames = [line.split() for line in open(sys.argv[1])]
read = [(float(pts), int(value)) for pts, value in frames if value != "-"]
print(f"{len(frames)} frames, {len(read)} clock readings")
assert len(read) > 0.8 * len(frames), "the clock is read in most frames"
joints = [tuple(int(v) for v in j.split(":")) for j in sys.argv[2:]]
# A joint is where the clock jumps by more than half a second from one frame to the next.
jumps = [(a, b) for a, b in zip(read, read[1:]) if b[1] - a[1] > 500]
assert len(jumps) == len(joints), f"{len(jumps)} joints in the video, {len(joints)} pauses"
lost = []
for (paused_at, resumed_at), ((pts_a, clock_a), (pts_b, clock_b)) in zip(joints, jumps):
    pause = resumed_at - paused_at
    lost.append(clock_b - clock_a - pause - (pts_b - pts_a))
    print(f"joint at {pts_b:.0f} ms: the clock jumps {clock_b - clock_a} ms over a pause of {pause} ms and a step of "
          f"{pts_b - pts_a:.0f} ms: {lost[-1]:.0f} ms lost")
for a, b in zip(read, read[1:]):
    assert b[1] - a[1] < 200 or (a, b) in jumps, f"a gap of {b[1] - a[1]} ms inside a section at {b[0]:.0f} ms"
median = statistics.median(lost)
print(f"median loss {median:.0f} ms")
assert median <= 50, f"median loss {median:.0f} ms"
PY
/usr/bin/python3 "$here/recorded_frames.py" "$asset" $cell || fail "every picture of the joined recording shows the clock in both decoders"
finish "recording resume journey passed"
