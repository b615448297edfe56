#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl, the first-frame
# watcher, the compositor ("none" or "xcompmgr"), GDK_SCALE and the parts to run ("notice",
# "confirm" or both, the default). The feedback windows as another X
# client reads them from the screen: the "Text Copied" notice of a capture, read from before it
# appears until it is gone, shows nothing but its own view; the confirm dialog on a white desktop
# has a visible edge and nothing dark at its corners, over the screen dimmed as it was below it.
set -euo pipefail
vexo=$1 testctl=$2 first_frame=$3 compositor=$4 gdk_scale=$5 parts=${6:-notice confirm}
. "$(dirname "$0")/../journey.sh"
export GDK_SCALE=$gdk_scale
echo "Xft.dpi: $((96 * gdk_scale))" | xrdb -merge
s=$gdk_scale
# Device pixels per page pixel: the toolkit's scale times the page zoom of the text resolution.
d=$((s * s))

xsetroot -solid "#3366cc"
pixel() {
  local out; out=$(import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null) || return 1
  grep -o '#[0-9A-F]\{6\}' <<<"$out" | head -1
}
desk='#3366CC'
if [ "$compositor" = xcompmgr ]; then
  xcompmgr >/dev/null 2>&1 &
  at_exit "kill $! 2>/dev/null"
  # The compositor paints the desktop itself (grey without a wallpaper): that is the desktop now.
  repainted() { desk=$(pixel 5 5) && [ -n "$desk" ] && [ "$desk" != "#3366CC" ]; }
  wait_for "the compositor paints the desktop" repainted
fi
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
compositing_is() { [ "$(eval_in "$1" 'document.documentElement.dataset.compositing ?? null')" = "\"$2\"" ]; }
shown() { "$testctl" windows | grep "\"label\":\"$1\"" | has '"visible":true'; }
# judge PREFIX FRAMES_TXT DESK VEIL PILL_MIN MARGIN: the notice as the watcher saw it, every pixel of
# every picture of its window (the probe holds MARGIN pixels of desktop around it; a picture with
# more there is one of the capture's windows). The desktop alone (or with the one pixel of a
# veiled window at its corner, VEIL device pixels square) is no notice; every other picture must be the notice's own view, the one it
# showed longest, and that view has no pure black pixel and at least PILL_MIN pixels of the
# notice's grey (#1e1e1e, within 2 per channel). Prints "seen" or "unseen", then each wrong
# picture as "frame N: P pixels off".
judge() {
  python3 - "$@" <<'PY'
import glob, re, sys
prefix, frames_txt, desk, veil, pill_min, margin = sys.argv[1], sys.argv[2], sys.argv[3], *map(int, sys.argv[4:7])
desk = bytes(int(desk[i:i + 2], 16) for i in (1, 3, 5))
times = {int(n): float(t) for n, t in re.findall(r"frame (\d+) at (\d+) ms", open(frames_txt).read())}
def read(n):
    magic, size, depth, pixels = open(f"{prefix}-{n}.ppm", "rb").read().split(b"\n", 3)
    w, h = map(int, size.split())
    return w, h, pixels
pictures = []
for n in sorted(int(f[len(prefix) + 1:-4]) for f in glob.glob(f"{prefix}-*.ppm")):
    w, h, px = read(n)
    off = [(i // 3 % w, i // 3 // w) for i in range(0, len(px), 3) if px[i:i + 3] != desk]
    # A picture with more than the desktop around the notice's window is the capture's.
    if any(x < margin or y < margin or x >= w - margin or y >= h - margin for x, y in off):
        continue
    if not all(x < margin + veil and y < margin + veil for x, y in off):
        end = times.get(n + 1, max(times.values()) + 1)
        pictures.append((n, px, end - times.get(n, 0)))
if not pictures:
    print("unseen"); sys.exit()
view = max(pictures, key=lambda p: p[2])[1]
black = sum(view[i:i + 3] == b"\0\0\0" for i in range(0, len(view), 3))
pill = sum(abs(view[i] - 30) <= 2 and abs(view[i + 1] - 30) <= 2 and abs(view[i + 2] - 30) <= 2 for i in range(0, len(view), 3))
out = ["seen" if pill >= pill_min else "unseen"]
if black: out.append(f"the notice's own view has {black} black pixels;")
for n, px, _ in pictures:
    diff = sum(px[i:i + 3] != view[i:i + 3] for i in range(0, len(px), 3))
    if diff: out.append(f"frame {n}: {diff} pixels off;")
print(*out)
PY
}
want_compositing=no
[ "$compositor" = none ] || want_compositing=yes

start_vexo
wait_for "the program is up" window_open library

### The notice, from before it shows until it has gone: every picture of it is its own view
# Where the notice lands: centred at the top of the screen, 20 page pixels down, 360 x 60 of them.
# The probe: the notice's window and 4 pixels around.
m=4 probe="$((360 * d + 8))x$((60 * d + 8))+$(((sw - 360 * d) / 2 - 4))+$((20 * d - 4))"
notice_case() {
  local case=$1 tries=0 bad seen
  while :; do
    tries=$((tries + 1))
    rm -f "$dir/$case"-*.ppm
    "$vexo" --capture >/dev/null 2>&1
    wait_for "$case: the overlay opens" overlay_ready
    "$first_frame" --from-start --hold "$probe" 1 1 "$dir/$case" 20 >"$dir/$case.txt" 2>&1 &
    local watcher=$!
    wait_for "$case: the watcher is ready" grep -q watching "$dir/$case.txt"
    [ "$(invoke overlay copy_text '{"text":"copied words"}')" = null ] || fail "$case: copy_text answers null"
    wait_for "$case: the notice is shown" shown toast
    wait_for -t 30 "$case: the notice goes" window_not_shown toast
    kill -TERM "$watcher"; wait "$watcher" 2>/dev/null || true
    read -r seen bad < <(judge "$dir/$case" "$dir/$case.txt" "$desk" "$s" $((200 * d * d)) "$m")
    [ "$seen" = seen ] || seen=no
    [ "$seen" = no ] && [ -z "$bad" ] && [ "$tries" -lt 4 ] || break
    echo "note: $case: the watcher never saw the notice (try $tries); once more"
  done
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/$case"-*.ppm "$VEXO_SCREEN_SHOTS/"
  [ "$seen" = seen ] || fail "$case: the watcher never saw the notice in $(ls "$dir/$case"-*.ppm 2>/dev/null | wc -l) frames: $(tr '\n' ' ' <"$dir/$case.txt")"
  [ -z "$bad" ] || fail "$case: the notice was not its own view: $bad $(tr '\n' ' ' <"$dir/$case.txt")"
}
if [[ " $parts " == *" notice "* ]]; then
  for round in 1 2 3; do notice_case "notice-$compositor-$s-$round"; done
fi

### The confirm dialog on a white desktop: without a compositor, an edge and clean corners over
# the screen dimmed (with one, the compositor dims it and the shadow sets the dialog off).
if [ "$compositor" = none ] && [[ " $parts " == *" confirm "* ]]; then
  xsetroot -solid "#ffffff"
  # The library window up, as the dialog is asked for from it.
  "$vexo" --library >/dev/null 2>&1
  wait_for "the library window is shown" shown library
  wait_for "the library page loads" true_in library 'document.readyState === "complete" && !!document.querySelector("[data-view=library]")'
  # The screen before the dialog, with the library window on it (shown and loaded is not yet on the
  # screen of a loaded machine) and standing still: its place shows the dialog once it differs from
  # this, and around it the backdrop is this dimmed.
  library_on_screen() {
    import -window root "$dir/library-shown.png" 2>/dev/null &&
      [ "$(convert "$dir/library-shown.png" -colorspace gray -format '%[fx:minima < 0.5 ? 1 : 0]' info:)" = 1 ]
  }
  wait_for "the library window is on the white desktop" library_on_screen
  still_screenshot "$dir/before-confirm.png"
  invoke library show_confirm_dialog '{"kind":"emptyTrash","title":"Empty Trash?","message":"","confirmLabel":"Empty Trash"}' >/dev/null ||
    fail "show_confirm_dialog"
  wait_for "the confirm window is shown" shown confirm
  wait_for "the confirm page knows the screen" compositing_is confirm no
  box() { eval_in confirm '(() => { const b = document.querySelector(".confirm-dialog").getBoundingClientRect(); return [b.x, b.y, b.width, b.height, parseFloat(getComputedStyle(document.querySelector(".confirm-dialog")).borderTopLeftRadius)].map(Math.round).join(" "); })()'; }
  # Read once the page has its window's full size (a window made on a loaded machine may lay its
  # page out at another size first) and the box stands still.
  screen_width=$(xwininfo -root | awk '/Width:/ {print $NF}')
  laid_out() {
    local a b
    [ "$(eval_in confirm 'innerWidth')" = $((screen_width / d)) ] && a=$(box) && [ -n "$a" ] && b=$(box) && [ "$a" = "$b" ]
  }
  wait_for "the confirm page is laid out over the whole screen" laid_out
  read -r bx by bw bh br < <(box | tr -d '"')
  # In device pixels, one more around; each corner square as wide as the radius and two more.
  x0=$((bx * d - 1)) y0=$((by * d - 1)) w=$((bw * d + 2)) h=$((bh * d + 2)) c=$((br * d + 2))
  # Drawn once its title is: dark text on the white dialog (a window shown before its page has
  # drawn is black there: most of it must be light).
  titled() {
    import -window root -crop "${w}x$((h / 3))+$x0+$y0" +repage "$dir/title.png" 2>/dev/null || return 1
    local dark light
    dark=$(convert "$dir/title.png" -colorspace gray -threshold 50% -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
    light=$(convert "$dir/title.png" -colorspace gray -threshold 50% -format '%[fx:int(100*mean)]' info:)
    [ "$dark" -gt 20 ] && [ "$light" -ge 60 ]
  }
  wait_for "the confirm dialog is drawn" titled
  # The dialog's own left edge, away from its corners, is on the screen: it differs from what was
  # there before along most of its length (the dark text found above may be the window below's).
  edge_of() { convert "$1" -crop "1x$((h - 2 * c))+1+$c" +repage "$2"; }
  convert "$dir/before-confirm.png" -crop "${w}x${h}+$x0+$y0" +repage "$dir/place-before.png"
  edge_of "$dir/place-before.png" "$dir/edge-before.png"
  edge_drawn() {
    import -window root -crop "${w}x${h}+$x0+$y0" +repage "$dir/place.png" 2>/dev/null && edge_of "$dir/place.png" "$dir/edge.png" || return 1
    local changed; changed=$(compare -metric AE "$dir/edge.png" "$dir/edge-before.png" null: 2>&1 || true)
    [[ $changed =~ ^[0-9]+$ ]] && [ "$changed" -ge $(((h - 2 * c) * 4 / 5)) ]
  }
  wait_for "the confirm dialog's edge is drawn" edge_drawn
  # And beneath it the screen as it was, dimmed as a compositor would (55 % black): the page draws
  # it itself, since the window lets nothing through. Every pixel outside the dialog's box is
  # compared, across the library window's cards and edges.
  hide_box() { convert "$1" -fill "#ff00ff" -draw "rectangle $x0,$y0 $((x0 + w - 1)),$((y0 + h - 1))" "$2"; }
  convert "$dir/before-confirm.png" -evaluate multiply 0.45 "$dir/dimmed.png"
  hide_box "$dir/dimmed.png" "$dir/dimmed-around.png"
  backdrop_drawn() {
    import -window root "$dir/with-confirm.png" 2>/dev/null && hide_box "$dir/with-confirm.png" "$dir/around.png" || return 1
    local off; off=$(compare -metric AE -fuzz 2% "$dir/around.png" "$dir/dimmed-around.png" null: 2>&1 || true)
    echo "pixels off the dimmed screen: $off" >"$dir/backdrop.txt"
    [[ $off =~ ^[0-9]+$ ]] && [ "$off" -le $((sw * sh / 1000)) ]
  }
  if ! poll 30 backdrop_drawn; then
    [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/with-confirm.png" "$dir/dimmed.png" "$VEXO_SCREEN_SHOTS/"
    fail "the confirm backdrop is the screen dimmed: $(cat "$dir/backdrop.txt")"
  fi
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/with-confirm.png" "$VEXO_SCREEN_SHOTS/confirm-screen-$s.png"
  # The corners are judged as they stay.
  still_screenshot "$dir/confirm-$s.png" "${w}x${h}+$x0+$y0"
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/confirm-$s.png" "$VEXO_SCREEN_SHOTS/"
  # The edge: the dialog's left and top sides are not the desktop's white.
  edge=$(convert "$dir/confirm-$s.png" -crop "3x1+0+$((h / 2))" +repage -depth 8 txt:- | grep -c '#FFFFFF' || true)
  [ "$edge" -lt 3 ] || fail "the confirm dialog has no edge on a white desktop"
  edge=$(convert "$dir/confirm-$s.png" -crop "1x3+$((w / 2))+0" +repage -depth 8 txt:- | grep -c '#FFFFFF' || true)
  [ "$edge" -lt 3 ] || fail "the confirm dialog has no top edge on a white desktop"
  close_confirm
  # What lay below the dialog (the library window among it), read once it has gone, dimmed as the
  # backdrop draws it.
  wait_for "the dialog's place shows what lies below" eval \
    'import -window root -crop "${w}x${h}+$x0+$y0" +repage "$dir/below-$s.png" && [ "$(convert "$dir/below-$s.png" "$dir/confirm-$s.png" -metric AE -compare -format "%[distortion]" info: 2>/dev/null)" != 0 ]' ||
    { [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/below-$s.png" "$VEXO_SCREEN_SHOTS/"; false; }
  convert "$dir/below-$s.png" -evaluate multiply 0.45 "$dir/below-$s.png"
  # The corners: nothing darker than what lay there, dimmed (a pixel the page left clear shows
  # dark), where the dialog's edge is light.
  for corner in "+0+0" "+0+$((h - c))" "+$((w - c))+0" "+$((w - c))+$((h - c))"; do
    dark=$(convert "$dir/confirm-$s.png" "$dir/below-$s.png" -crop "${c}x${c}$corner" +repage -colorspace gray \
      -fx 'u < v - 0.08 ? 1 : 0' -format '%[fx:int(mean*w*h+0.5)]' info:)
    [ "$dark" = 0 ] || fail "the confirm dialog's corner $corner has $dark dark specks"
  done
  # Its first picture already has the backdrop: a strip across the dialog's left edge, watched
  # from before the dialog is asked for again until its backdrop is drawn, never shows its dialog's
  # side changed while the side beside it is still the screen undimmed, nor a black picture.
  band=$((30 * s)) probe_y=$((y0 + h / 2))
  probe="$((2 * band))x4+$((x0 - band))+$probe_y"
  "$first_frame" --from-start --hold "$probe" 1 1 "$dir/again" 30 >"$dir/again.txt" 2>&1 &
  watcher=$!
  wait_for "the watcher is ready" grep -q watching "$dir/again.txt"
  invoke library show_confirm_dialog '{"kind":"emptyTrash","title":"Empty Trash?","message":"","confirmLabel":"Empty Trash"}' >/dev/null ||
    fail "show_confirm_dialog again"
  wait_for "the confirm window is shown again" shown confirm
  wait_for "the confirm backdrop is drawn again" backdrop_drawn
  kill -TERM "$watcher"; wait "$watcher" 2>/dev/null || true
  undimmed=$(python3 - "$dir/again" "$band" <<'PY'
import glob, sys
prefix, band = sys.argv[1], int(sys.argv[2])
def read(path):
    magic, size, depth, pixels = open(path, "rb").read().split(b"\n", 3)
    w, h = map(int, size.split())
    return w, [pixels[r * w * 3:(r + 1) * w * 3] for r in range(h)]
def sides(rows):
    return b"".join(r[:band * 3] for r in rows), b"".join(r[band * 3:] for r in rows)
def near(a, b):
    return len(a) == len(b) and sum(abs(x - y) > 6 for x, y in zip(a, b)) <= len(a) // 100
frames = sorted(glob.glob(f"{prefix}-*.ppm"), key=lambda f: int(f[len(prefix) + 1:-4]))
if not frames: print("no frames"); sys.exit()
before_beside, before_dialog = sides(read(frames[0])[1])
# A picture whose dialog side has changed while the side beside it has not.
bad = [f for f in frames[1:] if near(sides(read(f)[1])[0], before_beside) and not near(sides(read(f)[1])[1], before_dialog)]
print(len(bad) if len(frames) > 1 else "no frames")
PY
)
  [ "$undimmed" = 0 ] || fail "the confirm dialog showed over the undimmed screen ($undimmed pictures; $(tr '\n' ' ' <"$dir/again.txt"))"
  ! grep -Eq 'black ([1-9][0-9]|100) %' "$dir/again.txt" ||
    fail "the confirm window showed black before it was drawn: $(tr '\n' ' ' <"$dir/again.txt")"
  close_confirm "again: "
fi

expect_no_page_errors
finish "feedback frames ($compositor, scale $gdk_scale): all checks passed"
