#!/usr/bin/env bash
# The whole program's processor time through a scrolling capture: a region selected over a
# browser page, the capture running with its panel and region frame, and the
# CPU time of every vexo process (the program and its web and network processes) summed from
# /proc over three windows of some seconds each: from the click that starts the capture, then the
# capture standing still, then the page scrolled under it at ten wheel steps a second; the targets
# are at most 0.1 CPU-s per second in the first two and 0.3 while scrolling. With `spinner` as the
# fifth argument the page shows a spinner that never stops, in view the whole time. Runs inside
# scripts/test-session --wm with a build made with VEXO_TEST_HOOKS:
#   scripts/test-session --wm -- vexo/bench/scroll-capture/still_cpu.sh build/test/vexo/vexo \
#     build/test/framework/tools/vexo-testctl/vexo-testctl [seconds] [runs] [spinner]
set -euo pipefail
vexo=$1 testctl=$2 seconds=${3:-10} runs=${4:-3} spinner=${5:-}
. "$(dirname "$0")/../../tests/blackbox/journey.sh"
default_log=error

{
  echo '<!doctype html><html><head><style>body{margin:0}div{height:60px;font:24px sans-serif;padding-left:300px;line-height:60px}'
  # A spinner at mid width in every fifth row, so one is always in view.
  [ "$spinner" != spinner ] || echo '.spin{display:inline-block;margin-left:140px;width:24px;height:24px;border:4px solid #222;border-top-color:transparent;border-radius:50%;box-sizing:border-box;animation:s .8s steps(4) infinite;vertical-align:middle}@keyframes s{to{transform:rotate(360deg)}}'
  echo '</style></head><body>'
  for i in $(seq 0 199); do
    extra=
    [ "$spinner" != spinner ] || [ $((i % 5)) != 2 ] || extra='<span class=spin></span>'
    printf '<div style="background:rgb(%d,%d,%d)">Row %d%s</div>\n' $(((i * 37) % 256)) $(((i * 91) % 256)) $((255 - i)) "$i" "$extra"
  done
  echo '</body></html>'
} >"$dir/page.html"
chromium --no-sandbox --no-first-run --disable-gpu --user-data-dir="$dir/chromium" --window-position=0,0 \
  --window-size=900,1000 --app="file://$dir/page.html" >"$dir/chromium.log" 2>&1 &
browser=$!
at_exit 'kill "$browser" 2>/dev/null'
wait_for "the page's window appears" xdotool search --name 'page.html'
sleep 1.5

# Clock ticks used so far by the program and every process below it: the total, then each
# process's name, id, start (clock ticks after boot) and its own ticks. The total adds the ticks of
# children that have ended, which a parent holds once it has reaped them, so a web process that
# ends within a window (a closed window's) stays counted.
ticks() {
  python3 - "$pid" <<'PY'
import os, sys
parent, own, all_, names, begun = {}, {}, {}, {}, {}
for p in os.listdir("/proc"):
    if not p.isdigit():
        continue
    try:
        text = open(f"/proc/{p}/stat").read()
    except OSError:
        continue
    head, tail = text.rsplit(")", 1)
    fields = tail.split()
    parent[int(p)] = int(fields[1])
    own[int(p)] = int(fields[11]) + int(fields[12])
    all_[int(p)] = own[int(p)] + int(fields[13]) + int(fields[14])
    names[int(p)] = head.split("(", 1)[1].replace(" ", "_")
    begun[int(p)] = int(fields[19])
todo, total, each = [int(sys.argv[1])], 0, []
while todo:
    p = todo.pop()
    total += all_.get(p, 0)
    each.append(f"{names.get(p, '?')}:{p}:{begun.get(p, 0)}={own.get(p, 0)}")
    todo += [c for c, pp in parent.items() if pp == p]
print(total, " ".join(each))
PY
}
# The ticks each process used between two readings of ticks, per second, named with when it
# started relative to the first reading (negative: it was running before), and last those of the
# processes that ended meanwhile.
spent() {
  python3 - "$1" "$2" "$3" "$hz" "$4" <<'PY'
import sys
total = int(sys.argv[2].split()[0]) - int(sys.argv[1].split()[0])
before = dict(w.rsplit("=", 1) for w in sys.argv[1].split()[1:])
after = dict(w.rsplit("=", 1) for w in sys.argv[2].split()[1:])
seconds, hz, zero = float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
def label(k):
    name, _, begun = k.split(":")
    return f"{name}({int(begun) / hz - zero:+.1f}s)"
used = {k: int(v) - int(before.get(k, 0)) for k, v in after.items()}
ended = total - sum(used.values())
print(" ".join(f"{label(k)} {v / hz / seconds:.3f}" for k, v in used.items()), f"ended {ended / hz / seconds:.3f}")
PY
}
# Seconds since boot, in the clock of a process's start in /proc.
uptime_now() { cut -d' ' -f1 /proc/uptime; }

scroll_button='.vexo-capture-toolbar button[aria-label="Scrolling Screenshot"]:not([disabled])'
scroll_button_ready() { [ "$(eval_in overlay "!!document.querySelector('$scroll_button')")" = true ]; }
session_id() { eval_in scroll-capture 'new URLSearchParams(location.search).get("sessionId")' | tr -d '"'; }
phase_is() { "$testctl" invoke scroll-capture scroll_capture_status "{\"sessionId\":\"$(session_id)\"}" 2>&1 | has "\"phase\":\"$1\""; }

start_vexo --capture
hz=$(getconf CLK_TCK)
rates=() starts=() scrolls=()
for run in $(seq "$runs"); do
  [ "$run" = 1 ] || "$vexo" --capture >/dev/null 2>&1
  wait_for "the overlay opens over the frozen screen" overlay_ready
  overlay_takes_pointer
  for _ in 1 2 3; do
    xdotool mousemove 100 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 300 400 sleep 0.1 mousemove 699 799 sleep 0.1 mouseup 1
    poll 3 scroll_button_ready && break
  done
  wait_for "scrolling capture is offered" scroll_button_ready
  # Two windows: from the click that starts the capture (the panel's page loading, the frame
  # drawn, the first preview), then the capture standing still.
  before=$(ticks) started=$(date +%s.%N) zero=$(uptime_now)
  eval_in overlay "document.querySelector('$scroll_button').click()" >/dev/null
  wait_for "the capture runs" phase_is capturing
  xdotool mousemove 400 500
  for window in start still scrolling; do
    [ "$window" = start ] || { before=$(ticks) started=$(date +%s.%N) zero=$(uptime_now); }
    # Ten wheel steps a second under the region for the whole window, as a hand scrolls on.
    [ "$window" != scrolling ] || { xdotool click --repeat "$((seconds * 10))" --delay 100 5 & scroller=$!; }
    sleep "$(python3 -c "print(max(0.0, $started + $seconds - $(date +%s.%N)))")"
    after=$(ticks) ended=$(date +%s.%N)
    elapsed=$(python3 -c "print($ended - $started)")
    rate=$(python3 -c "print(f'{(${after%% *} - ${before%% *}) / $hz / $elapsed:.3f}')")
    case $window in start) starts+=("$rate") ;; still) rates+=("$rate") ;; scrolling) scrolls+=("$rate"); wait "$scroller" ;; esac
    echo "run $run, $window: $rate CPU-s per second; by process (started at): $(spent "$before" "$after" "$elapsed" "$zero")"
  done
  "$vexo" --cancel-scroll-capture >/dev/null 2>&1
  wait_for "the capture windows close" window_gone scroll-capture
  xdotool key --window "$(xdotool search --name 'page.html' | head -1)" ctrl+Home
  sleep 0.5
done
median_of() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
first=$(median_of "${starts[@]}") median=$(median_of "${rates[@]}") scrolling=$(median_of "${scrolls[@]}")
echo "capture of 600x600, all vexo processes, ${seconds} s windows: from the start $first CPU-s per second (of: ${starts[*]}), then standing still $median (of: ${rates[*]}), then scrolled at 10 wheel steps a second $scrolling (of: ${scrolls[*]}); load $(cut -d' ' -f1-3 /proc/loadavg)"
finish "target 0.1 CPU-s per second from the start and still, 0.3 while scrolling: $(python3 -c "print('met' if max($first, $median) <= 0.1 and $scrolling <= 0.3 else 'not met')")"
