#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --size 3840x2160x24. Arguments: the vexo program, vexo-testctl
# and the desktop's Xft.dpi. A 200 % desktop (GDK_SCALE=2, with the text resolution given): the
# overlay covers every device pixel of the screen, and a dragged region is saved as exactly the
# screen's device pixels under it.
set -euo pipefail
vexo=$1 testctl=$2 dpi=$3
. "$(dirname "$0")/../journey.sh"
page() { eval_in overlay "$1"; }
echo "Xft.dpi: $dpi" | xrdb -merge
export GDK_SCALE=2

scene_picture "$dir/scene.png"
convert "$dir/scene.png" -resize 1600x1000! "$dir/scene-large.png"
show_picture scene "$dir/scene-large.png" +300+300
activate_window "$picture_window"
still_screenshot "$dir/before.png"

start_vexo --capture
wait_for "the overlay opens over the frozen screen" true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'
overlay_xid=$(window_named '^vexo$')
for w in $(xdotool search --name '^vexo$' 2>/dev/null); do
  xwininfo -id "$w" | has 'Map State: IsViewable' && overlay_xid=$w
done
expect_eq "$(xwininfo -id "$overlay_xid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')" 3840x2160 "the overlay window's device pixels"
covers() {
  [ "$(page '(() => { const r = document.querySelector(".vexo-overlay__frozen").getBoundingClientRect();
    return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight; })()')" = true ]
}
wait_for "the frozen picture covers the overlay's page" covers
overlay_takes_pointer

# 800 x 400 device pixels: from the first pixel of the region to its last.
xdotool mousemove 400 400 sleep 0.1 mousedown 1 sleep 0.1 mousemove 800 600 sleep 0.1 mousemove 1199 799 sleep 0.1 mouseup 1
selected() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state')" = '"selecting"' ]; }
wait_for "the region is selected" selected
xdotool key Return
wait_for "the overlay closes after Enter" overlay_gone
saved() { [ "$(kind_count image)" = 1 ]; }
wait_for "library.json lists the capture" saved
asset=$(ls "$assets"/*.png 2>/dev/null | head -1 || true)
expect_eq "$(identify -format '%wx%h' "$asset")" 800x400 "the saved PNG's size in device pixels"
convert "$dir/before.png" -crop 800x400+400+400 +repage "$dir/expected.png"
[ "$(compare -metric AE "$asset" "$dir/expected.png" null: 2>&1 || true)" = 0 ] || fail "the saved PNG holds the screen's device pixels"

expect_no_page_errors
finish "HiDPI journey at Xft.dpi $dpi: all checks passed"
