#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. Pictures
# imported into the library are pinned through the library's command, and the window is checked
# on the X server: its title, size, place and always-on-top state; then the refusals.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
pin_windows() { "$testctl" windows | grep -o '"label":"pin-[^"]*"' | sort -u | wc -l; }
title_windows() { xdotool search --name '^Pinned Screenshot — Vexo$' 2>/dev/null || true; }
above() { xprop -id "$1" _NET_WM_STATE | has _NET_WM_STATE_ABOVE; }
not_above() { ! above "$1"; }
# Without an id xwininfo waits for a click: an empty id is no window.
geometry() { [ -n "$1" ] || return 1; timeout 5 xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} END {print w "x" h "+" x "+" y}'; }

convert -size 300x200 gradient:'#ff2200-#0033ff' "png32:$dir/picture.png"
convert -size 120x80 xc:'#3366cc' "png32:$dir/trashed.png"
convert -size 90x60 xc:'#cc6633' "png32:$dir/missing.png"
gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=30/1 ! \
  x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! filesink location="$dir/clip.mp4"

VEXO_LOG=debug start_library
# The library window comes on screen once its page has drawn, and takes the keyboard then: the keys
# sent below are for the pin window, so the library comes first.
wait_for_line '\[window\] (page painted, window shown whole|the page drew no frame in [0-9]+ ms; showing it anyway) label=library' ||
  fail "the library window comes on screen"

id=$(import_one "$dir/picture.png")
trashed=$(import_one "$dir/trashed.png")
missing=$(import_one "$dir/missing.png")
video=$(import_one "$dir/clip.mp4")

### A library pin: one window, the picture's size, centred, above the others
[ "$(invoke library pin_asset "{\"id\":\"$id\"}")" = null ] || fail "pin_asset answers null"
one_window() { [ "$(title_windows | wc -l)" = 1 ]; }
wait_for "one window titled Pinned Screenshot — Vexo" one_window
win=$(title_windows | head -1)
[ "$(pin_windows)" = 1 ] || fail "one pin window: $("$testctl" windows)"
"$testctl" windows | has "\"label\":\"pin-$id\",\"url\":\"[^\"]*index.html?window=pin&id=$id\"" || fail "pin window label and URL: $("$testctl" windows)"
page() { "$testctl" eval "pin-$id" "$1" 2>/dev/null || true; }
placed() { [ "$(geometry "$win")" = "300x200+810+440" ]; }
wait_for "the window is 300x200, centred on the 1920x1080 screen" placed || echo "  got $(geometry "$win"), $(timeout 5 xwininfo -id "$win" -tree | grep -c child) children; $("$testctl" windows | grep -o "{[^}]*pin-[^}]*}"); inner $(page 'innerWidth + "x" + innerHeight')" >&2
# The window manager sets the state once it manages the window, which can be after its placing.
wait_for "the pin window is always on top" above "$win" || echo "  got $(xprop -id "$win" _NET_WM_STATE)" >&2
loaded() { [ "$(page 'document.querySelector(".pin-window__picture")?.naturalWidth + "x" + document.querySelector(".pin-window__picture")?.naturalHeight')" = '"300x200"' ]; }
wait_for "the page shows the picture" loaded
wait_output "zoom reads 100%" '"100%"' page 'document.querySelector(".pin-window__value")?.textContent'
grep -q "\[pin\] screenshot opened asset_id=$id" "$log" || fail "the opening is logged"

### Pinning again raises the same window and tells its page
mark=$("$testctl" events | wc -l)
[ "$(invoke library pin_asset "{\"id\":\"$id\"}")" = null ] || fail "the second pin answers null"
told() { "$testctl" events | grep '"pin-on-top"' | has "\"target\":\"pin-$id\""; }
wait_for "the pin window receives pin-on-top" told
[ "$(title_windows | wc -l)" = 1 ] || fail "still one pin window"
[ "$(geometry "$win")" = "300x200+810+440" ] || fail "the raised window keeps its size and place: $(geometry "$win")"
[ "$(invoke toast pin_asset "{\"id\":\"$id\"}")" = null ] || fail "the completion preview may pin"

### Unpin drops the always-on-top state; Ctrl+W closes
page '(document.querySelector("[data-pinned]").click(), true)' >/dev/null
wait_for "Unpin drops _NET_WM_STATE_ABOVE" not_above "$win"
unpinned() { [ "$(page 'document.querySelector("[data-pinned]").dataset.pinned')" = '"false"' ]; }
wait_for "the button turns to Pin on Top" unpinned
[ "$(page 'document.querySelector("[data-pinned]").getAttribute("aria-label")')" = '"Pin on Top"' ] || fail "the button reads Pin on Top"
activate_window "$win" || true
xdotool key ctrl+shift+w
sleep 0.3
[ "$(pin_windows)" = 1 ] || fail "Ctrl+Shift+W leaves the window open"
xdotool key ctrl+w
# The X window can outlive the label for a moment; a later search by title must not find it.
closed() { [ "$(pin_windows)" = 0 ] && [ -z "$(title_windows)" ]; }
wait_for "Ctrl+W closes the pin window" closed

### A capture confirmed with the pin flag opens over its selection
"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens" overlay_ready
doc='{\"schemaVersion\":1,\"canvas\":{\"width\":300,\"height\":200},\"sourcePixels\":{\"width\":300,\"height\":200},\"marks\":[]}'
token=$(invoke overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":200,\"y\":150,\"width\":300,\"height\":200},\"documentJson\":\"$doc\"}}" | tr -d '"')
invoke overlay confirm_capture '{}' --header x-vexo-pin-on-top=true --header x-vexo-annotation-token="$token" --body "$dir/picture.png" >/dev/null ||
  fail "confirm_capture with the pin flag"
# As the overlay's page does once its confirmation is answered.
invoke overlay 'plugin:window|close' >/dev/null || fail "the overlay closes itself"
wait_for "the pinned capture opens" one_window
# The window is looked up again on each try: the first one found by title may still be going.
over_selection() { captured=$(title_windows | tail -1); [ "$(geometry "$captured")" = "300x200+200+150" ]; }
captured=
wait_for "the pinned capture lies over its selection" over_selection || echo "  got $(geometry "$captured" || true)" >&2
wait_for "the pinned capture is always on top" above "$captured"
label=$("$testctl" windows | grep -o '"label":"pin-[^"]*"' | head -1 | cut -d'"' -f4)
shows() { [ "$("$testctl" eval "$label" 'document.querySelector(".pin-window__picture")?.naturalWidth' 2>/dev/null)" = 300 ]; }
wait_for "the pinned capture shows its picture" shows
# The Close button, 28 px in the top-right corner, clicked as a user would once the window takes
# the pointer.
takes_pointer "$label" 480 170
xdotool click 1
wait_for "Close closes the pinned capture" closed

### Another program destroying the pin window (past the window manager) closes it; vexo lives on
[ "$(invoke library pin_asset "{\"id\":\"$id\"}")" = null ] || fail "pin_asset answers null once more"
wait_for "the pin window opens again" one_window
wait_for "its page shows the picture" loaded
xdotool windowclose "$(title_windows | head -1)"
wait_for "the destroyed pin window is no longer listed" closed
window_open library || fail "vexo answers with its library after the pin window was destroyed: $("$testctl" windows 2>&1)"
grep -q "its X window was destroyed by another client label=pin-$id" "$log" || fail "the destruction is logged"

### Refusals: no window opens for any of them
invoke library move_to_trash "{\"id\":\"$trashed\"}" >/dev/null || fail "trash an item"
for f in "$assets"/*.png; do [ "$(identify -format '%wx%h' "$f")" = 90x60 ] && rm -f "$f"; done
missing_text=$(invoke library pin_asset "{\"id\":\"$missing\"}" 2>&1) && fail "a pin of an item whose file is gone fails"
[ -n "$missing_text" ] && [ "$missing_text" != null ] || fail "the missing file is refused with its message"
expect "Only the library or completion preview can pin a screenshot." overlay pin_asset "{\"id\":\"$id\"}"
expect "Invalid screenshot." library pin_asset '{"id":"not-an-id"}'
expect "Screenshot not found." library pin_asset '{"id":"6f1c2a7e-1111-4222-8333-944455556666"}'
expect "Only active screenshots can be pinned." library pin_asset "{\"id\":\"$trashed\"}"
expect "Only active screenshots can be pinned." library pin_asset "{\"id\":\"$video\"}"
[ "$(pin_windows)" = 0 ] || fail "no window opened for a refused pin"

exit $failures
