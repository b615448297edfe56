#!/usr/bin/env bash
# See CMakeLists.txt. Arguments: VEXO TESTCTL [TRIPS] [SECONDS] [PICTURES]. The private memory (USS:
# Private_Clean + Private_Dirty of /proc/PID/smaps_rollup, what each process's end gives back) of
# the program and of each of its web processes, with a library of PICTURES (4) pictures and 2 videos: idle with
# every window hidden, with the library open, over TRIPS (100) round trips Settings -> Library, and
# idle again once the hidden library has let its page go after SECONDS (20) hidden, through
# VEXO_TEST_LIBRARY_IDLE_MS (only a VEXO_TEST_HOOKS build obeys it; any other waits its minutes).
# It also prints how long a library takes to come on screen drawn: at a cold start of the program,
# and when asked for after its page was let go; how long each view of the round trips takes to be
# drawn; and the processor time of the library's web process left alone after the trips. eog
# showing one of the pictures is the peer.
set -euo pipefail
vexo=$1 testctl=$2 trips=${3:-100} idle=${4:-20} pictures=${5:-4}
items=$((pictures + 2))
dir=$VEXO_TEST_SESSION_DIR
log=$dir/vexo.log
work=$dir/resident-bench
mkdir -p "$work"
until_true() { local end=$((SECONDS + $1)); shift; until "$@" >/dev/null 2>&1; do [ $SECONDS -lt $end ] || { echo "timed out: $*" >&2; exit 1; }; sleep 0.05; done; }
lines() { grep -c -- "$1" "$log" || true; }
more_lines() { [ "$(lines "$1")" -ge "$2" ]; }
page() { "$testctl" eval library "$1" 2>/dev/null || true; }
true_in_library() { [ "$(page "$1")" = true ]; }
library_shown() { "$testctl" windows | grep '"label":"library"' | grep -q '"visible":true'; }
library_hidden() { ! library_shown; }
# Milliseconds between the last lines matching two patterns of the log (their own timestamps).
log_ms() {
  python3 - "$log" "$1" "$2" <<'PY'
import re, sys, datetime
path, first, second = sys.argv[1:]
def last(pattern):
    stamp = None
    for line in open(path, errors="replace"):
        if re.search(pattern, line): stamp = line.split()[0]
    return datetime.datetime.fromisoformat(stamp.rstrip("Z"))
print(round((last(second) - last(first)).total_seconds() * 1000))
PY
}

uss() { awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print int(n / 1024) }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# The written part of it: what the process made or changed. The rest of USS is code and data read
# from files (the libraries') that no other process maps at that moment, so it moves between
# processes as they come and go: the waiting overlay's web process gains some 30 MB of the
# engine's code the moment the library's web process ends, and a machine running other programs
# of the same libraries counts less of it. The written part does not move so.
written() { awk '/^Private_Dirty:/ { n += $2 } END { print int(n / 1024) }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# The library's web process at start: the program's first (its window is made before any other).
library_process() { pgrep -P "$pid" -x WebKitWebProces | sort -n | head -1; }
# measure TITLE: the program and each child process by name, in MB, with the sum.
measure() {
  local total=0 total_written=0 p m w
  echo "== $1"
  for p in $pid $(pgrep -P "$pid" | sort -n); do
    m=$(uss "$p") w=$(written "$p")
    printf '  %-16s pid %-7s %5d MB (written %4d MB)%s\n' "$(cat /proc/$p/comm 2>/dev/null)" "$p" "$m" "$w" \
      "$([ "$p" = "${library_web:-}" ] && echo '  (library)')"
    total=$((total + m)) total_written=$((total_written + w))
  done
  printf '  %-28s %5d MB (written %4d MB)\n' "all" "$total" "$total_written"
  last_total=$total last_written=$total_written
}
# A quiet moment, so that a page's start-up garbage is collected before the reading.
settle() { sleep 5; }

# The pictures (each its own content: the library keeps one of equal files) and 2 short videos,
# made with the media stack the program uses.
for ((i = 1; i <= pictures; i++)); do
  gst-launch-1.0 -q videotestsrc pattern=$((i % 25)) num-buffers=1 ! video/x-raw,width=$((1276 + i)),height=800 ! pngenc ! \
    filesink location="$work/picture-$i.png"
done
for i in 1 2; do
  gst-launch-1.0 -q videotestsrc pattern=$((i + 10)) num-buffers=150 ! video/x-raw,width=1280,height=720,framerate=30/1 ! \
    x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! filesink location="$work/clip-$i.mp4"
done

xsetroot -solid '#d8a878'
# A cold start: the program started with its library window shown.
VEXO_LOG=debug "$vexo" >"$log" 2>&1 &
pid=$!
until_true 60 more_lines 'page painted, window shown whole label=library' 1
cold=$(log_ms '\[app\] setup beginning' 'page painted, window shown whole label=library')
"$testctl" invoke library quit_app >/dev/null 2>&1 || true
wait "$pid" 2>/dev/null || true

VEXO_TEST_LIBRARY_IDLE_MS=$((idle * 1000)) VEXO_LOG=debug "$vexo" --autostart >"$log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true; [ -n "${eog:-}" ] && kill "$eog" 2>/dev/null || true' EXIT
until_true 60 "$testctl" windows
until_true 60 more_lines '\[overlay\] waiting overlay listens' 1
library_web=$(library_process)
before_import=$(uss "$pid") before_import_written=$(written "$pid")
# Ten at a time, so that no call outlasts the bus's time limit.
files=("$work"/picture-*.png "$work"/clip-*.mp4)
for ((i = 0; i < ${#files[@]}; i += 10)); do
  paths=$(printf '"%s",' "${files[@]:i:10}")
  "$testctl" invoke library import_media "{\"paths\":[${paths%,}]}" >/dev/null
done
settle
after_import=$(uss "$pid") after_import_written=$(written "$pid")
measure "$items items imported, every window hidden (the library's page loaded), the overlay waiting"
until_true $((idle + 600)) more_lines '\[window\] library page released' 1
settle
library_web=
measure "every window hidden, the library's page let go after ${idle} s hidden, the overlay waiting"

before_show=$(pgrep -P "$pid" -x WebKitWebProces | sort -n | tr '\n' ' ')
"$vexo" >/dev/null 2>&1
until_true 60 library_shown
# Every card there and shown (a section left keeps its cards, hidden), and the picture of each
# card on screen loaded (those further down get theirs as they come near).
cards_drawn="document.querySelectorAll('.library-card').length === $items && document.querySelector('.library-card').getClientRects().length > 0 && [...document.querySelectorAll('.library-card')].filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }).every((c) => { const i = c.querySelector('img.library-card__media'); return !!i && i.complete && i.naturalWidth > 0; })"
until_true 60 true_in_library "$cards_drawn"
again=$(log_ms '\[single-instance\] reopen requested' 'page painted, window shown whole label=library')
for p in $(pgrep -P "$pid" -x WebKitWebProces); do [[ " $before_show " == *" $p "* ]] || library_web=$p; done
settle
measure "the library open"

# One round trip: Settings, then back to the library with its cards drawn, each view timed in
# the page from the click to the frame after it is whole, and left on screen a moment as a hand
# would before the next click.
settings_shown='!!document.querySelector(".library-header--settings")'
settings_index=$(page '[...document.querySelectorAll(".library-nav__entry")].findIndex((b) => b.closest(".library-nav__settings"))')
# view INDEX CONDITION: prints the milliseconds from the click on the INDEXth entry to CONDITION drawn.
view() {
  local took
  took=$(page "new Promise((done, fail) => {
    const start = performance.now();
    const step = () => ($2) ? requestAnimationFrame(() => done(Math.round(performance.now() - start)))
      : performance.now() - start > 30000 ? fail(new Error('the view did not come')) : requestAnimationFrame(step);
    document.querySelectorAll('.library-nav__entry')[$1].click();
    step();
  })")
  [[ $took =~ ^[0-9]+$ ]] || { echo "the view $1 did not come: $took" >&2; exit 1; }
  echo "$took"
}
start_trips=$(uss "$library_web")
# Read along the way too: a leak climbs with the trips, where the engine's warm-up (code compiled
# for the paths that grew hot, caches filled once) rises early and then stays flat.
along=""
times=$work/trip-times
: >"$times"
for ((t = 1; t <= trips; t++)); do
  to_settings=$(view "$settings_index" "$settings_shown")
  sleep 0.25
  to_library=$(view 0 "$cards_drawn")
  sleep 0.25
  echo "$to_settings $to_library" >>"$times"
  if ((t == 1 || t == 10 || t % 25 == 0)) && ((t < trips)); then
    now=$(uss "$library_web")
    along+=" $t: $now MB,"
    if ((t == 1)); then after_first=$now; fi
  fi
done
# Median and slowest of each half of the trips, and the first trip on its own (nothing compiled yet).
trip_times() {
  python3 - "$times" <<'PY'
import statistics, sys
rows = [tuple(map(int, line.split())) for line in open(sys.argv[1])]
for name, i in (("Settings", 0), ("Library", 1)):
    ms = [r[i] for r in rows]
    print(f"{name} drawn {statistics.median(ms):.0f} ms median, {max(ms)} ms slowest, {ms[0]} ms the first time", end="; " if i == 0 else "\n")
PY
}
settle
end_trips=$(uss "$library_web")
# What the library's web process spends while the user only looks at it: its processor time over
# 10 s with nothing happening (an engine that keeps giving back memory pays for it here).
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print int(($12 + $13) * 1000 / hz) }' "/proc/$1/stat"; }
cpu_before=$(cpu_ms "$library_web")
sleep 10
idle_cpu=$(( $(cpu_ms "$library_web") - cpu_before ))
idle_uss=$(uss "$library_web")
echo "(the library's web process: $start_trips MB before the round trips,${along} $end_trips MB after)"
measure "the library open after $trips round trips Settings -> Library"

# Closed as the user closes it: hidden, then its page let go.
wmctrl -c vexo
until_true 30 library_hidden
until_true $((idle + 600)) more_lines '\[window\] library page released' 2
settle
library_web=
measure "every window hidden, ${idle} s after the library was hidden (its page let go)"
released_total=$last_total released_written=$last_written

"$vexo" >/dev/null 2>&1
until_true 60 more_lines 'page painted, window shown whole label=library' 2
until_true 60 true_in_library "$cards_drawn"

# The peer: eog showing one of the pictures (left out where it is not installed).
peer="not installed"
if command -v eog >/dev/null; then
  eog "$work/picture-1.png" >/dev/null 2>&1 &
  eog=$!
  until_true 60 xdotool search --onlyvisible --pid "$eog"
  settle
  peer="$(uss "$eog") MB, $(written "$eog") MB of it written"
fi

echo "== figures"
echo "the library's web process over $trips round trips: $start_trips MB -> $end_trips MB ($(( (end_trips - start_trips) * 100 / start_trips )) %;" \
  "from the end of the first trip, once Settings was drawn: ${after_first:-$start_trips} MB, $(( (end_trips - ${after_first:-$start_trips}) * 100 / ${after_first:-$start_trips} )) %)"
echo "a view switch over the round trips: $(trip_times)"
echo "the library open and left alone 10 s after the trips: its web process used $idle_cpu ms of processor time and holds $idle_uss MB"
echo "the program's own process around the import of $pictures pictures and 2 videos: $before_import MB -> $after_import MB, written $before_import_written MB -> $after_import_written MB"
echo "every window hidden after the library let its page go: $released_total MB in all, $released_written MB of it written (goal 150 MB)"
echo "eog showing one picture: $peer"
echo "the library drawn on screen: $cold ms at a cold start, $again ms asked for after its page was let go"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
