#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. The capture
# overlay's page in the running program: a region dragged over a QR code on screen, the toolbar's
# Recognize QR Codes, the marker chosen, and the code kept as a QR favourite in library.json; Esc
# goes back to the selection, a second Esc ends the capture. Then the text mode: a region dragged
# over words on screen is recognised into the result panel and a Text History record, Copy Text
# puts the words on the clipboard, and the panel's Close ends the capture.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
page() { eval_in overlay "$1"; }
page_true() { true_in overlay "$1"; }

link=https://example.com/vexo-overlay
qrencode -s 8 -m 4 -o "$dir/code.png" "$link"
show_picture code "$dir/code.png" +100+100
activate_window "$picture_window"
still_screenshot "$dir/screen.png"  # the code is painted

start_vexo --capture

wait_for "the overlay opens over the frozen screen" overlay_ready
overlay_takes_pointer
xdotool mousemove 40 40 sleep 0.1 mousedown 1 sleep 0.1 mousemove 200 200 sleep 0.1 mousemove 560 560 sleep 0.1 mouseup 1
wait_for "the selection is made" overlay_state_is selecting

### the toolbar's QR button scans the selection in the core
page 'document.querySelector("[aria-label=\"Recognize QR Codes\"]").click(), true' >/dev/null
wait_for "the scan shows its results" overlay_state_is qr-result
wait_for "a marker on the code" page_true '!!document.querySelector(".vexo-qr-marker")'
page 'document.querySelector(".vexo-qr-marker").click(), true' >/dev/null
wait_for "the card shows the link" page_true "document.querySelector(\".qr-inline-panel .qr-card__content\")?.textContent === \"$link\""
saved() {
  python3 - "$index" "$link" <<'PY'
import json, sys
items = json.load(open(sys.argv[1]))
assert any(i.get("qrText") == sys.argv[2] and i.get("isFavorite") for i in items), items
PY
}
wait_for "the chosen code is a QR favourite" saved

### Esc leaves the results for the selection; a second Esc ends the capture
xdotool key Escape
wait_for "Esc returns to the selection" overlay_state_is selecting
overlay_open || fail "the first Esc kept the capture"
xdotool key Escape
wait_for "the second Esc ends the capture" overlay_gone

### text mode: the dragged region's words, kept and copied
convert -size 1400x400 xc:white -font DejaVu-Sans -pointsize 72 -fill black -annotate +100+230 'Hello Vexo World' "$dir/words.png"
show_picture words "$dir/words.png" +100+100
activate_window "$picture_window"
still_screenshot "$dir/screen.png"
"$vexo" --ocr >/dev/null 2>&1
wait_for "the overlay opens in text mode" page_true '!!document.querySelector(".vexo-overlay__frozen") && document.querySelector(".vexo-overlay").dataset.mode === "ocr"'
overlay_takes_pointer
xdotool mousemove 150 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 600 300 sleep 0.1 mousemove 1350 450 sleep 0.1 mouseup 1
poll 60 overlay_state_is ocr-result || fail "the selection is recognised: $(page 'document.querySelector(".vexo-overlay")?.dataset.state')"
text=$(page 'document.querySelector(".vexo-ocr-result__text")?.textContent')
[ "$text" = '"Hello Vexo World"' ] || fail "the result panel shows the words: $text"
[ "$(page 'document.querySelector(".vexo-ocr-result [role=status]")?.textContent')" = '"Saved to Text History"' ] || fail "the panel says the words were kept"
kept() {
  python3 - "$index" <<'PY'
import json, sys
assert any(i.get("ocrText") == "Hello Vexo World" for i in json.load(open(sys.argv[1])))
PY
}
kept || fail "library.json holds the recognised record"
page '([...document.querySelectorAll(".vexo-ocr-result button")].find((b) => b.textContent === "Copy Text").click(), true)' >/dev/null
clipboard() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "Hello Vexo World" ]; }
wait_for "Copy Text puts the words on the clipboard" clipboard
page 'document.querySelector(".vexo-ocr-result [aria-label=Close]").click(), true' >/dev/null
wait_for "the panel's Close ends the capture" overlay_gone

[ "$failures" = 0 ] || { echo "$failures failure(s); log: $log" >&2; exit 1; }
echo "ok"
