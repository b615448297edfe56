#!/usr/bin/env bash
# See CMakeLists.txt. Arguments: [--wayland] VEXO TESTCTL [ROUNDS]. Prints the median of each
# wait in milliseconds and its ratio to the peer's whole run, and the load average it ran under.
set -euo pipefail
wayland=0
[ "${1:-}" = --wayland ] && { wayland=1; shift; }
vexo=$1 testctl=$2 rounds=${3:-10}
# The selection confirmed with Enter, from one corner pixel to the other (both included); on a
# 3840x2160 screen (--size 3840x2160x24) "100 100 3738 2058" is 3639x1959.
read -r x0 y0 x1 y1 <<<"${CAPTURE_BENCH_SELECTION:-200 200 900 700}"
dir=$VEXO_TEST_SESSION_DIR
assets=$XDG_DATA_HOME/vexo/Assets
now() { date +%s%N; }
page() { "$testctl" eval overlay "$1" 2>/dev/null || true; }
# Shown, with the frozen picture: the overlay made ahead of time has a page while it waits hidden.
overlay_shown() { "$testctl" windows | grep '"label":"overlay"' | grep -q '"visible":true'; }
overlay_ready() { overlay_shown && [ "$(page '!!document.querySelector(".vexo-overlay__frozen") && document.querySelector(".vexo-overlay").dataset.state')" = '"mode-select"' ]; }
overlay_gone() { ! overlay_shown; }
count() { ls "$assets" 2>/dev/null | grep -c '\.png$' || true; }
until_true() { for _ in $(seq 2000); do "$@" && return 0; sleep 0.005; done; echo "timed out: $*" >&2; exit 1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ $wayland = 1 ]; then
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
  printf 'output HEADLESS-1 resolution 1920x1080\nxwayland disable\n' >"$dir/sway.conf"
  sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
  for _ in $(seq 100); do ls "$XDG_RUNTIME_DIR" | grep -q '^wayland-[0-9]*$' && break; sleep 0.05; done
  export WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep -m1 '^wayland-[0-9]*$') GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland
  unset DISPLAY
  peer() { grim "$dir/peer.png"; }
  peer_name=grim
  select_and_confirm() {
    page "(() => { const o = document.querySelector('.vexo-overlay'); const at = (t, x, y, b) => o.dispatchEvent(new PointerEvent(t, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: b, pointerId: 1 })); at('pointerdown', $x0, $y0, 1); at('pointermove', $x1, $y1, 1); at('pointerup', $x1, $y1, 0); return true; })()" >/dev/null
    until_true selected
    t=$(now)
    page "(window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), true)" >/dev/null
  }
else
  # A plain desktop on top, where the pixel probe reads outside every window (a window under the
  # pointer is shown undimmed), over a busy picture below.
  xsetroot -solid '#d8a878'
  convert -size 1920x630 plasma:fractal "$dir/scene.png"
  display -title scene -geometry +0+450 "$dir/scene.png" &
  for _ in $(seq 100); do xdotool search --name '^scene$' >/dev/null 2>&1 && break; sleep 0.05; done
  peer() { import -window root "$dir/peer.png"; }
  peer_name="import -window root"
  # The overlay is shown whole once its page drew: until then the pointer reaches what lies below.
  takes_pointer() {
    page '(() => { if (!window.__benchMoves) { window.__benchMoves = 0; addEventListener("pointermove", () => window.__benchMoves++); } return 1; })()' >/dev/null
    xdotool mousemove 50 50 mousemove 60 60
    [ "$(page 'window.__benchMoves > 0')" = true ]
  }
  marked() { [ "$(page 'document.querySelector("[aria-label=\"Undo\"]")?.disabled')" = false ]; }
  select_and_confirm() {
    until_true takes_pointer
    xdotool mousemove $x0 $y0 mousedown 1 mousemove $(( (x0 + x1) / 2 )) $(( (y0 + y1) / 2 )) mousemove $x1 $y1 mouseup 1
    until_true selected
    # CAPTURE_BENCH_MARK=1: a rectangle framing most of the selection and three pen strokes drawn
    # first, so the page draws what it confirms.
    if [ "${CAPTURE_BENCH_MARK:-0}" = 1 ]; then
      local w=$((x1 - x0)) h=$((y1 - y0))
      xdotool key r mousemove $((x0 + w / 10)) $((y0 + h / 10)) mousedown 1 mousemove $((x0 + w / 2)) $((y0 + h / 2)) mousemove $((x1 - w / 10)) $((y1 - h / 10)) mouseup 1
      until_true marked
      xdotool key p
      for k in 1 2 3; do
        local sy=$((y0 + k * h / 4))
        xdotool mousemove $((x0 + w / 5)) $sy sleep 0.1 mousedown 1
        for step in 1 2 3 4 5 6; do xdotool sleep 0.1 mousemove $((x0 + w / 5 + step * w / 12)) $((sy + (step % 2) * h / 20)); done
        xdotool sleep 0.1 mouseup 1
      done
      # The strokes' own repaints are over before Return is timed.
      sleep 1
    fi
    t=$(now)
    xdotool key Return
  }
fi
saved_more() { [ "$(count)" -gt "$before" ]; }
selected() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state')" = '"selecting"' ]; }

# Warm: the overlay made ahead of time waits, its page loaded (it is made again after each capture).
listening() { grep -c '\[overlay\] waiting overlay listens' "$dir/vexo.log" || true; }
warm() { [ "$(listening)" -gt "$listened" ]; }
listened=0
wait_warm() { until_true warm; listened=$(listening); }
probe=$(dirname "$vexo")/bench/capture/paint-probe

VEXO_LOG=${VEXO_LOG:-vexo_lib::commands=info} "$vexo" --autostart >"$dir/vexo.log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
until_true "$testctl" windows >/dev/null 2>&1
[ $wayland = 1 ] || wait_warm
# The first capture after the start, by the screen's pixels (X11).
first=
if [ $wayland = 0 ] && [ -x "$probe" ]; then
  xdotool mousemove 1800 1000
  read -r first first_black first_live _ < <("$probe" shortcut 100 100 ctrl+shift+a) || echo "first shortcut probe failed" >&2
  until_true overlay_ready
  xdotool key Escape
  until_true overlay_gone
  wait_warm
fi
sleep 1

# By the screen's own pixels (X11): the capture shortcut until the dimmed frozen picture shows, and
# until the overlay takes the pointer (the window under it, nudged all along, shows picked out).
input_rounds() {
  : >"$dir/input.ms"
  for round in $(seq "$rounds"); do
    read -r d i < <("$probe" input 300 700 ctrl+shift+a) || { echo "input probe failed" >&2; continue; }
    echo "$d $i" >>"$dir/input.ms"
    until_true overlay_ready
    xdotool key Escape
    until_true overlay_gone
    wait_warm
    sleep 0.3
  done
  echo "shortcut -> dimmed picture painted: $(cut -d' ' -f1 "$dir/input.ms" | median) ms (median of $(wc -l <"$dir/input.ms"), warm)"
  echo "shortcut -> first pointer move taken: $(cut -d' ' -f2 "$dir/input.ms" | median) ms (median, warm)"
}
# CAPTURE_BENCH_INPUT_ONLY=1: these two timings only.
if [ "${CAPTURE_BENCH_INPUT_ONLY:-0}" = 1 ]; then
  input_rounds
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

: >"$dir/overlay.ms"; : >"$dir/enter.ms"; : >"$dir/peer.ms"
for round in $(seq "$rounds"); do
  before=$(count)
  t0=$(now)
  "$vexo" --capture >/dev/null 2>&1
  until_true overlay_ready
  echo $(( ($(now) - t0) / 1000000 )) >>"$dir/overlay.ms"
  select_and_confirm
  until_true saved_more
  echo $(( ($(now) - t) / 1000000 )) >>"$dir/enter.ms"
  until_true overlay_gone
  t0=$(now)
  peer
  echo $(( ($(now) - t0) / 1000000 )) >>"$dir/peer.ms"
  [ $wayland = 1 ] || wait_warm
  sleep 0.3
done
o=$(median <"$dir/overlay.ms"); e=$(median <"$dir/enter.ms"); p=$(median <"$dir/peer.ms")
echo "rounds=$rounds screen=$(identify -format '%wx%h' "$dir/peer.png")"
echo "trigger -> overlay shown: ${o} ms (median)"
echo "Enter -> file on disk:    ${e} ms (median)"
echo "$peer_name:   ${p} ms (median, whole process)"
# The strokes reach the page before Return does; the last save's project says how many it kept.
if [ "${CAPTURE_BENCH_MARK:-0}" = 1 ]; then
  project=$(ls -t "$XDG_DATA_HOME/vexo/Annotations"/*.json 2>/dev/null | head -1 || true)
  echo "marks in the last save: $([ -n "$project" ] && python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["document"]["marks"]))' "$project" || echo none)"
fi
# CAPTURE_BENCH_ENTER_ONLY=1: the timings above only.
[ "${CAPTURE_BENCH_ENTER_ONLY:-0}" = 1 ] && { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }
awk -v o="$o" -v e="$e" -v p="$p" 'BEGIN { printf "ratios to the peer: overlay %.2f, Enter %.2f\n", o / p, e / p }'
[ $wayland = 1 ] && { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }

# By the screen's own pixels: the capture shortcut (Ctrl+Shift+A) until the dimmed frozen picture
# shows, and each move of a selection drag until its new edge shows.
[ -x "$probe" ] || { echo "paint-probe not built ($probe): pixel timings skipped"; exit 0; }
: >"$dir/painted.ms"; : >"$dir/drag.ms"; : >"$dir/resize.ms"; : >"$dir/flameshot.ms"; black=0 live=0
for round in $(seq "$rounds"); do
  xdotool mousemove 1800 1000
  sleep 0.3
  read -r ms b l _ < <("$probe" shortcut 100 100 ctrl+shift+a) || { echo "shortcut probe failed" >&2; continue; }
  echo "$ms" >>"$dir/painted.ms"; black=$((black + b)); live=$((live + l))
  until_true overlay_ready
  # Pressed only once the overlay takes the pointer: until its page is drawn, what shows the frozen
  # picture in its place keeps the clicks.
  until_true takes_pointer
  "$probe" drag 100 100 12 8 >>"$dir/drag.ms" || echo "drag probe failed" >&2
  # The drag ended at (396, 220): the selection's right handle, with the toolbar and the
  # annotation canvas following it.
  until_true selected
  "$probe" drag 397 160 12 8 >>"$dir/resize.ms" || echo "resize probe failed" >&2
  xdotool key Escape
  until_true overlay_gone
  wait_warm
  sleep 0.3
done
input_rounds
echo "shortcut -> frozen picture painted: $(median <"$dir/painted.ms") ms (median, warm; black samples $black, other pictures $live)"
[ -n "$first" ] && echo "first capture after the start:      $first ms (black samples $first_black, other pictures $first_live)"
echo "drag move -> edge on screen:        $(median <"$dir/drag.ms") ms (median of $(wc -l <"$dir/drag.ms") moves)"
echo "handle move -> edge on screen:      $(median <"$dir/resize.ms") ms (median of $(wc -l <"$dir/resize.ms") moves, toolbar shown)"
# A pen stroke's move until it shows, on selections of each size in CAPTURE_BENCH_PEN (WxH at
# (100, 100); those the screen cannot hold are skipped): the marks drawn before stay cached, so
# the time should not grow with the selection.
for size in ${CAPTURE_BENCH_PEN:-400x300 1701x901 3639x1959}; do
  pw=${size%x*} ph=${size#*x}
  [ $((100 + pw)) -le "$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')" ] || continue
  : >"$dir/pen.ms"
  for round in $(seq "$rounds"); do
    "$vexo" --capture >/dev/null 2>&1
    until_true overlay_ready
    until_true takes_pointer
    xdotool mousemove 100 100 mousedown 1 mousemove $((100 + pw / 2)) $((100 + ph / 2)) mousemove $((99 + pw)) $((99 + ph)) mouseup 1
    until_true selected
    xdotool key p
    until_true eval '[ "$(page "document.querySelector(\".vexo-overlay\").dataset.state")" = "\"annotating\"" ]'
    # A stroke drawn first: the new one is drawn over a mark already there.
    xdotool mousemove $((100 + pw / 4)) $((100 + ph / 3)) mousedown 1 mousemove $((100 + pw / 2)) $((100 + ph / 3)) mouseup 1
    until_true marked
    "$probe" pen $((100 + pw / 4)) $((100 + ph / 2)) 12 8 >>"$dir/pen.ms" || echo "pen probe failed" >&2
    until_true eval 'xdotool key Escape; sleep 0.2; overlay_gone'
    wait_warm
    sleep 0.3
  done
  echo "pen move -> stroke on screen (${size}): $(median <"$dir/pen.ms") ms (median of $(wc -l <"$dir/pen.ms") moves)"
done
if command -v flameshot >/dev/null; then
  for round in $(seq "$rounds"); do
    xdotool mousemove 1800 1000
    sleep 0.3
    read -r ms _ _ peer_pid < <("$probe" shortcut 100 100 -- flameshot gui) || { echo "flameshot probe failed" >&2; continue; }
    echo "$ms" >>"$dir/flameshot.ms"
    xdotool key Escape
    for _ in $(seq 200); do kill -0 "$peer_pid" 2>/dev/null || break; sleep 0.02; done
    kill "$peer_pid" 2>/dev/null || true
    sleep 0.3
  done
  f=$(median <"$dir/flameshot.ms")
  echo "flameshot gui -> picture painted:   ${f} ms (median, whole process)"
  awk -v v="$(median <"$dir/painted.ms")" -v first="${first:-0}" -v f="$f" 'BEGIN { printf "ratio to flameshot gui: warm %.2f, first after the start %.2f\n", v / f, first / f }'
else
  echo "flameshot not installed: its timing skipped"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
