#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. A user marks
# a screenshot: the screen freezes over a picture window, a region is dragged, R picks the
# rectangle tool, a drag inside the region draws it and Enter saves. The saved PNG is the frozen
# screen with the rectangle in the preset colour, the editable source is the unmarked screen, and
# the project file holds the rectangle in selection units. The page sends the rows it drew and the
# saved PNG holds exactly the pixels of the PNG the page itself makes of them.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
annotations=$XDG_DATA_HOME/vexo/Annotations
page() { eval_in overlay "$1"; }

scene_picture "$dir/scene.png"
show_picture scene "$dir/scene.png" +100+120
activate_window "$picture_window"
still_screenshot "$dir/before.png"

start_vexo --capture

wait_for "the overlay opens over the frozen screen" overlay_ready
overlay_takes_pointer
xdotool mousemove 200 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 300 280 sleep 0.1 mousemove 519 399 sleep 0.1 mouseup 1
wait_for "the region is selected" overlay_state_is selecting
xdotool key r
wait_for "R starts annotating" overlay_state_is annotating
[ "$(page 'document.querySelector("[aria-label=\"Rectangle (R)\"]")?.getAttribute("aria-pressed")')" = '"true"' ] || fail "the rectangle tool is pressed"
xdotool mousemove 250 240 sleep 0.1 mousedown 1 sleep 0.1 mousemove 300 280 sleep 0.1 mousemove 400 330 sleep 0.1 mouseup 1
undo_enabled() { [ "$(page 'document.querySelector("[aria-label=\"Undo\"]")?.disabled')" = false ]; }
wait_for "the rectangle is one undoable step" undo_enabled
# A pixel mosaic brushed over another part: M, then a drag.
xdotool key m
wait_for "M picks the mosaic" output_is '"true"' page 'document.querySelector("[aria-label=\"Mosaic (M)\"]")?.getAttribute("aria-pressed")'
xdotool mousemove 450 250 sleep 0.1 mousedown 1 sleep 0.1 mousemove 470 270 sleep 0.1 mousemove 500 300 sleep 0.1 mouseup 1
# A new mark is selected, so the options panel offers to delete it.
mark_selected() { [ "$(page '[...document.querySelectorAll(".vexo-tool-options button")].some((b) => b.textContent === "Delete annotation")')" = true ]; }
wait_for "the mosaic is made" mark_selected
# Rows that are not the prepared selection's are refused, and the capture stays open.
doc='{"schemaVersion":1,"canvas":{"width":320,"height":200},"sourcePixels":{"width":320,"height":200},"marks":[]}'
token=$("$testctl" invoke overlay prepare_capture_annotation "$(python3 -c 'import json,sys; print(json.dumps({"request": {"selection": {"x": 200, "y": 200, "width": 320, "height": 200}, "documentJson": sys.argv[1]}}))' "$doc")" | tr -d '"')
head -c 1000 /dev/zero >"$dir/short.rgba"
refused=$("$testctl" invoke overlay confirm_drawn_capture '{}' --header "x-vexo-annotation-token=$token" --body "$dir/short.rgba" 2>&1 || true)
case "$refused" in *"The capture image is invalid."*) ;; *) fail "rows of the wrong size are refused: $refused" ;; esac
overlay_state_is annotating || fail "a refused confirmation keeps the overlay"
# The page hands the core the rows it drew, which the core encodes. The PNG the web view makes of
# the same canvas (the page's own export) is kept aside, holding the confirmation until it is read.
page '(() => { const rows = CanvasRenderingContext2D.prototype.getImageData;
  CanvasRenderingContext2D.prototype.getImageData = function (...args) {
    if (this.canvas.width === 320 && this.canvas.height === 200) window.__pageExport = this.canvas.toDataURL("image/png");
    return rows.apply(this, args); };
  const send = window.fetch; let release; const held = new Promise((done) => (release = done));
  window.__release = () => (release(), true);
  window.fetch = (url, init) => String(url).endsWith("confirm_drawn_capture") ? held.then(() => send(url, init)) : send(url, init);
  return true; })()' >/dev/null
xdotool key Return
wait_for "the page drew the selection" output_is true page 'typeof window.__pageExport === "string"'
page 'window.__pageExport' | python3 -c 'import base64,json,sys; sys.stdout.buffer.write(base64.b64decode(json.load(sys.stdin).split(",", 1)[1]))' >"$dir/page-export.png"
page 'window.__release()' >/dev/null
wait_for "Enter saves and closes the overlay" overlay_gone
wait_for "library.json lists the capture" output_is 1 kind_count image

asset=$(ls "$assets"/*.png 2>/dev/null | head -1 || true)
project=$(ls "$annotations"/*.json 2>/dev/null | head -1 || true)
source=$(ls "$annotations"/*.source.png 2>/dev/null | head -1 || true)
[ -n "$asset" ] && [ -n "$project" ] && [ -n "$source" ] || fail "the capture, its project and its source are saved: $(ls -R "$XDG_DATA_HOME/vexo")"
if [ -n "$project" ]; then
  python3 - "$project" <<'PY' || fail "the project holds the rectangle: $(cat "$project")"
import json, sys
doc = json.load(open(sys.argv[1]))["document"]
assert doc["canvas"] == {"height": 200, "width": 320}, doc["canvas"]
assert doc["sourcePixels"] == {"height": 200, "width": 320}, doc["sourcePixels"]
rect_mark, mosaic = doc["marks"]
mark = rect_mark
assert mosaic["kind"] == "mosaic" and mosaic["style"] == "pixel" and mosaic["brushDiameter"] == 20, mosaic
assert mosaic["points"][0] == {"x": 250, "y": 50} and mosaic["points"][-1] == {"x": 300, "y": 100}, mosaic["points"]
assert mark["kind"] == "rectangle" and mark["color"] == "cherry" and mark["width"] == 3, mark
assert mark["rect"] == {"height": 90, "width": 150, "x": 50, "y": 40}, mark["rect"]
PY
fi
convert "$dir/before.png" -crop 320x200+200+200 +repage "$dir/expected.png"
[ "$(identify -format '%wx%h' "$asset")" = 320x200 ] || fail "the saved PNG has the selection's size"
[ "$(compare -metric AE "$source" "$dir/expected.png" null: 2>&1 || true)" = 0 ] || fail "the editable source is the unmarked screen"
# The stroke's middle on the top edge is the preset colour; beyond the stroke's reach every pixel
# is the screen's.
[ "$(convert "$asset" -format '%[hex:p{125,40}]' info:)" = FA476EFF ] || fail "the rectangle's stroke: $(convert "$asset" -format '%[hex:p{125,40}]' info:)"
# The mosaic's reach: its points' box grown by half the brush.
marks_reach=(-draw 'rectangle 46,36 204,134' -draw 'rectangle 238,38 312,112')
convert "$asset" -fill black "${marks_reach[@]}" "$dir/asset-masked.png"
convert "$dir/expected.png" -fill black "${marks_reach[@]}" "$dir/expected-masked.png"
[ "$(compare -metric AE "$dir/asset-masked.png" "$dir/expected-masked.png" null: 2>&1 || true)" = 0 ] || fail "outside the marks the saved PNG is the screen"
[ "$(compare -metric AE "$asset" "$dir/page-export.png" null: 2>&1 || true)" = 0 ] || fail "the saved PNG holds the pixels of the page's own export"
convert "$asset" -crop 30x30+260+60 +repage "$dir/mosaic.png"
convert "$dir/expected.png" -crop 30x30+260+60 +repage "$dir/under-mosaic.png"
[ "$(compare -metric AE "$dir/mosaic.png" "$dir/under-mosaic.png" null: 2>&1 || true)" != 0 ] || fail "the mosaic changes the pixels it covers"

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- log"; grep -v "^.\{27\}info" "$log" | tail -30; } >&2
[ "$failures" -eq 0 ] && echo "annotation journey ok"
exit "$failures"
