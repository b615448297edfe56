#!/usr/bin/env bash
# Runs inside scripts/test-session --wm --pulse. Arguments: the vexo program, vexo-testctl and the
# first-frame watcher. What a user sees on an X11 desktop without a compositor (openbox alone), then
# with one (xcompmgr), read from the screen's own pixels: the overlay appears as the frozen picture
# from its first frame; the confirm window dims what lies below it, and the toast, the countdown and
# the recording frame never hide it; recordings of a moving picture move; a drag from corner to corner
# selects the whole screen; six recordings in a row each end on the Stop chord.
set -euo pipefail
vexo=$1 testctl=$2 first_frame=$3
. "$(dirname "$0")/../journey.sh"

# The desktop's own colour, so that "black" can only come from one of our windows.
desk='#3366CC'
xsetroot -solid "#3366cc"
default_bindings >"$dir/bindings.json"
mkdir -p "$cfg" && cp "$dir/bindings.json" "$cfg/shortcuts.json"

# pixel X Y: the screen's pixel there as "#RRGGBB", read by an X client.
pixel() {
  local out; out=$(import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null) || return 1
  grep -o '#[0-9A-F]\{6\}' <<<"$out" | head -1
}
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }
# pixel_dimmed X Y #RRGGBB: the pixel there is that colour under the 55 % black of a backdrop
# (within 2 per channel).
pixel_dimmed() {
  local p c i; p=$(pixel "$1" "$2") && [ -n "$p" ] || return 1
  for i in 1 3 5; do
    c=$((16#${3:i:2} * 45 / 100 - 16#${p:i:2}))
    [ "${c#-}" -le 2 ] || return 1
  done
}
# drawn_at X Y: one of our windows draws there: neither the desktop nor black.
drawn_at() { local p; p=$(pixel "$1" "$2") && [ -n "$p" ] && [ "$p" != "$desk" ] && [ "$p" != "#000000" ]; }
# black_share WxH+X+Y: the percentage of pure black pixels of that part of the screen.
black_share() {
  import -window root -crop "$1" +repage "$dir/part.png" 2>/dev/null || return 1
  convert "$dir/part.png" -fill white +opaque black -colorspace gray -format '%[fx:int(100*(1-mean))]' info: 2>/dev/null
}
black_below() { local s; s=$(black_share "$1") && [ -n "$s" ] && [ "$s" -le "$2" ]; }
compositing_is() { [ "$(eval_in "$1" 'document.documentElement.dataset.compositing ?? null')" = "\"$2\"" ]; }
shown() { "$testctl" windows | grep "\"label\":\"$1\"" | has '"visible":true'; }

state() { invoke library get_recording_state '{}' 2>/dev/null; }
recording() { state | has '"isRecording":true'; }
idle() { state | has '"isRecording":false,"isPaused":false,"isTransitioning":false,"isFinalizing":false'; }
videos_are() { [ "$(kind_count video)" = "$1" ]; }
session_id() { "$testctl" windows | grep -o 'window=countdown&session=[0-9a-f-]*' | head -1 | sed 's/.*session=//'; }
options='{"outputFormat":"mp4","usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":false,"highlightsClicks":false}'
overlay_ready() { true_in overlay '!!document.querySelector(".vexo-overlay__frozen")'; }

# A page expression (in the countdown's page once it is there, not in the view's first empty
# document): from now on each frame of the page sees the time of the first frame after it.
hold_count='(() => { if (location.href === "about:blank" || !document.querySelector("[data-view=countdown]")) return false;
  if (!window.__held) { window.__held = true; const next = window.requestAnimationFrame.bind(window); let at = null;
    window.requestAnimationFrame = (run) => next((now) => run(at ??= now)); }
  return true; })()'
# countdown_for REGION: from a fresh overlay to the presented countdown; sets sid.
countdown_for() {
  wait_for "the overlay opens" overlay_ready || return 1
  invoke overlay start_recording_flow "{\"request\":{\"region\":$1,\"options\":$options}}" >/dev/null ||
    { fail "start_recording_flow"; return 1; }
  wait_for "the countdown window opens" window_open countdown || return 1
  # The count runs on the page's frames for 3 s and then begins the recording on its own, which
  # closes the window: a loaded machine may take longer to bring the ring to the screen. The count
  # is held where it stands (its frames see the same time), so what is read below is read from the
  # countdown still shown; the journey begins the recording itself.
  wait_for "the countdown's count is held" true_in countdown "$hold_count"
  sid=$(session_id)
  invoke countdown recording_countdown_ready "{\"sessionId\":\"$sid\"}" >/dev/null || fail "the countdown presents itself"
}
# record_for REGION: a running recording of the region (its countdown cut short by begin_recording).
record_for() {
  countdown_for "$1" || return 1
  invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" >/dev/null || { fail "begin_recording"; return 1; }
  recording || fail "recording after begin_recording"
}
# moving_share FILE: the percentage of the video's frames that differ from the one before.
moving_share() {
  ffmpeg -v error -i "$1" -an -f framemd5 - 2>/dev/null | awk -F', *' '!/^#/ { n++; if ($6 != last) d++; last = $6 }
    END { if (n < 2) print 0; else print int(100 * (d - 1) / (n - 1)) }'
}

# A picture where every frame differs, in another program's window under the recorded region.
ffplay -v error -f lavfi -i 'testsrc2=size=320x240:rate=60' -left 300 -top 300 -noborder -window_title moving >/dev/null 2>&1 &
player=$!
at_exit "kill $player 2>/dev/null"
wait_for "the moving picture is on screen" eval '[ -n "$(window_named "^moving$")" ]'
wait_for "the moving picture draws" drawn_at 400 400

start_vexo --library
wait_for "the library window opens" library_up
wait_for "the library page loads" true_in library 'document.readyState === "complete"'
# Out of the way of the pixels read below.
invoke library 'plugin:window|hide' >/dev/null || xdotool search --name '^Vexo$' windowunmap
wait_for "the library window is hidden" window_not_shown library

# screen_checks CASE: the feedback windows over the desktop, and a recording of the moving picture.
screen_checks() {
  local case=$1 want_compositing=$2
  ### The confirm window: the dialog on the desktop, nothing black around it
  invoke library show_confirm_dialog '{"kind":"emptyTrash","title":"Empty Trash?","message":"","confirmLabel":"Empty Trash"}' >/dev/null ||
    fail "$case: show_confirm_dialog"
  wait_for "$case: the confirm window is shown" shown confirm
  wait_for "$case: the confirm page knows the screen" compositing_is confirm "$want_compositing"
  wait_for "$case: the confirm dialog is drawn" drawn_at 800 540
  if [ "$want_compositing" = no ]; then
    wait_for "$case: the desktop shows dimmed beside the dialog" pixel_dimmed 100 100 "$desk"
  else
    wait_for "$case: the backdrop dims the desktop beside the dialog" drawn_at 100 100
  fi
  black_below 1920x250+0+0 0 || fail "$case: the confirm window leaves the screen black: $(black_share 1920x250+0+0) % of the top"
  close_confirm "$case: "

  ### The overlay's first frame is the frozen picture: never black, never the moving picture live
  # Another client reads the screen over the moving picture from the moment the overlay is shown whole.
  "$first_frame" 240x160+340+340 1920 1080 "$dir/first-$case" 30 >"$dir/first-$case.txt" 2>&1 &
  local watcher=$!
  wait_for "$case: the watcher is ready" grep -q watching "$dir/first-$case.txt"

  ### The toast: the completion card of a capture (shown for 8 s), drawn whole on the desktop
  "$vexo" --capture >/dev/null 2>&1
  wait_for "$case: the overlay opens" overlay_ready
  local status=0; wait "$watcher" || status=$?
  [ "$status" = 0 ] || fail "$case: the overlay was never seen whole: $(tr '\n' ' ' <"$dir/first-$case.txt")"
  import -window root -crop 240x160+340+340 +repage "$dir/settled-$case.png"
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/first-$case"-*.ppm "$dir/settled-$case.png" "$VEXO_SCREEN_SHOTS/"
  # Each picture shown from the first on is the frozen one, dimmed by the overlay (the page's own
  # repaint may round the dimming a little differently from its first picture). A compositor shows
  # the change in its own time: until then it may still show the screen as it was, never black, and
  # once the frozen picture is shown nothing else.
  local n=0 frame differ black frozen_seen=no others=""
  while [ -e "$dir/first-$case-$n.ppm" ]; do
    frame=$dir/first-$case-$n.ppm
    differ=$(compare -metric AE -fuzz 3% "$frame" "$dir/settled-$case.png" null: 2>&1 || true)
    black=$(sed -n "s/^frame $n .* black \([0-9]*\) %/\1/p" "$dir/first-$case.txt")
    if [[ $differ =~ ^[0-9]+$ ]] && [ "$differ" -le 384 ]; then frozen_seen=yes
    elif [ "${black:-100}" -gt 40 ] || [ "$frozen_seen" = yes ] || [ "$want_compositing" = no ]; then
      others+="frame $n ($differ pixels differ, $black % black) "
    fi
    n=$((n + 1))
  done
  [ "$frozen_seen" = yes ] && [ -z "$others" ] ||
    fail "$case: the overlay showed pictures other than the frozen one: ${others:-none frozen}; $(tr '\n' ' ' <"$dir/first-$case.txt")"
  overlay_takes_pointer
  xdotool mousemove 1000 600 sleep 0.1 mousedown 1 sleep 0.1 mousemove 1100 700 sleep 0.1 mousemove 1199 799 sleep 0.1 mouseup 1
  wait_for "$case: the region is selected" true_in overlay 'document.querySelector(".vexo-overlay").dataset.state === "selecting"'
  xdotool key Return
  wait_for "$case: the overlay closes" overlay_gone
  wait_for "$case: the card is shown" shown toast
  local geometry
  card_placed() {
    geometry=$("$testctl" windows | grep '"label":"toast"' | sed 's/.*"x":\([0-9]*\),"y":\([0-9]*\),"width":\([0-9]*\),"height":\([0-9]*\).*/\3x\4+\1+\2/')
    [[ $geometry =~ ^360x124\+ ]]
  }
  wait_for "$case: the card sizes the toast" card_placed
  wait_for "$case: the card is drawn, not black: $(black_share "$geometry") % of $geometry" black_below "$geometry" 2 ||
    { [ -z "${VEXO_SCREEN_SHOTS:-}" ] || import -window root "$VEXO_SCREEN_SHOTS/toast-$case.png"; }
  "$testctl" eval toast '(window.__VEXO__.dispatch("toast-dismiss", null), true)' >/dev/null 2>&1 || true
  wait_for "$case: the toast goes" window_not_shown toast

  ### The countdown made for an overlay in Record mode goes with it when nothing is recorded
  "$vexo" --record >/dev/null 2>&1
  wait_for "$case: the overlay opens" overlay_ready
  wait_for "$case: the countdown waits for Start" true_in countdown 'document.documentElement.dataset.countdown === "listening"'
  invoke overlay cancel_capture '{}' >/dev/null || fail "$case: cancel_capture"
  wait_for "$case: the overlay closes" overlay_gone
  wait_for "$case: the waiting countdown goes with it" eval '! window_open countdown'
  idle || fail "$case: a recording after the overlay was cancelled: $(state)"

  ### The countdown: its "3" on the screen at once after Start, its ring, the rest of the screen as it was
  "$vexo" --record >/dev/null 2>&1
  wait_for "$case: the overlay opens" overlay_ready
  # The region is being chosen: the countdown is made meanwhile and waits for Start.
  wait_for "$case: the countdown waits for Start" true_in countdown 'document.documentElement.dataset.countdown === "listening"'
  # Another client reads the ring's middle every 2 ms from before Start into the count's second
  # number (the window is cut to its ring where nothing composites: never "whole" to the watcher).
  "$first_frame" --from-start 40x40+940+520 1920 1080 "$dir/three-$case" 2.4 >"$dir/three-$case.txt" 2>&1 &
  local watcher=$!
  wait_for "$case: the ring's watcher is ready" grep -q '^origin' "$dir/three-$case.txt"
  local started; started=$(date +%s%3N)
  countdown_for '{"x":300,"y":300,"width":320,"height":240}'
  wait "$watcher" || true
  wait_for "$case: the ring is drawn" drawn_at 960 500
  pixel_is 40 40 "$desk" || fail "$case: the countdown hides the screen outside its ring: $(pixel 40 40)"
  black_below 1920x250+0+0 0 || fail "$case: the countdown leaves the screen black: $(black_share 1920x250+0+0) % of the top"
  black_below 320x240+300+300 40 || fail "$case: the countdown hides the recorded picture: $(black_share 320x240+300+300) % black"

  ### A recording of the moving picture moves
  local before; before=$(kind_count video)
  invoke countdown begin_recording "{\"sessionId\":\"$sid\"}" >/dev/null || fail "$case: begin_recording"
  wait_for "$case: recording" recording
  # "3" is the first picture of dark strokes on the white disc that stands (a second, before the
  # number changes); when it came is read on the watcher's clock.
  local origin n=0 at="" next
  origin=$(sed -n 's/^origin at \([0-9]*\) ms/\1/p' "$dir/three-$case.txt")
  frame_at() { sed -n "s/^frame $1 at \([0-9]*\) ms.*/\1/p" "$dir/three-$case.txt"; }
  number_in() {
    local dark light
    dark=$(convert "$1" -colorspace gray -threshold 50% -negate -format '%[fx:int(w*h*mean)]' info: 2>/dev/null || echo 0)
    light=$(convert "$1" -colorspace gray -threshold 90% -format '%[fx:int(w*h*mean)]' info: 2>/dev/null || echo 0)
    [ "$dark" -ge 40 ] && [ "$light" -ge 400 ]
  }
  while [ -e "$dir/three-$case-$n.ppm" ]; do
    next=$(frame_at $((n + 1))); next=${next:-2400}
    if number_in "$dir/three-$case-$n.ppm" && [ $((next - $(frame_at $n))) -ge 800 ]; then at=$(frame_at $n); break; fi
    n=$((n + 1))
  done
  [ -z "${VEXO_SCREEN_SHOTS:-}" ] || cp "$dir/three-$case"-*.ppm "$VEXO_SCREEN_SHOTS/"
  if [ -n "$at" ]; then echo "$case: Start -> \"3\" on the screen in $((origin + at - started)) ms"
  else fail "$case: no \"3\" standing on the ring before the next number: $(tr '\n' ' ' <"$dir/three-$case.txt")"; fi
  wait_for "$case: the region frame is shown" shown recording-region
  black_below 320x240+300+300 40 || fail "$case: the region frame hides the recorded picture: $(black_share 320x240+300+300) % black"
  sleep 3  # the recording's length
  invoke control-panel stop_recording '{}' >/dev/null || fail "$case: stop_recording"
  wait_for -t 60 "$case: the recording is saved" videos_are $((before + 1))
  wait_for "$case: idle after the save" idle
  local video share
  video=$(ls -t "$assets"/*.mp4 | head -1)
  share=$(moving_share "$video")
  [ "$share" -ge 90 ] || fail "$case: $share % of the recorded frames differ from the one before, want at least 90 % ($(ffmpeg -v error -i "$video" -an -f framemd5 - 2>&1 | grep -vc '^#') frames; the picture at $(xwininfo -name moving 2>/dev/null | grep -E 'Absolute|Width|Height' | tr -s ' ' | tr '\n' ' '))"
}

screen_checks openbox no

### A compositor starting mid-session is followed
xcompmgr >/dev/null 2>&1 &
compositor=$!
at_exit "kill $compositor 2>/dev/null"
wait_for "the pages learn of the compositor" compositing_is library yes
# The compositor paints the desktop itself (grey without a wallpaper): that is the desktop now.
repainted() { desk=$(pixel 5 5) && [ -n "$desk" ] && [ "$desk" != "#3366CC" ]; }
wait_for "the compositor paints the desktop" repainted
screen_checks xcompmgr yes

### And one stopping
kill "$compositor"; wait "$compositor" 2>/dev/null || true
wait_for "the pages learn that the compositor stopped" compositing_is library no

### A drag from corner to corner selects the whole screen
"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens for the corner drag" overlay_ready
overlay_takes_pointer
images=$(kind_count image)
xdotool mousemove 0 0 sleep 0.1 mousedown 1 sleep 0.1 mousemove 900 500 sleep 0.1 mousemove 1919 1079 sleep 0.1 mouseup 1
selected() { true_in overlay 'document.querySelector(".vexo-overlay").dataset.state === "selecting"'; }
wait_for "the corner drag selects" selected
xdotool key Return
wait_for "the corner capture is saved" eval '[ "$(kind_count image)" = $((images + 1)) ]'
asset=$(ls -t "$assets"/*.png | head -1)
expect_eq "$(identify -format '%wx%h' "$asset")" 1920x1080 "a corner-to-corner drag"

### Six recordings in a row, each stopped by the Stop chord
for n in 1 2 3 4 5 6; do
  before=$(kind_count video)
  "$vexo" --record >/dev/null 2>&1
  grabs=$("$testctl" events | grep -c '"shortcut-settings-changed"' || true)
  record_for '{"x":300,"y":300,"width":320,"height":240}' || break
  # The recording's chords are grabbed once the settings are published again.
  wait_for "the Stop chord is grabbed for recording $n" eval '[ "$("$testctl" events | grep -c "\"shortcut-settings-changed\"")" -gt "$grabs" ]'
  xdotool key --clearmodifiers shift+ctrl+alt+s
  wait_for -t 60 "recording $n ends on the Stop chord" videos_are $((before + 1)) || break
  wait_for "idle after recording $n" idle
done

expect_no_page_errors
finish "screen journey: all checks passed"
