#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl, the first-frame
# watcher, the compositor ("none" or "xcompmgr") and GDK_SCALE. The library window as another X
# client sees it appear, at start and shown again after a hide: no picture of the screen shows the
# window manager's frame around a page not yet drawn; and the window shown has the keyboard. A
# library window that comes on screen late, after the user moved to a pin window, leaves it the keyboard.
set -euo pipefail
vexo=$1 testctl=$2 first_frame=$3 compositor=$4 gdk_scale=$5
. "$(dirname "$0")/../journey.sh"
export GDK_SCALE=$gdk_scale
echo "Xft.dpi: $((96 * gdk_scale))" | xrdb -merge

pixel() {
  local out; out=$(import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null) || return 1
  grep -o '#[0-9A-F]\{6\}' <<<"$out" | head -1
}
xsetroot -solid "#3366cc"
desk='#3366CC'
if [ "$compositor" = xcompmgr ]; then
  xcompmgr >/dev/null 2>&1 &
  at_exit "kill $! 2>/dev/null"
  # The compositor paints the desktop itself (grey without a wallpaper): that is the desktop now.
  repainted() { desk=$(pixel 5 5) && [ -n "$desk" ] && [ "$desk" != "#3366CC" ]; }
  wait_for "the compositor paints the desktop" repainted
fi
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
# The window (960 x 640) is centred: the probe covers it, its frame and some desktop around it.
width=$((960 * gdk_scale)) height=$((640 * gdk_scale))
pw=$((width + 80 * gdk_scale)) ph=$((height + 120 * gdk_scale))
px=$(((sw - pw) / 2)) py=$(((sh - ph) / 2))
[ "$py" -ge 0 ] || py=0

# share FILE COLOUR: the percentage of the picture's pixels of that colour.
share() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -colorspace gray -format '%[fx:int(100*mean)]' info:; }
# part_share FILE GEOMETRY COLOUR: the percentage of that part's pixels of that colour.
part_share() { convert "$1" -crop "$2" +repage -fill black +opaque "$3" -fill white -opaque "$3" -colorspace gray -format '%[fx:int(100*mean)]' info:; }

# watch CASE UNDO COMMAND...: runs the command while the watcher reads the screen, then checks each
# picture. A watcher that read the screen once only (it was not scheduled while the window came)
# says nothing of the first frames it missed: when what it saw holds, UNDO puts the window back and
# the command is tried again, a few times.
watch() {
  local case=$1 undo=$2; shift 2
  local limits tries=0 status n id client frame desk_share drawn others
  while :; do
    tries=$((tries + 1))
    limits=$(grep -c 'the page drew no frame' "$log" 2>/dev/null || true)
    rm -f "$dir/$case"-*.ppm
    "$first_frame" --from-start "${pw}x${ph}+$px+$py" "$width" "$height" "$dir/$case" 60 >"$dir/$case.txt" 2>&1 &
    local watcher=$!
    status=0
    wait_for "$case: the watcher is ready" grep -q watching "$dir/$case.txt"
    "$@"
    wait "$watcher" || status=$?
    [ "$status" = 0 ] || { fail "$case: the library window was never seen whole: $(tr '\n' ' ' <"$dir/$case.txt")"; return; }
    wait_for "$case: the library window is shown" library_shown
    # The window's own part of the probe, as the settled screen has it.
    id=$(xdotool search --onlyvisible --name '^Vexo$' | head -1)
    client=$(xwininfo -id "$id" | awk -v px="$px" -v py="$py" '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x - px "+" y - py}')
    # Whenever anything of the window shows (one veiled pixel aside), its page's part shows the page,
    # not the desktop through a frame drawn around a page not yet drawn. (How the page's own first
    # frames look is the page's matter.)
    n=0 others=""
    while [ -e "$dir/$case-$n.ppm" ]; do
      frame=$dir/$case-$n.ppm
      desk_share=$(share "$frame" "$desk")
      if [ "$desk_share" -lt 99 ]; then
        drawn=$(part_share "$frame" "$client" "$desk")
        [ "$drawn" -le 50 ] || others+="frame $n ($drawn % of the page's part is the desktop, $desk_share % of the whole) "
      fi
      n=$((n + 1))
    done
    [ -z "$others" ] && [ "$n" -le 1 ] && [ "$tries" -lt 4 ] || break
    echo "note: $case: the watcher read the screen $n times only (try $tries); the window is shown again"
    "$undo"
  done
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/$case"-*.ppm "$VEXO_SCREEN_SHOTS/"
  [ "$n" -gt 1 ] || [ -n "$others" ] || fail "$case: the watcher saw the screen change $n times in $tries tries: $(tr '\n' ' ' <"$dir/$case.txt")"
  # A page that has not drawn after the framework's bound is shown all the same: a machine too
  # busy for the page says nothing of the window's first frames.
  if [ "$(grep -c 'the page drew no frame' "$log" 2>/dev/null || true)" != "${limits:-0}" ]; then
    echo "note: $case: the page drew no frame within the bound; its first pictures are not judged"
  else
    [ -z "$others" ] || fail "$case: the window appeared before its page: $others; $(tr '\n' ' ' <"$dir/$case.txt")"
  fi
  wait_for "$case: the shown library window has the keyboard" library_focused
}

start_first() { start_vexo --library; }
start_over() { stop_vexo; : >"$log"; }
watch "start-$compositor-$gdk_scale" start_over start_first
wait_for "the library page loads" true_in library 'document.readyState === "complete"'
invoke library 'plugin:window|hide' >/dev/null || fail "the library window hides"
wait_for "the library window is hidden" window_not_shown library
show_again() { timeout 30 "$vexo" --library >/dev/null 2>&1 || fail "the second launch"; }
hide_again() {
  invoke library 'plugin:window|hide' >/dev/null || fail "the library window hides"
  wait_for "the library window is hidden" window_not_shown library
}
watch "again-$compositor-$gdk_scale" hide_again show_again

### A library window that comes on screen late leaves the keyboard where the user has gone since
# Asked for from another program's window, with its page kept busy, the window comes on screen only
# after the user has moved to a pin window of the program; keys pressed then still reach the pin window.
convert -size 300x200 gradient:'#ff2200-#0033ff' "png32:$dir/picture.png"
item=$(import_one "$dir/picture.png") || fail "import a picture to pin"
[ "$(invoke library pin_asset "{\"id\":\"$item\"}")" = null ] || fail "pin_asset answers null"
pin_window() { xdotool search --onlyvisible --name '^Pinned Screenshot — Vexo$' 2>/dev/null | head -1; }
pin_shown() { [ -n "$(pin_window)" ]; }
wait_for "the pin window is on screen" pin_shown
pin_drawn() { true_in "pin-$item" '!!document.querySelector(".pin-window__picture")?.naturalWidth'; }
wait_for "the pin window shows its picture" pin_drawn
invoke library 'plugin:window|hide' >/dev/null || fail "the library window hides once more"
wait_for "the library window is hidden once more" window_not_shown library
keys_in() { true_in "$1" '(() => { window.__keys = 0; addEventListener("keydown", () => { window.__keys += 1; }); return true; })()'; }
wait_for "the pin page counts its keys" keys_in "pin-$item"
wait_for "the library page counts its keys" keys_in library
show_picture "Elsewhere" "$dir/picture.png" +100+100
activate_window "$picture_window"
# Past the framework's bound for a page that never draws: the window comes on screen then.
"$testctl" eval library '(() => { const end = Date.now() + 6000; while (Date.now() < end); return true; })()' >/dev/null 2>&1 &
busy=$!
at_exit "kill $busy 2>/dev/null"
"$vexo" --library >/dev/null 2>&1 &
asker=$!
unmanaged() { [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | has 'Override Redirect State: yes'; }
# The library's X window: the one of its size, by its name.
library_x() {
  local x
  for x in $(xdotool search --onlyvisible --name '^Vexo$' 2>/dev/null); do
    xwininfo -id "$x" 2>/dev/null | has "Width: $width\$" && { echo "$x"; return; }
  done
}
veiled_on_screen() { local w; w=$(library_x); unmanaged "$w" && xwininfo -id "$w" | has 'Map State: IsViewable'; }
wait_for "the library window is asked for and waits for its page" veiled_on_screen
activate_window "$(pin_window)"
still_waiting=yes
veiled_on_screen || still_waiting=no
managed() { local w; w=$(library_x); [ -n "$w" ] && ! unmanaged "$w" && xprop -id "$w" WM_STATE 2>/dev/null | has Normal; }
wait_for -t 60 "the late library window comes on screen" managed
wait "$asker" || fail "the late launch"
if [ "$still_waiting" = no ]; then
  echo "note: the library window came on screen before the pin window was active; its focus is not judged"
else
  pin_keys() { [ "$(eval_in "pin-$item" 'window.__keys')" -ge 1 ] 2>/dev/null; }
  key_to_pin() { xdotool key shift; pin_keys; }
  wait_for "a key pressed after the late library window appeared reaches the pin window" key_to_pin
  expect_eq "$(eval_in library 'window.__keys')" 0 "keys reaching the late library window"
  [ "$(invoke library 'plugin:window|is_focused')" = false ] || fail "the late library window took the focus"
fi

expect_no_page_errors
finish "library first frames ($compositor, scale $gdk_scale): all checks passed"
