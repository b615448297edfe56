#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
# The resident library window: one that comes late leaves the keyboard to another program the user
# went to meanwhile (an X client without a user time, or a GTK program, however soon after the
# launch) and asks for attention instead, and one hidden for a while lets its page go and comes
# back whole when asked for.
set -uo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/common.sh"

# Two other programs: xev windows that print every key they get.
xev -name first-client -geometry 300x200+1300+100 >"$dir/first.keys" 2>&1 &
first_pid=$!
xev -name other-client -geometry 300x200+1300+500 >"$dir/other.keys" 2>&1 &
other_pid=$!
trap 'kill "$first_pid" "$other_pid" 2>/dev/null || true' EXIT
named_window() { xdotool search --name "^$1\$" 2>/dev/null | head -n1; }
wait_for "the two other programs' windows are up" bash -c "xdotool search --name '^first-client$' && xdotool search --name '^other-client$'"
first=$(named_window first-client) other=$(named_window other-client)
active() { xdotool getactivewindow 2>/dev/null; }
library_xid() { xdotool search --onlyvisible --name '^Vexo$' 2>/dev/null | head -n1; }
painted() { [ "$(grep -c 'page painted, window shown whole label=library' "$log")" -ge "$1" ]; }
# Whether the library window asks for attention (the window manager's state of an urgent window).
asks_attention() { xprop -id "$(library_xid)" _NET_WM_STATE 2>/dev/null | has _NET_WM_STATE_DEMANDS_ATTENTION; }
keys_of() { grep -c 'KeyPress event' "$dir/$1.keys" || true; }

start_library --autostart
true_in library '(() => { window.__keys = 0; addEventListener("keydown", () => { window.__keys += 1; }); return true; })()' ||
  fail "the library page counts its keys"

# request_late_library MOVE: the user is in the first program and asks for the library, whose page is
# too busy to draw for a while; meanwhile MOVE (a command, or "true" for none) runs. Prints nothing.
request_late_library() {
  activate_window "$first"
  local before
  before=$(grep -c 'page painted, window shown whole label=library' "$log")
  # The page's thread busy for 6 s: the window comes when the framework stops waiting for a frame
  # (3 s after it was mapped), however loaded the machine is.
  "$testctl" eval library '(() => { const end = Date.now() + 6000; while (Date.now() < end); return true; })()' >/dev/null 2>&1 &
  local busy=$!
  sleep 0.2
  "$vexo" >/dev/null 2>&1 || fail "the second launch failed"
  "$@"
  wait_for "the late library comes on screen" painted $((before + 1))
  wait "$busy"
}

### asked for, and nothing else happened meanwhile: the library takes the keyboard
request_late_library true
wait_for "the late library takes the keyboard when the user stayed" library_focused
asks_attention && fail "a library that got the keyboard asks for attention"
wmctrl -c Vexo
wait_for "the library hides" bash -c "! xdotool search --onlyvisible --name '^Vexo$'"

### another program activated meanwhile keeps the keyboard; the library asks for attention
request_late_library activate_window "$other"
wait_for "the library is managed" bash -c "xprop -root _NET_CLIENT_LIST | grep -q \"$(printf '%#x' "$(library_xid)")\""
# Two of the page's frames after it came: the window manager has decided on the focus by then.
true_in library 'new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))'
expect_eq "$(active)" "$other" "the active window after the late library came"
grep -q 'the user moved on since it was asked for; shown without the focus label=library other_program=true' "$log" ||
  fail "the library did not see the move to the other program"
wait_for "the late library asks for attention" asks_attention
before_other=$(keys_of other) before_first=$(keys_of first)
xdotool key --clearmodifiers x
wait_for "the key press reaches the other program" output_is $((before_other + 1)) keys_of other
expect_eq "$(keys_of first)" "$before_first" "keys that reached the first program"
expect_eq "$(eval_in library 'window.__keys')" 0 "keys that reached the library"
focus_library
wait_for "the library asks for attention no more once it has the keyboard" bash -c "! xprop -id $(library_xid) _NET_WM_STATE | grep -q DEMANDS_ATTENTION"
wmctrl -c Vexo
wait_for "the library hides" bash -c "! xdotool search --onlyvisible --name '^Vexo$'"

### the user goes to another program after the launch: it keeps the keyboard, however soon
# A GTK program (an image viewer): it names a window for its user time and writes the time on its
# toplevel. The switch is a click into the window, a fraction of a second after the launch; the
# library comes late (its page busy), so the switch is always before it appears.
convert -size 320x200 xc:'#cc6633' "$dir/viewed.png"
eog -n "$dir/viewed.png" >"$dir/eog.log" 2>&1 &
eog_pid=$!
trap 'kill "$first_pid" "$other_pid" "$eog_pid" 2>/dev/null || true' EXIT
gtk_window() { for w in $(xdotool search --class eog 2>/dev/null); do xwininfo -id "$w" | has IsViewable && xprop -id "$w" | has _NET_WM_USER_TIME_WINDOW && echo "$w"; done | head -n1; }
wait_for "the GTK program's window is up" eval '[ -n "$(gtk_window)" ]'
gtk=$(gtk_window)
# centre WINDOW: the screen point at its middle.
centre() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print int(x + w / 2), int(y + h / 2)}'; }
page_busy() { ! timeout 1 "$testctl" eval library 'true' >/dev/null 2>&1; }
# focus_case FROM TO DELAY: the user is in FROM, launches the program again, and DELAY seconds later
# clicks into TO ("-" for no switch: the library then takes the keyboard).
declare -A windows=([xev]="$first" [other-xev]="$other" [gtk]="$gtk")
focus_case() {
  local case="from $1 to $2 after $3 s" from=${windows[$1]} to=${windows[$2]:--} delay=$3 before busy launcher
  activate_window "$from"
  before=$(grep -c 'page painted, window shown whole label=library' "$log")
  "$testctl" eval library '(() => { const end = Date.now() + 6000; while (Date.now() < end); return true; })()' >/dev/null 2>&1 &
  busy=$!
  wait_for "$case: the library's page is busy" page_busy
  "$vexo" >/dev/null 2>&1 &
  launcher=$!
  local waited=no
  if [ "$to" != - ]; then
    sleep "$delay"  # the user's own pace
    # A program without a user time tells of the switch only by being the active window, which the
    # launch reads once its process runs: a loaded machine may take longer than the delay to run it.
    if [ "$2" != gtk ]; then
      wait "$launcher" || fail "$case: the second launch failed"
      waited=yes
    fi
    read -r cx cy <<<"$(centre "$to")"
    xdotool mousemove "$cx" "$cy" click 1
  fi
  [ "$waited" = yes ] || wait "$launcher" || fail "$case: the second launch failed"
  wait_for "$case: the late library comes on screen" painted $((before + 1))
  wait "$busy"
  # Two of the page's frames after it came: the window manager has decided on the focus by then.
  true_in library 'new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))'
  if [ "$to" = - ]; then
    wait_for "$case: the library takes the keyboard" library_focused
  else
    expect_eq "$(active)" "$to" "$case: the active window"
    wait_for "$case: the library asks for attention" asks_attention
    library_focused && fail "$case: the library has the keyboard"
  fi
  wmctrl -c Vexo
  wait_for "$case: the library hides" bash -c "! xdotool search --onlyvisible --name '^Vexo$'"
}
# from | to | seconds after the launch (to a program without a user time: that long, and at least
# until the launch has run).
focus_table=(
  "xev gtk 0.1" "xev gtk 0.4" "xev gtk 1.0"
  "gtk gtk 0.1" "gtk gtk 0.4" "gtk gtk 1.0"
  "xev other-xev 0.1" "xev other-xev 0.4" "xev other-xev 1.0"
  "gtk - 0" "xev - 0"
)
for row in "${focus_table[@]}"; do
  # shellcheck disable=SC2086
  focus_case $row
done
stop_vexo

### the same at a cold start: the program's own start is the launch
for row in "gtk gtk 0.1" "gtk gtk 0.4" "xev gtk 0.4"; do
  read -r from to delay <<<"$row"
  activate_window "${windows[$from]}"
  VEXO_LOG=$default_log "$vexo" >"$log" 2>&1 &
  pid=$!
  sleep "$delay"  # the user's own pace
  read -r cx cy <<<"$(centre "${windows[$to]}")"
  xdotool mousemove "$cx" "$cy" click 1
  wait_for "cold, from $from to $to after $delay s: the library comes on screen" painted 1
  true_in library 'new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))'
  expect_eq "$(active)" "${windows[$to]}" "cold, from $from to $to after $delay s: the active window"
  stop_vexo
done

### a library hidden for a while lets its page go and comes back drawn, its captures listed
gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! pngenc ! filesink location="$dir/picture.png"
VEXO_TEST_LIBRARY_IDLE_MS=1500 start_library --autostart
import_one "$dir/picture.png" >/dev/null
web_processes() { pgrep -P "$pid" -x WebKitWebProces | wc -l; }
with_page=$(web_processes)
wait_for "the hidden library lets its page go" grep -q '\[window\] library page released after' "$log"
wait_for "its web process ends" output_is $((with_page - 1)) web_processes
"$vexo" >/dev/null 2>&1 || fail "the second launch failed"
wait_for "the library comes back on screen" painted 1
wait_for "the library comes back with its capture" true_in library 'document.querySelectorAll(".library-card img.library-card__media").length === 1'
library_shown || fail "the library is shown"
wait_for "the shown library keeps its page" output_is "$with_page" web_processes
stop_vexo

finish "resident library checks passed"
