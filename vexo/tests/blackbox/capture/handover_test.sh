#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl, the first-frame
# watcher, the compositor ("none" or "xcompmgr"), GDK_SCALE and the on-screen clock. A capture from its shortcut on, over
# a moving picture and a window that reports every press it gets: from the freeze until Escape the
# screen shows the dimmed frozen picture and nothing else; clicks at every moment of the hand-over
# from the frozen cover to the overlay never reach the window below and Escape still ends the
# capture; a drag begun at any moment after the shortcut selects exactly what was dragged; a
# right-click at any moment cancels.
set -euo pipefail
vexo=$1 testctl=$2 first_frame=$3 compositor=$4 gdk_scale=$5 clock=$6
. "$(dirname "$0")/../journey.sh"
export GDK_SCALE=$gdk_scale
echo "Xft.dpi: $((96 * gdk_scale))" | xrdb -merge
s=$gdk_scale
page() { eval_in overlay "$1"; }

mkdir -p "$cfg"
default_bindings >"$cfg/shortcuts.json"
xsetroot -solid "#3366cc"
if [ "$compositor" = xcompmgr ]; then
  xcompmgr >/dev/null 2>&1 &
  at_exit "kill $! 2>/dev/null"
fi
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')

# The window below: it covers the screen right of the moving picture and writes down every press
# and key it gets.
xev -geometry "$((sw - 660 * s))x${sh}+$((660 * s))+0" -name below -event button -event keyboard >"$dir/below.txt" 2>&1 &
at_exit "kill $! 2>/dev/null"
wait_for "the window below is up" eval '[ -n "$(window_named "^below$")" ]'
below=$(window_named "^below$")
# The moving picture, above it where the probe reads the screen.
ffplay -v error -f lavfi -i "testsrc2=size=$((320 * s))x$((240 * s)):rate=60" -left $((300 * s)) -top $((300 * s)) \
  -noborder -window_title moving >/dev/null 2>&1 &
at_exit "kill $! 2>/dev/null"
wait_for "the moving picture is on screen" eval '[ -n "$(window_named "^moving$")" ]'
probe="$((240 * s))x$((160 * s))+$((340 * s))+$((340 * s))"

start_vexo
capture_grabbed() { [ "$(invoke library get_shortcut_status)" = '{"label":"Shift+Ctrl+A","status":"enabled"}' ]; }
wait_for "the capture chord is grabbed" capture_grabbed
# presses_below: how many presses the window below has had; escapes_below: Escape keys pressed on it.
presses_below() { grep -c '^ButtonPress' "$dir/below.txt" || true; }
# (The release of the Escape that ended a capture comes after it, to the window then focused.)
escapes_below() { awk '/^KeyPress/ { press = 1 } /^KeyRelease/ { press = 0 } press && /keysym 0xff1b, Escape/ { n++ } END { print n + 0 }' "$dir/below.txt"; }
activate_below() { activate_window "$below"; }
shortcut() { xdotool key shift+ctrl+a; }
# end_capture: Escape ends the overlay (a selection made first goes with it).
end_capture() {
  local tries=0
  overlay_has_keys
  while overlay_open && [ $tries -lt 3 ]; do
    xdotool key Escape
    poll 5 overlay_gone && return 0
    tries=$((tries + 1))
  done
  overlay_gone || fail "$1: Escape ends the capture"
}

### From the shortcut to Escape: the frozen picture, dimmed, and nothing else
# Many times over with a compositor, whose hand-over from the cover to the overlay is a race of
# its own: every round's frames after the freeze are the frozen picture.
rounds=3
[ "$compositor" = none ] || rounds=12
for round in $(seq 1 "$rounds"); do
  activate_below
  rm -f "$dir"/handover-*.ppm
  "$first_frame" --from-start --hold "$probe" "$sw" "$sh" "$dir/handover" 60 >"$dir/handover.txt" 2>&1 &
  watcher=$!
  wait_for "the watcher is ready" grep -q watching "$dir/handover.txt"
  sleep 0.3  # a few live frames first
  gone_before=$(grep -c "frozen picture beneath the overlay is gone" "$log" || true)
  shortcut
  wait_for "the overlay opens over the frozen screen (round $round)" overlay_ready
  # The page's pixel in device pixels, read from the settled overlay: its own picture, once the
  # cover's beneath it has gone too.
  d=$((sw / $(page 'innerWidth')))
  wait_for "the frozen picture beneath the overlay goes (round $round)" \
    eval '[ "$(grep -c "frozen picture beneath the overlay is gone" "$log" || true)" -gt "$gone_before" ]'
  still_screenshot "$dir/settled.png" "$probe"
  kill -TERM "$watcher"; wait "$watcher" 2>/dev/null || true
  end_capture "the watched capture (round $round)"
  # The frames in the order the watcher saw them: live ones first (the picture moves), then from
  # the first frozen one on only frozen ones, however long the hand-over takes.
  n=0 frozen_at=-1 others=""
  while grep -q "^frame $n " "$dir/handover.txt"; do
    differ=$(compare -metric AE -fuzz 3% "$dir/handover-$n.ppm" "$dir/settled.png" null: 2>&1 || true)
    if [[ $differ =~ ^[0-9]+$ ]] && [ "$differ" -le $((384 * s * s)) ]; then
      [ "$frozen_at" -ge 0 ] || frozen_at=$n
    elif [ "$frozen_at" -ge 0 ]; then
      others+="frame $n ($differ pixels differ) "
    fi
    n=$((n + 1))
  done
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] ||
    { mkdir -p "$VEXO_SCREEN_SHOTS/round-$round" && cp "$dir"/handover-*.ppm "$dir/settled.png" "$dir/handover.txt" "$VEXO_SCREEN_SHOTS/round-$round/"; }
  [ "$frozen_at" -gt 0 ] || fail "round $round: the watcher saw live frames, then the frozen one: frozen from frame $frozen_at of $n"
  [ -z "$others" ] || fail "round $round: after the freeze the screen showed other pictures: $others; $(tr '\n' ' ' <"$dir/handover.txt")"
done

### Clicks every 20 ms from the shortcut through the hand-over reach nothing below
# The middle button: the overlay gives it no meaning, the window below would note it.
activate_below
before=$(presses_below)
xdotool mousemove $((1500 * s)) $((900 * s))
shortcut
for _ in $(seq 1 60); do sleep 0.02; xdotool click 2; done
wait_for "the overlay opens under the clicks" overlay_open
[ "$(presses_below)" = "$before" ] || fail "clicks in the hand-over reached the window below: $(($(presses_below) - before))"
end_capture "the clicked capture"
[ "$(escapes_below)" = 0 ] || fail "Escape reached the window below"

### A drag begun at any moment after the shortcut selects what was dragged
# In device pixels, on whole page pixels (the page's pixel is d device pixels): the selection is
# the drag divided by d. Each press is a little further on, so that no selection is the last one.
activate_below
for ms in 0 50 100 150 200 250 300 350 400 450 500; do
  x=$((s * (800 + ms / 5))) y=$((s * (200 + ms / 5))) w=$((440 * s)) h=$((260 * s))
  xdotool mousemove "$x" "$y"
  shortcut
  xdotool sleep "0.$(printf %03d "$ms")" mousedown 1 sleep 0.1 mousemove $((x + 60 * s)) $((y + 40 * s)) \
    sleep 0.1 mousemove $((x + w - 1)) $((y + h - 1)) sleep 0.1 mouseup 1
  wait_for "the overlay opens after the drag $ms ms after the shortcut" overlay_open
  want="selecting $((x / d)),$((y / d)),$((w / d)),$((h / d))"
  chosen() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')" = "\"$want\"" ]; }
  poll 10 chosen || fail "a drag $ms ms after the shortcut: want $want, got $(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')"
  end_capture "the drag $ms ms after the shortcut"
done
[ "$(presses_below)" = "$before" ] || fail "an early press reached the window below"

### An on-screen clock above every window stays frozen with the screen, and a drag begun on it selects
clock_at="$((200 * s))x$((60 * s))+$((1240 * s))+$((230 * s))"
"$clock" "$clock_at" >"$dir/clock.txt" 2>&1 &
at_exit "kill $! 2>/dev/null"
wait_for "the clock is on screen" grep -q "clock shown" "$dir/clock.txt"
clock_changes() { import -window root -crop "$clock_at" +repage "$dir/clock-a.png"; sleep 0.3; import -window root -crop "$clock_at" +repage "$dir/clock-b.png"; [ "$(compare -metric AE "$dir/clock-a.png" "$dir/clock-b.png" null: 2>&1 || true)" != 0 ]; }
clock_changes || fail "the clock is drawn anew before the capture"
activate_below
xdotool mousemove $((1000 * s)) $((700 * s))
shortcut
wait_for "the overlay opens over the clock" overlay_ready
overlay_has_keys
sleep 0.6
! clock_changes || fail "the clock above the overlay goes on live over the frozen screen"
x=$((1260 * s)) y=$((240 * s)) w=$((440 * s)) h=$((260 * s))
xdotool mousemove "$x" "$y" sleep 0.1 mousedown 1 sleep 0.1 mousemove $((x + 60 * s)) $((y + 40 * s)) \
  sleep 0.1 mousemove $((x + w - 1)) $((y + h - 1)) sleep 0.1 mouseup 1
want="selecting $((x / d)),$((y / d)),$((w / d)),$((h / d))"
chosen() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')" = "\"$want\"" ]; }
poll 10 chosen || fail "a drag begun on the clock: want $want, got $(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')"
end_capture "the capture over the clock"
wait_for "the clock is live again after the capture" clock_changes
[ "$(presses_below)" = "$before" ] || fail "a press on the clock reached the window below"

### A right-click at any moment cancels
for ms in 0 100 200 300 400 600; do
  activate_below
  xdotool mousemove $((1000 * s)) $((500 * s))
  shortcut
  xdotool sleep "0.$(printf %03d "$ms")" click 3
  poll 10 eval '! grep -q "capture start returned\|overlay window creation failed" "$log" && overlay_gone' ||
    fail "a right-click $ms ms after the shortcut cancels"
  sleep 0.5
  overlay_gone || fail "a right-click $ms ms after the shortcut: the overlay opened all the same"
  [ "$(presses_below)" = "$before" ] || fail "a right-click $ms ms after the shortcut reached the window below"
done
# And the next capture opens as ever.
shortcut
wait_for "a capture after the right-clicks opens" overlay_ready
end_capture "the last capture"
[ "$(kind_count image)" = 0 ] || fail "nothing was saved"

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- log"; grep -v "^.\{27\}info" "$log" | tail -30; grep "capture" "$log" | tail -40; } >&2
[ "$failures" -eq 0 ] && echo "hand-over journey ok"
exit "$failures"
