#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and rows.py.
# A user's scrolling screenshot of a long page in a browser: the overlay's selection over the
# page, scrolling capture chosen, the page scrolled with the wheel under the region, Done; the
# library then holds one PNG taller than the screen whose rows are the page's rows, in order,
# none twice, equal to the browser's own full-page rendering. Then Done while scrolling, a
# capture window closed by hand and the desktop command and Escape that cancel; in a second run
# whose saves are slow, Done twice and a cancel refused while saving, a window that ignores close
# and the pinned result; in a third, started while the browser repaints late, a partial save after
# the display was resized, then a page with a sticky sidebar, a spinner and fading pictures captured
# through the window's scrollbar.
set -euo pipefail
vexo=$1 testctl=$2 rows=$3 compare=$(dirname "$3")/compare.py
. "$(dirname "$0")/../journey.sh"
page() { eval_in "$1" "$2"; }
has_window() { window_open "$1"; }
no_window() { window_gone "$1"; }
# The toolbar's button is enabled once the overlay has the core's capabilities.
scroll_button='.vexo-capture-toolbar button[aria-label="Scrolling Screenshot"]:not([disabled])'
scroll_button_ready() { [ "$(page overlay "!!document.querySelector('$scroll_button')")" = true ]; }
items() { kind_count image; }
session_id() { page scroll-capture 'new URLSearchParams(location.search).get("sessionId")' | tr -d '"'; }
status() { "$testctl" invoke scroll-capture scroll_capture_status "{\"sessionId\":\"$(session_id)\"}" 2>&1; }
phase_is() { status | has "\"phase\":\"$1\""; }
done_() {  # done_ [allowPartial] [pinOnTop]: the control panel's Done
  "$testctl" invoke scroll-capture finish_scroll_capture "{\"sessionId\":\"$(session_id)\",\"allowPartial\":${1:-false},\"pinOnTop\":${2:-false}}" 2>&1
}
newest_asset() { ls -t "$assets"/*.png 2>/dev/null | head -1; }
web_processes() { pgrep -P "$pid" -x WebKitWebProces | sort || true; }
overlays_built() { grep -c '\[overlay\] waiting overlay built' "$log" || true; }
overlay_built_since() { [ "$(overlays_built)" -gt "$1" ]; }
# The region frame is a window of the core, found on the screen by its role.
frame_window() {
  local id
  for id in $(xdotool search --name '^vexo$' 2>/dev/null); do
    xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"scroll-capture-region"' && { echo "$id"; return 0; }
  done
  return 1
}
frame_shown() { local id; id=$(frame_window) && xwininfo -id "$id" | grep -q IsViewable; }
frame_gone() { ! frame_window >/dev/null; }
# pixel IMAGE X Y: "R G B" of one pixel.
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 rgb:- | od -An -tu1 | xargs; }
# A row's colour of the page (its left part, clear of the text).
row_colour() { python3 -c 'import sys; r, g, b = map(int, sys.argv[1:4]); sys.exit(0 if any((i * 37 % 256, i * 91 % 256, 255 - i * 2) == (r, g, b) for i in range(100)) else 1)' $1; }
# The screen shows the frame's 1 px border in the label colour just outside the selection
# (100,200 to 699,599), on every side and corner.
frame_drawn() {
  import -window root "$dir/screen.png" 2>/dev/null || return 1
  local at
  for at in "99 199" "99 400" "700 400" "700 600" "400 199" "400 600" "99 600" "700 199"; do
    [ "$(pixel "$dir/screen.png" $at)" = "247 247 247" ] || return 1
  done
}
# The hint's slot above the selection (240,164 320x28) holds its label: a dark pill with light
# text in the middle; the page shows through the slot's ends.
hint_drawn() {
  convert "$dir/screen.png" -crop 320x28+240+164 +repage -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
px = [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]
dark = sum(p == (0, 0, 0) for p in px)
light = sum(p[0] == p[1] == p[2] >= 200 for p in px)
sys.exit(0 if dark >= 1000 and light >= 20 else 1)'
}

# A 6000 px page of 100 rows, each 60 px high, numbered and in a colour of its own.
{
  echo '<!doctype html><html><head><style>html,body{margin:0;overflow-x:hidden}div{height:60px;font:24px sans-serif;padding-left:300px;box-sizing:border-box;line-height:60px}</style></head><body>'
  for i in $(seq 0 99); do printf '<div style="background:rgb(%d,%d,%d)">Row %d</div>\n' $(((i * 37) % 256)) $(((i * 91) % 256)) $((255 - i * 2)) "$i"; done
  echo '</body></html>'
} >"$dir/page.html"
# The browser's own rendering of the whole page at the window's width, to compare the stitched image with.
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$dir/chromium-headless" \
  --screenshot="$dir/reference.png" --window-size=900,6000 "file://$dir/page.html" >"$dir/headless.log" 2>&1 ||
  fail "the browser renders the reference page"
chromium --no-sandbox --no-first-run --disable-gpu --disable-smooth-scrolling --user-data-dir="$dir/chromium" \
  --window-position=0,0 --window-size=900,1000 --app="file://$dir/page.html" >"$dir/chromium.log" 2>&1 &
browser=$!
at_exit 'kill -CONT "$browser" 2>/dev/null; kill "$browser" 2>/dev/null'
wait_for "the page's window appears" xdotool search --name 'page.html'
sleep 1.5

start_vexo --capture

start_scrolling_capture() {  # start_scrolling_capture [SECONDS] [RIGHT]
  # With SECONDS the browser is held stopped that long as the overlay closes, as a loaded machine
  # repaints late: the capture must start from the page, not from what the overlay left on screen.
  # RIGHT is the selection's right edge (700 by default).
  wait_for "the overlay opens over the frozen screen" overlay_ready
  # The overlay is shown only once its page drew: a drag made before that reaches the browser and
  # selects the page's text, which the capture would then rightly show.
  overlay_takes_pointer
  # On a loaded machine the overlay can miss a drag made the moment it is ready: drag again. The drag
  # ends on the region's last pixel (a selection holds the pixel under the pointer).
  for _ in 1 2 3; do
    xdotool mousemove 100 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 300 400 sleep 0.1 mousemove $(("${2:-700}" - 1)) 599 sleep 0.1 mouseup 1
    for _ in $(seq 30); do
      scroll_button_ready && break 2
      sleep 0.1
    done
  done
  wait_for "the selection is made and scrolling capture offered" scroll_button_ready
  [ -z "${1:-}" ] || [ "$1" = 0 ] || kill -STOP "$browser"
  web_before=$(web_processes)
  page overlay "document.querySelector('$scroll_button').click()" >/dev/null
  wait_for "the overlay closes" no_window overlay
  [ -z "${1:-}" ] || [ "$1" = 0 ] || { sleep "$1"; kill -CONT "$browser"; }
  wait_for "the control panel opens" has_window scroll-capture
  wait_for "the region frame opens" frame_shown
  wait_for "the capture runs" phase_is capturing
}

### Select, scroll the page under the region, Done
start_scrolling_capture
built=$(overlays_built)
# Only the panel loads a page, in the overlay's web process: no process starts.
fresh=$(comm -13 <(echo "$web_before") <(web_processes))
[ -z "$fresh" ] || fail "the capture starts no web process: [$fresh]"
# The frame is its border alone: the page shows through inside the selection and, without a
# compositor, outside the border; the pointer reaches the page even over the border.
wait_for "the region frame's border is on the screen" frame_drawn
hint_drawn || fail "the hint's label is drawn above the selection"
for at in "242 177" "557 177"; do
  row_colour "$(pixel "$dir/screen.png" $at)" || fail "the page shows at the hint slot's end $at: $(pixel "$dir/screen.png" $at)"
done
for at in "100 400" "699 400" "200 200" "200 599" "98 400" "701 400" "200 198" "200 601"; do
  row_colour "$(pixel "$dir/screen.png" $at)" || fail "the page shows at $at beside the border: $(pixel "$dir/screen.png" $at)"
done
frame=$(frame_window)
for at in "99 400" "400 400" "50 300"; do
  under=$(xdotool mousemove $at getmouselocation --shell | sed -n 's/^WINDOW=//p')
  [ "$under" != "$((frame))" ] || fail "the pointer passes through the frame at $at"
done
"$testctl" windows | grep '"label":"scroll-capture"' | has '"x":710' || fail "the panel stands right of the selection: $("$testctl" windows | grep '"scroll-capture"')"
xdotool mousemove 400 400
for _ in $(seq 12); do xdotool click 5; sleep 0.25; done
sleep 0.6
# The overlay the capture took is made again only once the capture has ended.
[ "$(overlays_built)" = "$built" ] || fail "no waiting overlay is made while the capture runs"
got=$(done_)
[ "$got" = null ] || fail "Done answers null: $got"
wait_for "the capture windows close" no_window scroll-capture
wait_for "the waiting overlay is made again after the capture" overlay_built_since "$built"
wait_for "library.json lists the capture" output_is 1 items
asset=$(ls "$assets"/*.png 2>/dev/null | head -1 || true)
size=$(identify -format '%wx%h' "$asset" 2>/dev/null || true)
[ "${size%x*}" = 600 ] || fail "the saved PNG has the selection's width: $size"
[ "${size#*x}" -gt 1080 ] || fail "the saved PNG is taller than the screen: $size"
python3 "$rows" "$asset" 10 >"$dir/rows.txt"
python3 - "$dir/rows.txt" <<'PY' || fail "the rows come in order, none twice, whole rows 60 px: $(tr '\n' ' ' <"$dir/rows.txt")"
import sys
runs = [tuple(map(int, line.split())) for line in open(sys.argv[1])]
indices = [i for i, _ in runs]
assert len(indices) >= 20, indices
assert indices == list(range(indices[0], indices[0] + len(indices))), indices
assert all(n == 60 for _, n in runs[1:-1]), runs
PY
# Page x of the selection's left edge: 100 less the content's border, searched in 60..110.
python3 "$compare" "$asset" "$dir/reference.png" 60 110 >"$dir/compare.txt" 2>&1 ||
  fail "the stitched PNG equals the browser's own rendering of the page: $(cat "$dir/compare.txt")"
echo "against the browser's rendering: $(cat "$dir/compare.txt")"
"$testctl" events | grep '"completion-preview"' | has '"title":"Copied and Saved"' || fail "the completion card says Copied and Saved"
xclip -selection clipboard -t image/png -o >"$dir/clip.png" || fail "the clipboard offers image/png"
cmp -s "$dir/clip.png" "$asset" || fail "the clipboard holds the saved PNG"

### Done while still scrolling, then Done twice, then a window closed by hand cancels
xdotool key --window "$(xdotool search --name 'page.html' | head -1)" ctrl+Home
sleep 0.5
# A picture that stays still for 100 ms counts as stopped; a loaded machine can pause the browser's
# painting that long, so a Done that saved instead is tried again (at most six times: under a heavy
# load many tries fall in such a pause).
saved=1
for attempt in 1 2 3 4 5 6; do
  "$vexo" --capture >/dev/null 2>&1
  start_scrolling_capture
  xdotool mousemove 400 400
  ( for _ in 1 2 3 4 5; do xdotool click --repeat 8 --delay 25 5 click --repeat 8 --delay 25 4; done ) &
  scroller=$!
  sleep 0.4
  got=$(done_ || true)
  wait "$scroller"
  # Under load the browser can fall so far behind the wheel that the page is lost for a moment:
  # that capture is cancelled and the case tried again.
  if [ "$got" = "Return to captured content to continue." ]; then
    "$vexo" --cancel-scroll-capture >/dev/null 2>&1
    wait_for "the capture windows close" no_window scroll-capture
    continue
  fi
  [ "$got" = null ] || break
  saved=$((saved + 1))
  wait_for "the capture windows close" no_window scroll-capture
done
[ "$got" = "Stop scrolling briefly, then choose Done." ] || fail "Done while scrolling: $got"
wait_for "capturing again after the refusal" phase_is capturing
sleep 0.3
got=$(done_)
[ "$got" = null ] || fail "Done once the page is still: $got"
saved=$((saved + 1))
wait_for "the second capture saves" output_is "$saved" items

"$vexo" --capture >/dev/null 2>&1
start_scrolling_capture
# The panel of the capture just ended may still be on its way out: close the one visible panel.
panel=""
for _ in $(seq 50); do
  # The panel is titled "vexo" like the region frame, which carries a role of its own.
  panel=$(for id in $(xdotool search --onlyvisible --name '^vexo$' 2>/dev/null); do xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"scroll-capture-region"' || echo "$id"; done)
  [ "$(wc -w <<<"$panel")" = 1 ] && break
  sleep 0.1
done
# Through the window manager (a close request), as a user's title-bar close; `xdotool windowclose`
# would destroy the window behind the toolkit's back.
wmctrl -i -c "$panel" 2>/dev/null || fail "the panel can be closed by the window manager"
wait_for "closing the panel ends the capture" frame_gone
[ "$(items)" = "$saved" ] || fail "a cancelled capture saves nothing"
"$vexo" --capture >/dev/null 2>&1
start_scrolling_capture
"$vexo" --cancel-scroll-capture >/dev/null 2>&1
wait_for "--cancel-scroll-capture ends the capture" no_window scroll-capture
"$vexo" --cancel-scroll-capture >/dev/null 2>&1
grep -q "scrolling cancel failed: This scrolling capture is no longer active." "$log" || fail "a second cancel finds no capture"
[ "$(items)" = "$saved" ] || fail "a cancelled capture saves nothing"
"$vexo" --capture >/dev/null 2>&1
start_scrolling_capture
xdotool key Escape
wait_for "Escape anywhere ends the capture" no_window scroll-capture
[ "$(items)" = "$saved" ] || fail "Escape saves nothing"
"$vexo" --capture >/dev/null 2>&1
wait_for "a new capture can start afterwards" overlay_ready
overlay_has_keys
xdotool key Escape
wait_for "Escape is the overlay's again once the capture has ended" no_window overlay


### A second run of the program whose saves take 2 s and whose panel ignores close
stop_vexo
VEXO_TEST_SCROLL_SAVE_DELAY_MS=2000 VEXO_TEST_SCROLL_IGNORE_CLOSE=scroll-capture start_vexo --capture
xdotool key --window "$(xdotool search --name 'page.html' | head -1)" ctrl+Home
sleep 0.5
start_scrolling_capture
xdotool mousemove 400 400
for _ in $(seq 6); do xdotool click 5; sleep 0.25; done
sleep 0.6
done_ false true >"$dir/pinned.txt" 2>&1 &
pinning=$!
wait_for "the capture is saving" phase_is saving
got=$(done_ || true)
[ "$got" = "Scrolling capture is already finishing." ] || fail "Done twice: $got"
got=$("$testctl" invoke scroll-capture cancel_scroll_capture "{\"sessionId\":\"$(session_id)\"}" 2>&1 || true)
[ "$got" = "Scrolling capture is already saving." ] || fail "cancel while saving is refused: $got"
"$vexo" --cancel-scroll-capture >/dev/null 2>&1
wait "$pinning" || true
[ "$(cat "$dir/pinned.txt")" = null ] || fail "the save goes on after the refused cancels: $(cat "$dir/pinned.txt")"
saved=$((saved + 1))
wait_for "the pinned capture is in the library" output_is "$saved" items
# The panel ignores its close request: the teardown destroys it after 2 s, then pins.
wait_for "the panel that ignored close is destroyed" no_window scroll-capture
wait_for "the region frame is gone with it" frame_gone
grep -q "could not destroy scroll-capture" "$log" && fail "the stuck panel is destroyed"
grep -q "native window teardown is still pending" "$log" && fail "no window is left pending"
pinned() { "$testctl" windows | has '"label":"pin-'; }
wait_for "the result is pinned" pinned
pin=$("$testctl" windows | grep -o '{[^}]*"label":"pin-[^}]*}' | head -1)
grep -q '"x":100' <<<"$pin" && grep -q '"y":200' <<<"$pin" || fail "the pin opens where the capture was taken: $pin"
grep -q "could not be pinned" "$log" && fail "the pin is not refused"
# The pin stands over the selection's place: a third run of the program starts without it.
stop_vexo

### The display resized under a running capture: partial save only
start_vexo --capture
start_scrolling_capture 0.8
xdotool mousemove 400 400
for _ in $(seq 4); do xdotool click 5; sleep 0.25; done
sleep 0.5
# Xvfb cannot shrink its one output; the attempt leaves a smaller screen without that monitor.
xrandr --fb 1600x1000 >/dev/null 2>&1 || true
wait_for "the capture stops when the display changes" phase_is failed
status | has '"canSavePartial":true' || fail "a stopped capture can save its part: $(status)"
got=$(done_ false || true)
[ "$got" = "Return to captured content to continue." ] || fail "Done without allowPartial after the change: $got"
phase_is failed || fail "the phase stays failed: $(status)"
got=$(done_ true)
[ "$got" = null ] || fail "Done with allowPartial saves the captured part: $got"
saved=$((saved + 1))
wait_for "the partial capture is in the library" output_is "$saved" items
python3 "$rows" "$(newest_asset)" 10 >"$dir/partial.txt"
python3 - "$dir/partial.txt" <<'PY' || fail "the partial capture's rows come in order: $(tr '\n' ' ' <"$dir/partial.txt")"
import sys
indices = [int(line.split()[0]) for line in open(sys.argv[1])]
assert len(indices) >= 7, indices
assert indices == list(range(indices[0], indices[0] + len(indices))), indices
PY
grep -q "source failed: The selected display changed" "$log" || has "\[scroll\] source failed" "$log" ||
  fail "the worker logs why the source stopped"

### A page with a sticky sidebar, a spinner beside the text and pictures that fade in as they
### come into view, selected with the window's scrollbar: the capture goes on, and the saved PNG is
### the browser's own rendering outside the sidebar, the scrollbar and the spinner
kill "$browser" 2>/dev/null || true
wait "$browser" 2>/dev/null || true
{
  echo '<!doctype html><html><head><style>html,body{margin:0;overflow-x:hidden}body{display:flex;align-items:flex-start}'
  echo '#side{position:sticky;top:0;width:160px;height:100vh;flex:none;background:#e6e8f2;font:14px sans-serif;line-height:36px;padding-left:12px;box-sizing:border-box}'
  echo '#main{width:700px;flex:none}.r{height:60px;font:24px sans-serif;line-height:60px;padding-left:140px;box-sizing:border-box;position:relative}'
  echo '.spin{position:absolute;left:70px;top:18px;width:24px;height:24px;border:4px solid #222;border-top-color:transparent;border-radius:50%;box-sizing:border-box;animation:s .5s linear infinite}'
  echo '@keyframes s{to{transform:rotate(360deg)}}.pic{position:absolute;left:480px;top:10px;width:180px;height:40px;background:linear-gradient(90deg,#d22,#22d);opacity:0;transition:opacity .5s}.pic.in{opacity:1}'
  echo '</style></head><body><div id="side">'
  for i in $(seq 1 12); do echo "<div>Section $i</div>"; done
  echo '</div><div id="main">'
  for i in $(seq 0 99); do
    extra=""
    [ "$i" = 2 ] && extra='<span class="spin"></span>'
    [ $((i % 12)) = 6 ] && extra='<span class="pic"></span>'
    printf '<div class="r" style="background:rgb(%d,%d,%d)">Row %d%s</div>\n' $(((i * 37) % 256)) $(((i * 91) % 256)) $((255 - i * 2)) "$i" "$extra"
  done
  echo '</div><script>const o=new IntersectionObserver(es=>es.forEach(e=>e.isIntersecting&&e.target.classList.add("in")));document.querySelectorAll(".pic").forEach(p=>o.observe(p))</script></body></html>'
} >"$dir/moving.html"
# The reference is the settled page: its pictures drawn whole from the start, since a headless
# rendering can be taken before every fade has ended; its sidebar stands at the page's top.
sed 's/opacity:0;transition:opacity .5s/opacity:1/' "$dir/moving.html" >"$dir/moving-settled.html"
grep -q '#22d);opacity:1}' "$dir/moving-settled.html" || fail "the settled reference page shows its pictures"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$dir/chromium-headless2" \
  --virtual-time-budget=3000 --screenshot="$dir/moving-reference.png" --window-size=900,6000 "file://$dir/moving-settled.html" \
  >"$dir/headless2.log" 2>&1 || fail "the browser renders the moving page"
chromium --no-sandbox --no-first-run --disable-gpu --disable-smooth-scrolling --user-data-dir="$dir/chromium2" \
  --window-position=0,0 --window-size=900,1000 --app="file://$dir/moving.html" >"$dir/chromium2.log" 2>&1 &
browser=$!
wait_for "the moving page's window appears" xdotool search --name 'moving.html'
sleep 1.5
"$vexo" --capture >/dev/null 2>&1
# From the sidebar to past the window's edge: the scrollbar is inside the selection.
start_scrolling_capture 0 895
sleep 0.5
phase_is capturing || fail "a spinning page is captured before the first scroll: $(status | head -c 300)"
xdotool mousemove 500 400
for _ in $(seq 10); do xdotool click 5; sleep 0.7; done
sleep 1.5
phase_is capturing || sleep 3
phase_is capturing || fail "the capture goes on past the sidebar, the scrollbar and the fading pictures: $(status | sed 's/"image":"[^"]*"/"image":…/' | head -c 600)"
got=$(done_)
[ "$got" = null ] || fail "Done saves the moving page: $got"
saved=$((saved + 1))
wait_for "the moving page's capture is in the library" output_is "$saved" items
python3 "$(dirname "$0")/compare_moving.py" "$(newest_asset)" "$dir/moving-reference.png" 60 110 >"$dir/moving.txt" 2>&1 ||
  fail "the moving page's PNG is the browser's rendering outside the moving areas: $(cat "$dir/moving.txt")"
echo "moving page against the browser's rendering: $(cat "$dir/moving.txt")"

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- log"; grep -v "^.\{27\}info" "$log" | tail -40; grep -i "scroll" "$log" | tail -30; } >&2
[ "$failures" -eq 0 ] && echo "scrolling capture journey ok"
exit "$failures"
