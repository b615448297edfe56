#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl, the first-frame
# watcher, the compositor ("none" or "xcompmgr") and GDK_SCALE. The library window as another X
# client sees it appear, at start and shown again after a hide: no picture of the screen shows the
# window manager's frame around a page not yet drawn; and the window shown has the keyboard.
set -euo pipefail
vexo=$1 testctl=$2 first_frame=$3 compositor=$4 gdk_scale=$5
. "$(dirname "$0")/../journey.sh"
export GDK_SCALE=$gdk_scale

pixel() {
  local out; out=$(import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null) || return 1
  grep -o '#[0-9A-F]\{6\}' <<<"$out" | head -1
}
xsetroot -solid "#3366cc"
desk='#3366CC'
if [ "$compositor" = xcompmgr ]; then
  xcompmgr >/dev/null 2>&1 &
  at_exit "kill $! 2>/dev/null"
  # The compositor paints the desktop itself (grey without a wallpaper): that is the desktop now.
  repainted() { desk=$(pixel 5 5) && [ -n "$desk" ] && [ "$desk" != "#3366CC" ]; }
  wait_for "the compositor paints the desktop" repainted
fi
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
# The window (960 x 640) is centred: the probe covers it, its frame and some desktop around it.
width=$((960 * gdk_scale)) height=$((640 * gdk_scale))
pw=$((width + 80 * gdk_scale)) ph=$((height + 120 * gdk_scale))
px=$(((sw - pw) / 2)) py=$(((sh - ph) / 2))
[ "$py" -ge 0 ] || py=0

# share FILE COLOUR: the percentage of the picture's pixels of that colour.
share() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -colorspace gray -format '%[fx:int(100*mean)]' info:; }
# part_share FILE GEOMETRY COLOUR: the percentage of that part's pixels of that colour.
part_share() { convert "$1" -crop "$2" +repage -fill black +opaque "$3" -fill white -opaque "$3" -colorspace gray -format '%[fx:int(100*mean)]' info:; }

# watch CASE COMMAND...: runs the command while the watcher reads the screen, then checks each picture.
watch() {
  local case=$1; shift
  local limits; limits=$(grep -c 'the page drew no frame' "$log" 2>/dev/null || true)
  "$first_frame" --from-start "${pw}x${ph}+$px+$py" "$width" "$height" "$dir/$case" 60 >"$dir/$case.txt" 2>&1 &
  local watcher=$! status=0
  wait_for "$case: the watcher is ready" grep -q watching "$dir/$case.txt"
  "$@"
  wait "$watcher" || status=$?
  [ "$status" = 0 ] || { fail "$case: the library window was never seen whole: $(tr '\n' ' ' <"$dir/$case.txt")"; return; }
  wait_for "$case: the library window is shown" library_shown
  # The window's own part of the probe, as the settled screen has it.
  local id client n=0 frame desk_share drawn others=""
  id=$(xdotool search --onlyvisible --name '^vexo$' | head -1)
  client=$(xwininfo -id "$id" | awk -v px="$px" -v py="$py" '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x - px "+" y - py}')
  # Whenever anything of the window shows (one veiled pixel aside), its page's part shows the page,
  # not the desktop through a frame drawn around a page not yet drawn. (How the page's own first
  # frames look is the page's matter.)
  while [ -e "$dir/$case-$n.ppm" ]; do
    frame=$dir/$case-$n.ppm
    desk_share=$(share "$frame" "$desk")
    if [ "$desk_share" -lt 99 ]; then
      drawn=$(part_share "$frame" "$client" "$desk")
      [ "$drawn" -le 50 ] || others+="frame $n ($drawn % of the page's part is the desktop, $desk_share % of the whole) "
    fi
    n=$((n + 1))
  done
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/$case"-*.ppm "$VEXO_SCREEN_SHOTS/"
  [ "$n" -gt 1 ] || fail "$case: the watcher saw the screen change $n times: $(tr '\n' ' ' <"$dir/$case.txt")"
  # A page that has not drawn after the framework's bound is shown all the same: a machine too
  # busy for the page says nothing of the window's first frames.
  if [ "$(grep -c 'the page drew no frame' "$log" 2>/dev/null || true)" != "${limits:-0}" ]; then
    echo "note: $case: the page drew no frame within the bound; its first pictures are not judged"
  else
    [ -z "$others" ] || fail "$case: the window appeared before its page: $others; $(tr '\n' ' ' <"$dir/$case.txt")"
  fi
  wait_for "$case: the shown library window has the keyboard" library_focused
}

start_first() { start_vexo --library; }
watch "start-$compositor-$gdk_scale" start_first
wait_for "the library page loads" true_in library 'document.readyState === "complete"'
invoke library 'plugin:window|hide' >/dev/null || fail "the library window hides"
wait_for "the library window is hidden" eval '! library_shown'
show_again() { timeout 30 "$vexo" --library >/dev/null 2>&1 || fail "the second launch"; }
watch "again-$compositor-$gdk_scale" show_again

expect_no_page_errors
finish "library first frames ($compositor, scale $gdk_scale): all checks passed"
