#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl; optional
# case names (all by default).
# A table of generated pages captured as a user does: the browser window's whole width selected,
# the page scrolled under it with wheel steps paced like a hand, Done, and the saved PNG compared
# with the browser's own full-page rendering over every pixel (pages.py, compare_page.py): the
# spinner's box with one of its real views, the sidebar's and scrollbar's columns with the rows
# they showed.
set -euo pipefail
vexo=$1 testctl=$2
shift 2
here=$(dirname "$0")
. "$here/../journey.sh"
page() { eval_in "$1" "$2"; }
scroll_button='.vexo-capture-toolbar button[aria-label="Scrolling Screenshot"]:not([disabled])'
scroll_button_ready() { [ "$(page overlay "!!document.querySelector('$scroll_button')")" = true ]; }
session_id() { page scroll-capture 'new URLSearchParams(location.search).get("sessionId")' | tr -d '"'; }
status() { "$testctl" invoke scroll-capture scroll_capture_status "{\"sessionId\":\"$(session_id)\"}" 2>&1; }
phase_is() { status | has "\"phase\":\"$1\""; }
done_() { "$testctl" invoke scroll-capture finish_scroll_capture "{\"sessionId\":\"$(session_id)\",\"allowPartial\":false,\"pinOnTop\":false}" 2>&1; }
save_area() { "$testctl" invoke scroll-capture finish_scroll_capture "{\"sessionId\":\"$(session_id)\",\"allowPartial\":true,\"pinOnTop\":false}" 2>&1; }
left_out_text="Content was still changing when last seen, so the capture ends above it."
newest_asset() { ls -t "$assets"/*.png 2>/dev/null | head -1; }
short_status() { status | sed 's/"image":"[^"]*"/"image":…/' | head -c 500; }

# case: wheel delay in ms, wheel steps, bursts they come in, region height, whether smooth
# scrolling is on.
declare -A delay=([spinner-left]=100 [spinner-third]=100 [spinner-middle]=100 [spinner-headings]=100
  [spinner-headings-save]=100 [sidebar]=100
  [whole-window]=100 [fade-50]=50 [fade-50-bursts]=50 [fade-50-fast]=50 [fade-100]=100 [fade-smooth]=100 [lazy]=50
  [list]=100 [gap]=100 [gap-50]=50 [docs]=100 [whole-window-caret]=100 [blur-50]=50 [blur-100]=100)
declare -A steps=([list]=40 [fade-50-bursts]=32)
# A hand flicks a few steps at 50 ms and pauses to read: over a tall region each picture stays in
# view while it fades in, and is saved as it ends up. A flick of the wheel is eight steps.
declare -A bursts=([fade-50]=8 [fade-50-bursts]=4)
declare -A pause=([fade-50]=0.4 [fade-50-bursts]=0.4)
# A blank stretch of 546 rows in an 800-row region, crossed at a hand's pace.
declare -A height=([gap]=800 [gap-50]=800 [fade-50]=900 [fade-50-bursts]=900 [blur-50]=800 [blur-100]=800)
declare -A smooth=([fade-smooth]=1)
# Six steps at 50 ms in a row over a 600-row region, or over an 800-row one with pictures that
# sharpen: a picture crosses the region faster than it comes in and may never be seen settled. Then Done says the capture ends above it, and saving the
# captured area saves the rows above it, the page's rows over every pixel, as tall as the panel said.
# Lazy pictures at 50 ms steps on a loaded machine, whose frames come late: one may go by before a
# view of it has stood, and is then told as left out in the same way.
declare -A may_leave_out=([fade-50-fast]=1 [blur-50]=1 [lazy]=1)
# "Save captured area" chosen while the spinners turn, instead of Done: the same rows, from the
# first row the region showed.
declare -A save_area_instead=([spinner-headings-save]=1)
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(spinner-left spinner-third spinner-middle spinner-headings spinner-headings-save sidebar docs whole-window
  whole-window-caret fade-50 fade-50-bursts fade-50-fast fade-100 fade-smooth blur-50 blur-100 lazy list gap gap-50)

[ -z "${VEXO_SCROLL_PAGES_KEEP:-}" ] || default_log=debug
start_vexo --capture
first=1
browser=
for name in "${cases[@]}"; do
  echo "--- $name"
  mkdir -p "$dir/$name"
  python3 "$here/pages.py" "$name" "$dir/$name"
  [ -z "$browser" ] || { kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; }
  flags=(--disable-smooth-scrolling)
  [ -z "${smooth[$name]:-}" ] || flags=()
  chromium --no-sandbox --no-first-run --disable-gpu "${flags[@]}" --user-data-dir="$dir/chromium-$name" \
    --window-position=0,0 --window-size=900,1000 --app="file://$dir/$name/page.html" >"$dir/$name/chromium.log" 2>&1 &
  browser=$!
  wait_for "the $name page's window appears" xdotool search --onlyvisible --name 'page.html'
  sleep 1.5
  win=$(xdotool search --onlyvisible --name 'page.html' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  cx=$X cy=$Y cw=$WIDTH
  rh=${height[$name]:-600}
  # Two columns inside the window on each side: its border is not the page.
  x0=$((cx + 2)) y0=$((cy + 60)) x1=$((cx + cw - 3)) y1=$((cy + 60 + rh - 1))
  # The reference at the page's layout width: less the scrollbar where the window shows one.
  ref_width=$cw
  grep -q '"scrollbar": true' "$dir/$name/spec.json" && ref_width=$((cw - 15))
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$dir/headless-$name" \
    --virtual-time-budget=3000 --screenshot="$dir/$name/reference.png" --window-size="$ref_width,9000" \
    "file://$dir/$name/settled.html" >"$dir/$name/headless.log" 2>&1 || fail "$name: the browser renders the reference"

  [ "$first" = 1 ] || "$vexo" --capture >/dev/null 2>&1
  first=0
  wait_for "$name: the overlay opens" overlay_ready
  overlay_takes_pointer
  for _ in 1 2 3; do
    xdotool mousemove "$x0" "$y0" sleep 0.1 mousedown 1 sleep 0.1 mousemove $(((x0 + x1) / 2)) $(((y0 + y1) / 2)) sleep 0.1 mousemove "$x1" "$y1" sleep 0.1 mouseup 1
    poll 3 scroll_button_ready && break
  done
  wait_for "$name: scrolling capture is offered" scroll_button_ready
  page overlay "document.querySelector('$scroll_button').click()" >/dev/null
  wait_for "$name: the capture runs" phase_is capturing
  sleep 0.5
  # Real views of the region: before scrolling, then between bursts of wheel steps.
  for n in 1 2 3 4 5 6 7 8 9 10; do
    import -window root -crop "$((x1 - x0 + 1))x$rh+$x0+$y0" +repage "$dir/$name/view-$n.png"
    sleep 0.1
  done
  xdotool mousemove $(((x0 + x1) / 2)) $(((y0 + y1) / 2))
  total=${steps[$name]:-24}
  n=${bursts[$name]:-4}
  for burst in $(seq "$n"); do
    xdotool click --repeat "$((total / n))" --delay "${delay[$name]}" 5
    import -window root -crop "$((x1 - x0 + 1))x$rh+$x0+$y0" +repage "$dir/$name/view-b$burst.png"
    sleep "${pause[$name]:-0}"
  done
  # A hand stops, and the pictures that came in settle.
  sleep 1.2
  phase_is capturing || fail "$name: the capture goes on to the end: $(short_status)"
  before=$(kind_count image)
  kept=
  if [ -n "${save_area_instead[$name]:-}" ]; then
    kept=$(status | grep -o '"height":[0-9]*' | head -1 | cut -d: -f2)
    got=$(save_area || true)
  else
    got=$(done_ || true)
  fi
  if [ "$got" != null ] && [ -n "${may_leave_out[$name]:-}" ] && printf '%s' "$got" | has "$left_out_text"; then
    status | has '"canSavePartial":true' || fail "$name: the panel offers to save the captured area: $(short_status)"
    kept=$(status | grep -o '"height":[0-9]*' | head -1 | cut -d: -f2)
    echo "$name: Done says content below row $kept is left out"
    got=$(save_area || true)
  fi
  if [ "$got" != null ]; then
    fail "$name: Done saves: $got"
    [ -z "${VEXO_SCROLL_PAGES_KEEP:-}" ] || { mkdir -p "$VEXO_SCROLL_PAGES_KEEP"; cp -r "$dir/$name" "$log" "$VEXO_SCROLL_PAGES_KEEP/"; }
    "$vexo" --cancel-scroll-capture >/dev/null 2>&1 || true
    wait_for "$name: the capture windows close" window_gone scroll-capture
    continue
  fi
  wait_for "$name: the capture is in the library" output_is "$((before + 1))" kind_count image
  wait_for "$name: the capture windows close" window_gone scroll-capture
  asset=$(newest_asset)
  cp "$asset" "$dir/$name/stitched.png"
  echo "$name: $(identify -format '%wx%h' "$asset")"
  [ -z "$kept" ] || [ "$(identify -format '%h' "$asset")" = "$kept" ] || fail "$name: the saved image is as tall as the panel said ($kept)"
  python3 "$here/compare_page.py" "$asset" "$dir/$name/reference.png" "$dir/$name/spec.json" "$dir/$name"/view-*.png \
    >"$dir/$name/compare.txt" 2>&1 || fail "$name: the saved PNG is the page over every pixel: $(cat "$dir/$name/compare.txt")"
  cat "$dir/$name/compare.txt"
  # To look at the pictures afterwards: VEXO_SCROLL_PAGES_KEEP names a folder to copy them into.
  [ -z "${VEXO_SCROLL_PAGES_KEEP:-}" ] || { mkdir -p "$VEXO_SCROLL_PAGES_KEEP"; cp -r "$dir/$name" "$log" "$VEXO_SCROLL_PAGES_KEEP/"; }
done
[ -z "$browser" ] || kill "$browser" 2>/dev/null || true

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- log"; grep -i "scroll" "$log" | tail -30; } >&2
[ "$failures" -eq 0 ] && echo "scrolling capture page table ok"
exit "$failures"
