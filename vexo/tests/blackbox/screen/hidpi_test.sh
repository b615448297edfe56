#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --pulse with the screen's size or monitors. Arguments: the
# vexo program, vexo-testctl, the desktop's Xft.dpi and its GDK_SCALE. Whatever the desktop's scale:
# the overlay covers every device pixel of its monitor, and what is saved holds exactly the
# screen's device pixels under the selection: a capture, its pin, a recording's frames and a
# scrolling capture. With two monitors, a capture on the second one as well.
set -euo pipefail
vexo=$1 testctl=$2 dpi=$3 gdk_scale=$4
. "$(dirname "$0")/../journey.sh"
page() { eval_in overlay "$1"; }
echo "Xft.dpi: $dpi" | xrdb -merge
export GDK_SCALE=$gdk_scale
# Device pixels per page pixel: the toolkit's scale times the text resolution's zoom.
scale=$(python3 -c "print($gdk_scale * $dpi / 96)")
# page_px N: device pixels N as page pixels.
page_px() { python3 -c "print(round($1 / $scale, 4))"; }
monitors=$(xrandr --listactivemonitors | awk 'NR > 1 { print $3 }' | sed 's|/[0-9]*||g')
first_monitor=$(head -1 <<<"$monitors")
# geometry WINDOW: its device pixels as WxH+X+Y.
geometry() { timeout 5 xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'; }
# same_pixels A B: the two pictures hold the same pixels but for rounding and a video's coding.
same_pixels() {
  local differ
  differ=$(compare -metric AE -fuzz "${3:-4}%" "$1" "$2" null: 2>&1 || true)
  [[ $differ =~ ^[0-9]+$ ]] && [ "$differ" -le "$(($(identify -format '%w*%h' "$1") / 100))" ]
}
newest() { ls -t "$assets"/*."$1" 2>/dev/null | head -1 || true; }

scene_picture "$dir/scene.png"
convert "$dir/scene.png" -resize 1600x1000! "$dir/scene-large.png"
show_picture scene "$dir/scene-large.png" +300+300
if [ "$(wc -l <<<"$monitors")" -gt 1 ]; then
  convert "$dir/scene.png" -rotate 180 -resize 1200x600! "$dir/scene-right.png"
  show_picture right "$dir/scene-right.png" +2000+200
fi
mkdir -p "$cfg"
default_bindings >"$cfg/shortcuts.json"
start_library
# Out of the way of the pixels read below.
invoke library 'plugin:window|hide' >/dev/null || fail "the library window hides"
wait_for "the library window is hidden" window_not_shown library
activate_window "$picture_window"
xdotool mousemove 10 10
still_screenshot "$dir/before.png"

# capture_on MONITOR X Y [W H]: a capture opened with the pointer on the monitor (WxH+X+Y in device
# pixels) covers it; a drag over W x H (600 x 300) device pixels from X,Y (the monitor's own) is
# saved as exactly the screen's pixels there.
capture_on() {
  local monitor=$1 x=$2 y=$3 width=${4:-600} height=${5:-300} ox oy
  ox=$(cut -d+ -f2 <<<"$monitor") oy=$(cut -d+ -f3 <<<"$monitor")
  xdotool mousemove $((ox + 20)) $((oy + 20))
  local images; images=$(kind_count image)
  "$vexo" --capture >/dev/null 2>&1
  wait_for "the overlay opens over the frozen screen of $monitor" true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'
  # The page may have its picture a moment before the window manager has placed its window.
  local overlay_xid=""
  overlay_placed() {
    local w
    for w in $(xdotool search --name '^vexo$' 2>/dev/null); do
      xwininfo -id "$w" | has 'Map State: IsViewable' && [ "$(geometry "$w")" = "$monitor" ] && overlay_xid=$w
    done
    [ -n "$overlay_xid" ]
  }
  poll 30 overlay_placed || fail "an overlay window covers the device pixels of $monitor: $(for w in $(xdotool search --name '^vexo$'); do geometry "$w"; done | tr '\n' ' ')"
  covers() {
    [ "$(page '(() => { const r = document.querySelector(".vexo-overlay__frozen").getBoundingClientRect();
      return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight; })()')" = true ]
  }
  wait_for "the frozen picture covers the overlay's page" covers
  # The overlay is shown whole and takes the pointer on its own monitor.
  eval_in overlay '(() => { window.__moved = false; addEventListener("pointermove", () => { window.__moved = true; }); return 1; })()' >/dev/null
  pointer_on_overlay() { xdotool mousemove $((ox + 50)) $((oy + 50)) mousemove $((ox + 60)) $((oy + 60)); true_in overlay 'window.__moved === true'; }
  wait_for "the overlay takes the pointer on $monitor" pointer_on_overlay
  # From the first pixel of the region to its last.
  xdotool mousemove $((ox + x)) $((oy + y)) sleep 0.1 mousedown 1 sleep 0.1 mousemove $((ox + x + width / 2)) $((oy + y + height / 2)) \
    sleep 0.1 mousemove $((ox + x + width - 1)) $((oy + y + height - 1)) sleep 0.1 mouseup 1
  selected() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state')" = '"selecting"' ]; }
  wait_for "the region is selected" selected
  xdotool key Return
  wait_for "the overlay closes after Enter" overlay_gone
  wait_for "library.json lists the capture" eval '[ "$(kind_count image)" = $((images + 1)) ]'
  asset=$(newest png)
  expect_eq "$(identify -format '%wx%h' "$asset")" ${width}x$height "the saved PNG's size in device pixels on $monitor, dragged from $x,$y"
  convert "$dir/before.png" -crop ${width}x$height+$((ox + x))+$((oy + y)) +repage "$dir/expected.png"
  [ "$(compare -metric AE "$asset" "$dir/expected.png" null: 2>&1 || true)" = 0 ] || fail "the saved PNG holds the screen's device pixels of $monitor"
}

### A capture: the overlay covers the monitor, the PNG holds its device pixels
capture_on "$first_monitor" 600 300
captured=$asset

### Its pin opens over the selection, showing the picture at its device size
id=$(python3 -c 'import json,sys
found = []
def walk(v):
    if isinstance(v, dict):
        if v.get("kind") == "image" and "id" in v: found.append(v["id"])
        for x in v.values(): walk(x)
    elif isinstance(v, list):
        for x in v: walk(x)
walk(json.load(open(sys.argv[1])))
print(found[-1])' "$index")
[ "$(invoke library pin_asset "{\"id\":\"$id\"}")" = null ] || fail "pin_asset answers null"
pin_window() { xdotool search --name '^Pinned Screenshot — Vexo$' 2>/dev/null | tail -1 || true; }
pinned() { local w; w=$(pin_window); [ -n "$w" ] && [ "$(geometry "$w")" = "600x300+600+300" ]; }
wait_for "the pin is 600x300 device pixels over its selection" pinned || echo "  got $(geometry "$(pin_window)" 2>/dev/null)" >&2
pin_label=pin-$(tr A-F a-f <<<"$id")
pin_loaded() { [ "$(eval_in "$pin_label" 'document.querySelector(".pin-window__picture")?.naturalWidth')" = 600 ]; }
wait_for "the pin shows its picture" pin_loaded || true
xdotool mousemove 10 10
# Inside the frame the pin draws around it: 16 device pixels in from each edge.
pin_shows() {
  import -window root -crop 568x268+616+316 +repage "$dir/pin.png" &&
    convert "$captured" -crop 568x268+16+16 +repage "$dir/pin-expected.png" && same_pixels "$dir/pin.png" "$dir/pin-expected.png" 1
}
wait_for "the pin shows the picture one to one" pin_shows ||
  echo "  $(compare -metric AE -fuzz 1% "$dir/pin.png" "$dir/pin-expected.png" null: 2>&1) pixels differ" >&2
"$testctl" eval "$pin_label" '(window.close(), true)' >/dev/null 2>&1 || true
xdotool windowclose "$(pin_window)" 2>/dev/null || true
wait_for "the pin closes" eval '[ -z "$(pin_window)" ]'

### Drags of odd device sizes from odd device pixels hold exactly the pixels dragged over
capture_on "$first_monitor" 601 303 199 99
if [ "$(cut -dx -f1 <<<"$first_monitor")" -ge 3840 ]; then
  capture_on "$first_monitor" 601 303 1601 1001
else
  capture_on "$first_monitor" 601 303 1001 501
fi

### Drags made at once after the shortcut, with no move on the overlay first, and up to 1.5 s later
# (on the frozen cover, in the hand-over, on the overlay): each saved PNG is of the dragged device
# size and holds the screen's device pixels there, whatever the scale.
capture_grabbed() { [ "$(invoke library get_shortcut_status)" = '{"label":"Shift+Ctrl+A","status":"enabled"}' ]; }
wait_for "the capture chord is grabbed" capture_grabbed
early_capture() {
  local delay=$1 x=$2 y=$3 width=$4 height=$5 images
  images=$(kind_count image)
  xdotool mousemove "$x" "$y"
  xdotool key shift+ctrl+a sleep "$delay" mousedown 1 sleep 0.1 mousemove $((x + width / 2)) $((y + height / 2)) \
    sleep 0.1 mousemove $((x + width - 1)) $((y + height - 1)) sleep 0.1 mouseup 1
  selected() { [ "$(page 'document.querySelector(".vexo-overlay")?.dataset.state')" = '"selecting"' ]; }
  wait_for "the region dragged $delay s after the shortcut is selected" selected || { xdotool key Escape; poll 10 overlay_gone; return 0; }
  overlay_has_keys
  xdotool key Return
  wait_for "the overlay closes after Enter" overlay_gone
  wait_for "library.json lists the capture" eval '[ "$(kind_count image)" = $((images + 1)) ]'
  asset=$(newest png)
  expect_eq "$(identify -format '%wx%h' "$asset")" ${width}x$height "the saved PNG's size in device pixels, dragged $delay s after the shortcut from $x,$y"
  convert "$dir/before.png" -crop ${width}x$height+$x+$y +repage "$dir/expected.png"
  [ "$(compare -metric AE "$asset" "$dir/expected.png" null: 2>&1 || true)" = 0 ] ||
    fail "the PNG dragged $delay s after the shortcut holds the screen's device pixels from $x,$y"
}
n=0
for delay in 0 0.1 0.2 0.4 0.6 0.8 1.0 1.5; do
  # Odd device pixels and sizes, one further on each time so that no selection is the last one.
  if [ $((n % 2)) = 0 ]; then early_capture "$delay" $((601 + n)) $((303 + n)) 199 99
  else early_capture "$delay" $((603 + n)) $((305 + n)) 1001 501; fi
  n=$((n + 1))
done

### A recording of the region: frames of its device size holding the screen's pixels
options='{"outputFormat":"mp4","usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":false,"highlightsClicks":false}'
state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
videos=$(kind_count video)
"$vexo" --record >/dev/null 2>&1
wait_for "the overlay opens to record" true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'
region="{\"x\":$(page_px 600),\"y\":$(page_px 300),\"width\":$(page_px 600),\"height\":$(page_px 300)}"
invoke overlay start_recording_flow "{\"request\":{\"region\":$region,\"options\":$options}}" >/dev/null || fail "start_recording_flow"
wait_for "the countdown window opens" window_open countdown
sid=$("$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//')
invoke countdown recording_countdown_ready "{\"sessionId\":\"$sid\"}" >/dev/null || fail "the countdown presents itself"
invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" >/dev/null || fail "begin_recording"
wait_for "recording" recording
wait_for "the control panel is shown" eval '"$testctl" windows | grep "\"label\":\"control-panel\"" | has "\"visible\":true"'
# The panel's window holds its whole bar at the device scale: read from the screen, the bar's colour
# reaches its four edges, and a click on each button's centre (device pixels) presses that button.
rect_of() { eval_in control-panel "(r => [r.left, r.top, r.width, r.height].join(' '))(document.querySelector('$1').getBoundingClientRect())" | tr -d '"'; }
panel_origin() {
  local at ws
  at=$(invoke control-panel 'plugin:window|outer_position') ws=$(invoke control-panel 'plugin:window|scale_factor')
  python3 -c 'import json,sys; p=json.loads(sys.argv[1]); s=float(sys.argv[2]); print(round(p["x"]*s), round(p["y"]*s))' "$at" "$ws"
}
# device_point CSS-RECT FX FY [DX DY]: the device pixel at the fractions FX, FY of a page
# rectangle, moved by DX, DY page pixels.
device_point() {
  python3 -c 'import sys; ox, oy, s = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]); x, y, w, h = map(float, sys.argv[4].split()); fx, fy, dx, dy = map(float, sys.argv[5:9]); print(round(ox + (x + w * fx + dx) * s), round(oy + (y + h * fy + dy) * s))' \
    $origin "$scale" "$1" "$2" "$3" "${4:-0}" "${5:-0}"
}
placed() { [ "$(eval_in control-panel 'getComputedStyle(document.querySelector("[data-view=control-panel]")).visibility')" = '"visible"' ]; }
wait_for "the panel is placed" placed
# The buttons' labels are drawn in the bar's type, the size of the time beside them.
sizes=$(eval_in control-panel '[".vexo-controls__time", ".vexo-controls__stop span", ".vexo-controls__pause"].map(s => document.querySelector(s)).filter(Boolean).map(e => getComputedStyle(e).fontSize).join(" ")' | tr -d '"')
[ "$(tr ' ' '\n' <<<"$sizes" | sort -u | wc -l)" = 1 ] || fail "the time and the buttons' labels at one size: $sizes"
# Two page pixels inside each edge of the bar, in its padding and away from its rounded corners:
# the bar's own dark colour, read from the screen until it shows there (the window manager places
# the window and the page draws into it in their own time on a loaded machine).
bar_spots="0.5 0 0 2|0.5 1 0 -2|0 0.5 2 0|1 0.5 -2 0|0.25 1 0 -2|0.75 1 0 -2"
bar_seen=""
bar_drawn() {
  local spot px py colour
  origin=$(panel_origin) bar=$(rect_of .vexo-controls__bar)
  import -window root "$dir/panel-screen.png" || return 1
  bar_seen=""
  while IFS= read -r spot; do
    read -r px py <<<"$(device_point "$bar" $spot)"
    colour=$(convert "$dir/panel-screen.png" -format "%[fx:int(255*p{$px,$py}.r)],%[fx:int(255*p{$px,$py}.g)],%[fx:int(255*p{$px,$py}.b)]" info:)
    python3 -c 'import sys; r, g, b = map(int, sys.argv[1].split(",")); sys.exit(0 if max(abs(r - 24), abs(g - 24), abs(b - 26)) <= 12 else 1)' "$colour" ||
      bar_seen+="($spot) at device pixel $px,$py: $colour; "
  done < <(tr '|' '\n' <<<"$bar_spots")
  [ -z "$bar_seen" ]
}
wait_for -t 60 "the bar is drawn to its four edges" bar_drawn ||
  echo "  $bar_seen(window at $origin, bar $bar at scale $scale)" >&2
# The bar changes with the state (Resume for Pause) and the window is placed again: read both anew.
# click_centre SELECTOR: a click on the button's centre once the window and the button stand still
# (two readings in a row alike).
click_centre() {
  local at last=""
  steady() {
    at="$(panel_origin) $(rect_of "$1")"
    [ "$at" = "$last" ] && return 0
    last=$at
    return 1
  }
  wait_for "the panel stands still before a click on $1" steady "$1"
  origin=$(panel_origin)
  read -r px py <<<"$(device_point "$(rect_of "$1")" 0.5 0.5)"
  xdotool mousemove "$px" "$py" click 1
}
paused() { state | has '"isPaused":true,"isTransitioning":false'; }
sleep 1
click_centre .vexo-controls__pause
wait_for "a click on the Pause button's centre pauses" paused
click_centre .vexo-controls__pause
wait_for "a click on the Resume button's centre resumes" recording
sleep 1
click_centre .vexo-controls__stop
wait_for -t 60 "the recording is saved" eval '[ "$(kind_count video)" = $((videos + 1)) ]'
wait_for "idle after the save" idle
video=$(newest mp4)
expect_eq "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$video")" 600x300 "the recording's frame size in device pixels"
ffmpeg -v error -sseof -0.5 -i "$video" -frames:v 1 -y "$dir/frame.png"
convert "$dir/before.png" -crop 600x300+600+300 +repage "$dir/expected.png"
same_pixels "$dir/frame.png" "$dir/expected.png" 8 ||
  fail "the recorded frame holds the screen's pixels of the region: $(compare -metric AE -fuzz 8% "$dir/frame.png" "$dir/expected.png" null: 2>&1) differ"

### A scrolling capture of the region: the PNG holds its device pixels
scroll_button='.vexo-capture-toolbar button[aria-label="Scrolling Screenshot"]:not([disabled])'
xdotool mousemove 10 10
images=$(kind_count image)
"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens to scroll" true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'
overlay_takes_pointer
xdotool mousemove 600 300 sleep 0.1 mousedown 1 sleep 0.1 mousemove 900 450 sleep 0.1 mousemove 1199 599 sleep 0.1 mouseup 1
wait_for "scrolling capture is offered" true_in overlay "!!document.querySelector('$scroll_button')"
page "document.querySelector('$scroll_button').click()" >/dev/null
wait_for "the overlay closes for the scrolling capture" overlay_gone
wait_for "the control panel opens" window_open scroll-capture
scroll_session() { eval_in scroll-capture 'new URLSearchParams(location.search).get("sessionId")' | tr -d '"'; }
scroll_status() { invoke scroll-capture scroll_capture_status "{\"sessionId\":\"$(scroll_session)\"}"; }
wait_for "the scrolling capture runs" eval 'scroll_status | has "\"phase\":\"capturing\""' || echo "  $(scroll_status)" >&2
panel=$(xdotool search --name '^Scrolling Screenshot$' 2>/dev/null | head -1 || true)
[ -z "$panel" ] || python3 - "$(geometry "$panel")" <<'PY' || fail "the panel stands clear of the selection: $(geometry "$panel")"
import re, sys
w, h, x, y = map(int, re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", sys.argv[1]).groups())
assert x + w <= 600 or x >= 1200 or y + h <= 300 or y >= 600, sys.argv[1]
PY
sleep 1
got=$(invoke scroll-capture finish_scroll_capture "{\"sessionId\":\"$(scroll_session)\",\"allowPartial\":true,\"pinOnTop\":false}")
[ "$got" = null ] || fail "Done answers null: $got"
wait_for "the scrolling capture is saved" eval '[ "$(kind_count image)" = $((images + 1)) ]'
asset=$(newest png)
expect_eq "$(identify -format '%wx%h' "$asset")" 600x300 "the scrolling capture's size in device pixels"
same_pixels "$asset" "$dir/expected.png" 1 || fail "the scrolling capture holds the screen's device pixels"

### Two monitors: the overlay covers the second, and its capture saves the second's pixels
if [ "$(wc -l <<<"$monitors")" -gt 1 ]; then
  capture_on "$(sed -n 2p <<<"$monitors")" 200 200
fi

expect_no_page_errors
finish "HiDPI journey at Xft.dpi $dpi, GDK_SCALE $gdk_scale on $(tr '\n' ' ' <<<"$monitors"): all checks passed"
