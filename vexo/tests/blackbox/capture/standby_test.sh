#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. The overlay
# made ahead of time: it waits hidden after the start, is made again when the monitors change and
# when its page's web process dies, and serves two captures in a row, each showing its own frozen
# picture on the screen. Left unused, it is released: the next capture builds its own overlay, and
# one waits again after it.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"

listening() { [ "$(grep -c '\[overlay\] waiting overlay listens' "$log")" -ge "$1" ]; }
built() { [ "$(grep -c '\[overlay\] waiting overlay built' "$log")" -ge "$1" ]; }
released() { [ "$(grep -c '\[overlay\] waiting overlay released' "$log")" -ge "$1" ]; }
waiting_hidden() { "$testctl" windows | grep '"label":"overlay"' | has 'standby=1","visible":false'; }
web_processes() { pgrep -P "$pid" -x WebKitWebProces | sort || true; }
# screen_pixel X Y: the colour at (X, Y) of the whole screen as "R,G,B".
screen_pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p' | head -1; }
# near R,G,B WANT: each channel within 3 of the wanted one.
near() { python3 -c 'import sys; a=[int(v) for v in sys.argv[1].split(",")]; b=[int(v) for v in sys.argv[2].split(",")]; sys.exit(0 if len(a)==3 and all(abs(x-y)<=3 for x,y in zip(a,b)) else 1)' "$1" "$2"; }
# region FILE OUT: the part of a picture of the screen that the journey compares, away from the
# overlay's panels and the pointer's loupe (the overlay covers the right monitor).
region() { convert "$1" -crop 300x300+1020+320 +repage "$2"; }
# shows_dimmed SCREEN: the screen shows the region of SCREEN dimmed to three quarters, each pixel.
shows_dimmed() {
  import -window root "$dir/shown.png" || return 1
  region "$dir/shown.png" "$dir/got.png"
  region "$1" - | convert - -evaluate multiply 0.75 "$dir/want.png"
  [ "$(compare -metric AE -fuzz 2% "$dir/want.png" "$dir/got.png" null: 2>&1)" = 0 ]
}
# capture_shows COLOUR DIMMED [URL]: a capture of a screen of COLOUR shows it frozen, dimmed, in the
# window made ahead of time (or in one whose page address has URL), each pixel of the region as it
# was before the capture; Escape ends it.
capture_shows() {
  xsetroot -solid "$1"
  wait_for "the screen shows $1" output_is "$(python3 -c 'import sys; h=sys.argv[1]; print(",".join(str(int(h[i:i+2],16)) for i in (1,3,5)))' "$1")" screen_pixel 1000 50
  still_screenshot "$dir/screen.png"
  "$vexo" --capture
  wait_for "the overlay opens over the frozen screen" overlay_ready
  "$testctl" windows | grep '"label":"overlay"' | has "${3:-standby=1}" || fail "the capture's overlay has ${3:-standby=1}"
  frozen_dimmed() { near "$(screen_pixel 1000 50)" "$2"; }
  wait_for "the screen shows the frozen $1 dimmed ($2)" frozen_dimmed "$@"
  wait_for "the overlay shows the screen as it was, dimmed" shows_dimmed "$dir/screen.png"
  overlay_has_keys
  xdotool key Escape
  wait_for "Esc closes the overlay" overlay_gone
}

xdotool mousemove 1800 1000
start_vexo --autostart
wait_for "the overlay is made ahead of time and waits" listening 1
wait_for "it waits hidden" waiting_hidden
before=$(web_processes)

### A monitor change makes it again; so does the death of its page's web process
xrandr --setmonitor left 960/254x1080/286+0+0 none >/dev/null
xrandr --setmonitor right 960/254x1080/286+960+0 none >/dev/null
wait_for "the monitor change makes it again" built 2
wait_for "the new one waits" listening 2
fresh=$(comm -13 <(echo "$before") <(web_processes))
[ "$(wc -w <<<"$fresh")" = 1 ] || fail "the overlay made again has one web process of its own: [$fresh]"
kill -9 $fresh
wait_for "its page is loaded again and waits" listening 3
wait_for "it still waits hidden" waiting_hidden
# A page whose web process dies again loses its window: a new one is made.
again=$(comm -13 <(echo "$before") <(web_processes))
[ "$(wc -w <<<"$again")" = 1 ] || fail "the reloaded page has one web process of its own: [$again]"
kill -9 $again
wait_for "a second death makes it anew" built 3
wait_for "the window made anew waits" listening 4
wait_for "it waits hidden too" waiting_hidden

### Two captures in a row, each with its own frozen picture (the pointer is on the right monitor),
### handed to the waiting page in memory it shares with the program: it fetches none
served() { grep -c '\[protocol\] frozen capture served' "$log" || true; }
fetched=$(served)
scene_picture "$dir/scene.png"
convert "$dir/scene.png" -flop "$dir/flopped.png"
show_picture scene "$dir/scene.png" +1000+300
capture_shows '#c08040' 144,96,48
wait_for "the overlay is made again after the capture" listening 5
kill $picture_pid
show_picture flopped "$dir/flopped.png" +1000+300
capture_shows '#4080c0' 48,96,144
wait_for "and again after the second" listening 6
[ "$(served)" = "$fetched" ] || fail "the waiting overlay fetched a frozen picture handed to it ($(served) served, $fetched before)"
[ "$(kind_count image)" = 0 ] || fail "no item is saved for a cancelled capture"
expect_no_page_errors

### Left unused it is released, with its web process; the next capture builds its own overlay
stop_vexo
# Long enough for its page to load and listen first on a loaded machine.
VEXO_TEST_STANDBY_IDLE_MS=10000 start_vexo --autostart
wait_for "the overlay is made ahead of time and waits" listening 1
before=$(web_processes)
wait_for "unused, it is released" released 1
wait_for "its window goes" window_gone overlay
gone() { [ -n "$(comm -23 <(echo "$before") <(web_processes))" ]; }
wait_for "its web process ends" gone
capture_shows '#60a020' 72,120,24 captureToken=
wait_for "one is made ahead again after that capture" built 2
wait_for "and it is released again, unused" released 2
capture_shows '#2060a0' 24,72,120 captureToken=
expect_no_page_errors
finish "standby overlay: made ahead, made again after a monitor change and a crash, two captures with their own pictures, released when unused"
