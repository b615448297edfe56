#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. 400 quick
# pen strokes on a large selection, then R at once and a drag: the web engine may hand the key on
# ahead of the strokes still queued, yet every stroke is one pen mark where it was drawn, in
# order, and only the drag after R is a rectangle, in the saved project.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
annotations=$XDG_DATA_HOME/vexo/Annotations
page() { eval_in overlay "$1"; }

start_vexo --capture
wait_for "the overlay opens over the frozen screen" overlay_ready
overlay_takes_pointer
xdotool mousemove 100 100 sleep 0.1 mousedown 1 sleep 0.1 mousemove 900 500 sleep 0.1 mousemove 1799 999 sleep 0.1 mouseup 1
wait_for "the region is selected" overlay_state_is selecting
xdotool key p
wait_for "P starts annotating" overlay_state_is annotating
# Every release the page has handled, to know when it has caught up. The strokes stay above the
# toolbar, which sits at the selection's foot.
page '(window.__ups = 0, addEventListener("pointerup", () => window.__ups++, true), true)' >/dev/null
strokes=()
for row in $(seq 0 19); do
  for col in $(seq 0 19); do
    x=$((150 + col * 80)) y=$((150 + row * 30))
    strokes+=(mousemove $x $y mousedown 1 mousemove $((x + 20)) $((y + 10)) mousemove $((x + 40)) $((y + 5)) mouseup 1)
  done
done
xdotool "${strokes[@]}" key r mousemove 1500 800 mousedown 1 sleep 0.1 mousemove 1550 850 sleep 0.1 mousemove 1600 900 sleep 0.1 mouseup 1
caught_up() { [ "$(page 'window.__ups')" = 401 ]; }
wait_for -t 120 "the page has handled every stroke" caught_up
[ "$(page 'document.querySelector("[aria-label=\"Rectangle (R)\"]")?.getAttribute("aria-pressed")')" = '"true"' ] || fail "R picks the rectangle"
xdotool key Return
wait_for "Enter saves and closes the overlay" overlay_gone
wait_for "library.json lists the capture" output_is 1 kind_count image
project=$(ls "$annotations"/*.json 2>/dev/null | head -1 || true)
[ -n "$project" ] || fail "the project is saved"
python3 - "$project" <<'PY' || fail "the project holds the strokes, one mark each, and the rectangle"
import json, sys
marks = json.load(open(sys.argv[1]))["document"]["marks"]
kinds = [m["kind"] for m in marks]
assert kinds == ["pen"] * 400 + ["rectangle"], {k: kinds.count(k) for k in set(kinds)}
for i, m in enumerate(marks[:400]):
    row, col = divmod(i, 20)
    start = {"x": 50 + col * 80, "y": 50 + row * 30}
    assert m["points"][0] == start and m["points"][-1] == {"x": start["x"] + 40, "y": start["y"] + 5}, (i, m["points"])
assert marks[400]["rect"] == {"x": 1400, "y": 700, "width": 100, "height": 100}, marks[400]
PY

expect_no_page_errors
finish "strokes journey"
