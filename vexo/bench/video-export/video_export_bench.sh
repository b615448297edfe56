#!/usr/bin/env bash
# See CMakeLists.txt. Arguments: VEXO TESTCTL [ROUNDS]. The program stays running (warm) and is
# driven through the test entry as the item's viewer window; its CPU time is read from /proc for the
# span of each export. Prints the median of each figure over the rounds and the ratios ours / ffmpeg.
set -euo pipefail
vexo=$1 testctl=$2 rounds=${3:-3}
dir=$VEXO_TEST_SESSION_DIR
library=$XDG_DATA_HOME/vexo
ticks=$(getconf CLK_TCK)
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cpu_of() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }  # user + system seconds
duration_of() { gst-discoverer-1.0 "$1" | awk '/Duration:/ { split($2, p, ":"); print p[1] * 3600 + p[2] * 60 + p[3]; exit }'; }

# A moving 1080p30 picture with sound, as a screen recording would be: H.264 with a key frame every
# second, AAC 48 kHz.
src=$dir/clip.mp4
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
  -c:v libx264 -preset veryfast -b:v 8000k -g 30 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest "$src"
cuts='[{"start":2,"end":11.5},{"start":17,"end":27}]'  # 19.5 s kept

VEXO_LOG=warn "$vexo" >"$dir/vexo.log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 200); do "$testctl" windows 2>/dev/null | grep -q '"label":"library"' && break; sleep 0.1; done
id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ids"][0])' \
  "$("$testctl" invoke library import_media "{\"paths\":[\"$src\"]}")")

ours() {
  local request start cpu answer
  request=$(python3 -c 'import uuid; print(uuid.uuid4())')
  cpu=$(cpu_of "$pid")
  start=$(date +%s%N)
  answer=$("$testctl" invoke "viewer-$id" export_video_copy \
    "{\"id\":\"$id\",\"segments\":$cuts,\"effects\":[],\"annotations\":[],\"preset\":\"original\",\"requestId\":\"$request\"}")
  echo "$(( ($(date +%s%N) - start) / 1000000 )) $(awk -v a="$(cpu_of "$pid")" -v b="$cpu" 'BEGIN { print a - b }')" >>"$dir/ours"
  made=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]))' "$answer")
  file=$(python3 -c '
import json, sys
print(next(a["filename"] for a in json.load(open(sys.argv[1])) if a["id"].lower() == sys.argv[2]))' "$library/library.json" "$made")
  echo "ours: $(duration_of "$library/Assets/$file") s" >&2
}

# The same two ranges, each sought to on input as our decoders do, joined and re-encoded with the
# encoder settings of our export.
peer() {
  rm -f "$dir/peer.mp4"
  python3 - "$dir/peer" "$src" "$dir/peer.mp4" <<'PY'
import resource, subprocess, sys, time
log, src, out = sys.argv[1:4]
cmd = ["ffmpeg", "-v", "error", "-y",
       "-ss", "2", "-t", "9.5", "-i", src, "-ss", "17", "-t", "10", "-i", src,
       "-filter_complex", "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]", "-map", "[v]", "-map", "[a]",
       "-c:v", "libx264", "-preset", "fast", "-tune", "zerolatency", "-b:v", "12000k", "-g", "120",
       "-c:a", "aac", "-b:a", "192k", out]
start = time.monotonic()
subprocess.run(cmd, check=True)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(log, "a") as f:
    f.write(f"{round(wall * 1000)} {usage.ru_utime + usage.ru_stime}\n")
PY
  echo "ffmpeg: $(duration_of "$dir/peer.mp4") s" >&2
}

for round in $(seq "$rounds"); do
  if [ $((round % 2)) = 1 ]; then ours; peer; else peer; ours; fi
done

ours_wall=$(awk '{ print $1 }' "$dir/ours" | median) ours_cpu=$(awk '{ print $2 }' "$dir/ours" | median)
peer_wall=$(awk '{ print $1 }' "$dir/peer" | median) peer_cpu=$(awk '{ print $2 }' "$dir/peer" | median)
echo "rounds: $rounds (median); 1920x1080 30 s source, cuts 2-11.5 s and 17-27 s (19.5 s kept)"
echo "export_video_copy (to library item): wall ${ours_wall} ms, CPU ${ours_cpu} s"
echo "ffmpeg cut + re-encode:              wall ${peer_wall} ms, CPU ${peer_cpu} s"
awk -v a="$ours_wall" -v b="$peer_wall" -v c="$ours_cpu" -v d="$peer_cpu" \
  'BEGIN { printf "ratio ours/ffmpeg: wall %.2f, CPU %.2f\n", a / b, c / d }'
