#!/usr/bin/env bash
# See CMakeLists.txt. Arguments: VEXO TESTCTL [SECONDS]. The memory of the program and of each of
# its processes (RSS and PSS, from /proc/PID/smaps_rollup), idle with the overlay made ahead of time
# waiting, then after it was released for being unused, then with it made again after a capture;
# and how long the capture after the release waits for its overlay next to a warm one. USS is the
# private part (Private_Clean + Private_Dirty): what the process's end gives back. What the release
# gives back is the USS of each process that ended plus the USS the others lost (pages the ended
# process shared with one other become that one's, so the USS sum falls by less); PSS also moves
# with whatever else on the machine maps the same libraries.
# SECONDS (15 unless told) is the unused time after which the overlay is released, through
# VEXO_TEST_STANDBY_IDLE_MS: only a VEXO_TEST_HOOKS build obeys it, any other waits its ten minutes.
set -euo pipefail
vexo=$1 testctl=$2 idle=${3:-15}
dir=$VEXO_TEST_SESSION_DIR
log=$dir/vexo.log
now() { date +%s%N; }
page() { "$testctl" eval overlay "$1" 2>/dev/null || true; }
overlay_shown() { "$testctl" windows | grep '"label":"overlay"' | grep -q '"visible":true'; }
overlay_ready() { overlay_shown && [ "$(page '!!document.querySelector(".vexo-overlay__frozen") && document.querySelector(".vexo-overlay").dataset.state')" = '"mode-select"' ]; }
overlay_gone() { ! overlay_shown; }
until_true() { local end=$((SECONDS + $1)); shift; until "$@" >/dev/null 2>&1; do [ $SECONDS -lt $end ] || { echo "timed out: $*" >&2; exit 1; }; sleep 0.05; done; }
lines() { grep -c -- "$1" "$log" || true; }
more_lines() { [ "$(lines "$1")" -ge "$2" ]; }

# kB of one field (or the sum of several) of a process's smaps_rollup.
field() { awk -v f=" $2 " '{ k = $1; sub(":", "", k) } index(f, " " k " ") { n += $2 } END { print n + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# measure TITLE KEY: the program and each child process, by its name, with the sums (the PSS sum
# and each process's USS kept under KEY).
measure() {
  local rss pss uss total_rss=0 total_pss=0 total_uss=0 p
  echo "== $1"
  : >"$dir/uss.$2"
  for p in $pid $(pgrep -P "$pid" | sort -n); do
    rss=$(field "$p" Rss) pss=$(field "$p" Pss) uss=$(field "$p" "Private_Clean Private_Dirty")
    printf '  %-16s pid %-7s RSS %7d kB  PSS %7d kB  USS %7d kB\n' "$(cat /proc/$p/comm 2>/dev/null)" "$p" "$rss" "$pss" "$uss"
    echo "$p $uss" >>"$dir/uss.$2"
    total_rss=$((total_rss + rss)) total_pss=$((total_pss + pss)) total_uss=$((total_uss + uss))
  done
  printf '  %-28s RSS %7d kB  PSS %7d kB  USS %7d kB\n' "all" "$total_rss" "$total_pss" "$total_uss"
  echo "$total_pss" >"$dir/pss.$2"
}
# A quiet moment, so that a page's start-up garbage is collected before the reading.
settle() { sleep 5; }
capture_ms() {
  local t0
  t0=$(now)
  "$vexo" --capture >/dev/null 2>&1
  until_true 60 overlay_ready
  echo $(( ($(now) - t0) / 1000000 ))
  xdotool key Escape
  until_true 30 overlay_gone
}

xsetroot -solid '#d8a878'
xdotool mousemove 1800 1000
VEXO_TEST_STANDBY_IDLE_MS=$((idle * 1000)) VEXO_LOG=${VEXO_LOG:-vexo_lib::commands=info} "$vexo" --autostart >"$log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
until_true 60 "$testctl" windows
until_true 60 more_lines '\[overlay\] waiting overlay listens' 1
settle
measure "idle, the overlay waiting" waiting
until_true $((idle + 660)) more_lines '\[overlay\] waiting overlay released' 1
settle
measure "idle, the waiting overlay released after ${idle} s unused" released
cold=$(capture_ms)
until_true 60 more_lines '\[overlay\] waiting overlay listens' 2
warm=$(capture_ms)
until_true 60 more_lines '\[overlay\] waiting overlay listens' 3
settle
# Read before its own release comes.
measure "idle, the overlay made again after a capture" again
freed=$(awk 'NR == FNR { after[$1] = $2; next } { d = $2 - after[$1]; if (d > 0) n += d } END { print n + 0 }' "$dir/uss.released" "$dir/uss.waiting")
echo "the release gives back: $freed kB (USS); the PSS sum fell by $(( $(cat "$dir/pss.waiting") - $(cat "$dir/pss.released") )) kB"
echo "trigger -> overlay shown: ${cold} ms after the release (its own overlay built), ${warm} ms warm"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
