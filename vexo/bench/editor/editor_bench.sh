#!/usr/bin/env bash
# See CMakeLists.txt. Arguments: VEXO TESTCTL [ROUNDS]. Prints the medians in milliseconds and
# their ratio.
set -euo pipefail
vexo=$1 testctl=$2 rounds=${3:-8}
dir=$VEXO_TEST_SESSION_DIR
now() { date +%s%N; }
until_true() { for _ in $(seq 6000); do "$@" && return 0; sleep 0.005; done; echo "timed out: $*" >&2; exit 1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A screenshot-like picture: noise that PNG cannot shrink much, as real screens are.
convert -size 3840x2160 plasma:fractal -blur 0x1 "png32:$dir/screen.png"
"$vexo" --autostart >"$dir/vexo.log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
until_true "$testctl" windows >/dev/null 2>&1
id=$("$testctl" invoke library import_media "{\"paths\":[\"$dir/screen.png\"]}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["ids"][0])')
editor=editor-$id
"$testctl" invoke library open_editor "{\"id\":\"$id\"}" >/dev/null
page() { "$testctl" eval "$editor" "$1" 2>/dev/null || true; }
ready() { [ "$(page '!!document.querySelector(".editor-window__picture canvas")')" = true ]; }
until_true ready
sleep 1
# One rectangle, drawn through the page's own pointer input.
page "(() => { const c = document.querySelector('.editor-window__picture canvas'); const r = c.getBoundingClientRect();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', bubbles: true }));
  const at = (t, fx, fy, b) => c.dispatchEvent(new PointerEvent(t, { bubbles: true, clientX: r.left + fx * r.width, clientY: r.top + fy * r.height, button: 0, buttons: b, pointerId: 1 }));
  setTimeout(() => { at('pointerdown', 0.2, 0.2, 1); at('pointermove', 0.4, 0.4, 1); at('pointermove', 0.6, 0.6, 1); at('pointerup', 0.6, 0.6, 0); }, 100);
  return true; })()" >/dev/null
drawn() { [ "$(page 'document.querySelectorAll("[aria-label=Undo]:not([disabled])").length')" = 1 ]; }
until_true drawn
idle() { [ "$(page 'document.querySelector(".editor-window").getAttribute("aria-busy")')" = null ]; }

ours=() peers=()
for round in $(seq "$rounds"); do
  out=$dir/ours-$round.png
  "$testctl" dialog-answer "{\"paths\":[\"$out\"]}"
  t=$(now)
  page '(document.querySelector("[aria-label=\"Save As…\"]").click(), true)' >/dev/null
  until_true test -s "$out"
  until_true idle
  ours+=($(( ($(now) - t) / 1000000 )))

  t=$(now)
  convert "$dir/screen.png" -fill none -stroke '#fa476e' -strokewidth 6 -draw 'rectangle 768,432 2304,1296' "png32:$dir/peer-$round.png"
  peers+=($(( ($(now) - t) / 1000000 )))
done
[ "$(identify -format '%wx%h' "$dir/ours-1.png")" = 3840x2160 ] || { echo "the saved file is not 3840x2160" >&2; exit 1; }
o=$(printf '%s\n' "${ours[@]}" | median) p=$(printf '%s\n' "${peers[@]}" | median)
echo "editor Save As 3840x2160, press to file on disk: median ${o} ms (rounds: ${ours[*]})"
echo "ImageMagick convert -draw to PNG (one process): median ${p} ms (rounds: ${peers[*]})"
echo "ours/ImageMagick $(python3 -c "print(round($o / $p, 2))")"
echo "PNG sizes: ours $(stat -c %s "$dir/ours-1.png") bytes, ImageMagick $(stat -c %s "$dir/peer-1.png") bytes"
