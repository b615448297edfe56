#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. 400 quick
# pen strokes on a large selection, then R at once and a drag, P and 90 strokes more with Ctrl+Z
# after the 60th and Enter after the last: the web engine may hand the keys on ahead of the
# strokes still queued, yet every stroke is one pen mark where it was drawn, in order, only the
# drag after R is a rectangle, the undo takes back the 60th stroke and Enter saves the last one.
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
# The strokes stay above the toolbar, which sits at the selection's foot.
strokes=()
for row in $(seq 0 19); do
  for col in $(seq 0 19); do
    x=$((150 + col * 80)) y=$((150 + row * 30))
    strokes+=(mousemove $x $y mousedown 1 mousemove $((x + 20)) $((y + 10)) mousemove $((x + 40)) $((y + 5)) mouseup 1)
  done
done
# Then P and 90 more strokes below them, Ctrl+Z after the 60th and Enter after the last, all at
# once: the engine hands the keys on ahead of the strokes still queued, yet the undo takes the 60th
# stroke back and Enter saves with the last.
more() {
  for n in $(seq "$1" "$2"); do
    local x=$((150 + (n % 15) * 80)) y=$((750 + n / 15 * 25))
    printf '%s\n' mousemove $x $y mousedown 1 mousemove $((x + 20)) $((y + 10)) mousemove $((x + 40)) $((y + 5)) mouseup 1
  done
}
mapfile -t before_undo < <(more 0 59)
mapfile -t after_undo < <(more 60 89)
xdotool "${strokes[@]}" key r mousemove 1500 800 mousedown 1 sleep 0.1 mousemove 1550 850 sleep 0.1 mousemove 1600 900 sleep 0.1 mouseup 1 \
  key p "${before_undo[@]}" key ctrl+z "${after_undo[@]}" key Return
wait_for -t 120 "Enter saves and closes the overlay" overlay_gone
wait_for "library.json lists the capture" output_is 1 kind_count image
project=$(ls "$annotations"/*.json 2>/dev/null | head -1 || true)
[ -n "$project" ] || fail "the project is saved"
python3 - "$project" <<'PY' || fail "the project holds the strokes, one mark each, the rectangle, and the strokes after it but the one undone"
import json, sys
marks = json.load(open(sys.argv[1]))["document"]["marks"]
kinds = [m["kind"] for m in marks]
assert kinds == ["pen"] * 400 + ["rectangle"] + ["pen"] * 89, {k: kinds.count(k) for k in set(kinds)}
def starts(m, x, y):
    return m["points"][0] == {"x": x - 100, "y": y - 100} and m["points"][-1] == {"x": x - 60, "y": y - 95}
for i, m in enumerate(marks[:400]):
    row, col = divmod(i, 20)
    assert starts(m, 150 + col * 80, 150 + row * 30), (i, m["points"])
assert marks[400]["rect"] == {"x": 1400, "y": 700, "width": 100, "height": 100}, marks[400]
after = [n for n in range(90) if n != 59]
for m, n in zip(marks[401:], after):
    assert starts(m, 150 + (n % 15) * 80, 750 + n // 15 * 25), (n, m["points"])
PY

expect_no_page_errors
finish "strokes journey"
