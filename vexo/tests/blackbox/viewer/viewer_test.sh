#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. Items are
# imported into the library and opened through the library's command; each viewer window is
# checked on the X server (title, width) and in its page (state, buttons, the clipboard).
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
file_of() { invoke library get_asset "{\"id\":\"$1\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["filename"])'; }
# The viewer's title: the item's title (an import's file stem), else its file name.
title_of() { invoke library get_asset "{\"id\":\"$1\"}" | python3 -c 'import json,sys; a = json.load(sys.stdin); print((a["title"] if a["title"] is not None else a["filename"]) + " — Vexo")'; }
viewer_windows() { "$testctl" windows | grep -o '"label":"viewer-[^"]*"' | sort -u | wc -l; }
page() { "$testctl" eval "viewer-$1" "$2" 2>/dev/null || true; }
state_is() { [ "$(page "$1" 'document.querySelector("[data-view=viewer]")?.dataset.state')" = "\"$2\"" ]; }
title_re() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[.[\*^$]/\\&/g')"; }
x_window() { { xdotool search --name "$(title_re "$1")" 2>/dev/null || true; } | head -1; }
width_of() { timeout 5 xwininfo -id "$1" | awk '/^  Width:/ {print $2}'; }

convert -size 1280x720 gradient:'#ff2200-#0033ff' "png32:$dir/wide.png"
convert -size 1000x1000 xc:'#33aa66' "png32:$dir/square.png"
convert -size 3000x1000 xc:'#aa3366' "png32:$dir/banner.png"
convert -size 500x1000 xc:'#6633aa' "png32:$dir/tall.png"
convert -size 90x60 xc:'#cc6633' "png32:$dir/missing.png"
convert -size 80x60 xc:'#3366cc' "png32:$dir/unreadable.png"
gst-launch-1.0 -q videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! \
  x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! filesink location="$dir/clip.mp4"

start_library

wide=$(import_one "$dir/wide.png")
square=$(import_one "$dir/square.png")
banner=$(import_one "$dir/banner.png")
tall=$(import_one "$dir/tall.png")
missing=$(import_one "$dir/missing.png")
unreadable=$(import_one "$dir/unreadable.png")
video=$(import_one "$dir/clip.mp4")

### One viewer per item, whatever the case of the id; titled by the item
upper=$(tr 'a-f' 'A-F' <<<"$wide")
[ "$(invoke library open_asset "{\"id\":\"$upper\"}")" = null ] || fail "open_asset with an upper-case id answers null"
wide_title=$(title_of "$wide")
opened() { [ -n "$(x_window "$1")" ]; }
wait_for "a window titled $wide_title" opened "$wide_title"
[ "$(invoke library open_asset "{\"id\":\"$wide\"}")" = null ] || fail "open_asset again answers null"
sleep 0.5  # a second window would be listed by now
[ "$(viewer_windows)" = 1 ] || fail "one viewer for both forms of the id: $("$testctl" windows)"
"$testctl" windows | has "\"label\":\"viewer-$wide\",\"url\":\"[^\"]*index.html?window=viewer&id=$wide\"" || fail "viewer label and URL: $("$testctl" windows)"
grep -q "\[viewer\] window opened asset_id=$wide" "$log" || fail "the opening is logged"
[ "$(grep -c "\[viewer\] window opened asset_id=$wide" "$log")" = 1 ] || fail "the window was built once"

### Widths from the aspect: 1280x720 → 1137.8, 1000x1000 → 640, 3000x1000 → 1200, 500x1000 → 360
for pair in "$square:640" "$banner:1200" "$tall:360"; do
  invoke library open_asset "{\"id\":\"${pair%%:*}\"}" >/dev/null || fail "open_asset ${pair%%:*}"
done
check_width() {  # ID WANT...
  local id=$1 win title; shift
  title=$(title_of "$id")
  wait_for "a window titled $title" opened "$title" || return 0
  win=$(x_window "$title")
  local got
  wide_as() { local want; got=$(width_of "$win"); for want in "$@"; do [ "$got" = "$want" ] && return 0; done; return 1; }
  poll 30 wide_as "$@" && return 0
  fail "$title is $got wide, want $*"
  [ "$(timeout 5 xwininfo -id "$win" | awk '/^  Height:/ {print $2}')" = 640 ] || fail "$title is 640 high"
}
check_width "$wide" 1137 1138
check_width "$square" 640
check_width "$banner" 1200
check_width "$tall" 360
[ "$(timeout 5 xwininfo -id "$(x_window "$wide_title")" | awk '/^  Height:/ {print $2}')" = 640 ] || fail "the viewer is 640 high"

### A picture: ready, shown at its size within the window; Copy puts it on the clipboard
wait_for "the picture is shown" state_is "$square" ready
shown() { [ "$(page "$square" 'document.querySelector(".viewer__picture")?.naturalWidth')" = 1000 ]; }
wait_for "the picture loads from the library" shown
page "$square" '(document.querySelector(".viewer__copy").click(), true)' >/dev/null
copied() { xclip -selection clipboard -o -t image/png >"$dir/copied.png" 2>/dev/null && [ "$(identify -format '%wx%h' "$dir/copied.png")" = 1000x1000 ]; }
wait_for "Copy puts the 1000x1000 picture on the clipboard" copied
page "$square" '(document.querySelector(".viewer__copy-file").click(), true)' >/dev/null
file_copied() { xclip -selection clipboard -o -t text/uri-list 2>/dev/null | has "^file://$assets/$(file_of "$square")"; }
wait_for "Copy File puts the file on the clipboard" file_copied

### Missing and unreadable files
missing_file=$(file_of "$missing")
rm -f "$assets/$missing_file"
unreadable_file=$(file_of "$unreadable")
rm -f "$assets/$unreadable_file" && mkdir "$assets/$unreadable_file"
invoke library open_asset "{\"id\":\"$missing\"}" >/dev/null || fail "open_asset of a missing file opens its viewer"
invoke library open_asset "{\"id\":\"$unreadable\"}" >/dev/null || fail "open_asset of an unreadable file opens its viewer"
wait_for "the missing file's viewer says so" state_is "$missing" missing
[ "$(page "$missing" 'document.querySelector(".viewer__title").textContent')" = '"File missing"' ] || fail "File missing: $(page "$missing" 'document.body.innerText')"
[ "$(page "$missing" '[...document.querySelectorAll(".viewer__problem button")].map((b) => b.textContent).join("|")')" = '"Restore File…|Remove Record"' ] ||
  fail "missing buttons: $(page "$missing" '[...document.querySelectorAll(".viewer__problem button")].map((b) => b.textContent).join("|")')"
wait_for "the unreadable file's viewer says so" state_is "$unreadable" unreadable
[ "$(page "$unreadable" 'document.querySelector(".viewer__title").textContent')" = "\"Can't read this file\"" ] || fail "Can't read this file: $(page "$unreadable" 'document.body.innerText')"

### Remove Record twice removes the record and closes the window
page "$missing" '(document.querySelector(".vexo-button--destructive").click(), true)' >/dev/null
asking() { [ "$(page "$missing" 'document.querySelector(".viewer__title").textContent')" = '"Remove this record?"' ]; }
wait_for "Remove Record asks first" asking
page "$missing" '(document.querySelector(".vexo-button--destructive-fill").click(), true)' >/dev/null
gone() { ! "$testctl" windows | has "\"label\":\"viewer-$missing\""; }
wait_for "the viewer closes after the removal" gone
removed() { ! grep -q "$missing" "$XDG_DATA_HOME/vexo/library.json"; }
wait_for "the record is removed from library.json" removed

### A video plays from the loopback media server; Escape closes its viewer
invoke library open_asset "{\"id\":\"$video\"}" >/dev/null || fail "open_asset of a video"
wait_for "the video's viewer is ready" state_is "$video" ready
playing() { [ "$(page "$video" 'document.querySelector("video")?.readyState >= 2 && document.querySelector("video").currentSrc.startsWith("http://127.0.0.1:")')" = true ]; }
wait_for -t 60 "the video loads from the media server" playing || echo "  $(page "$video" 'JSON.stringify({src: document.querySelector("video")?.currentSrc, rs: document.querySelector("video")?.readyState, e: document.querySelector("video")?.error?.message})')" >&2
editable() { [ "$(page "$video" '!!document.querySelector(".video-editor__trim:not(:disabled)")')" = true ]; }
wait_for "Trim & Export is offered" editable
video_title=$(title_of "$video")
wait_for "a window titled $video_title" opened "$video_title"
activate_named "$(title_re "$video_title")"
xdotool key Escape
closed() { ! "$testctl" windows | has "\"label\":\"viewer-$video\""; }
wait_for "Escape closes the video's viewer" closed

### The window manager's close (Alt+F4 in openbox) goes through the page's guard, which closes it
mark=$("$testctl" events | wc -l)
# Alt+F4 acts on the active window: make sure it is the viewer's before pressing.
activate_named "$(title_re "$wide_title")"
xdotool key --clearmodifiers alt+F4
wide_closed() { ! "$testctl" windows | has "\"label\":\"viewer-$wide\""; }
wait_for "the window manager's close closes the viewer" wide_closed
"$testctl" events | tail -n +$((mark + 1)) | grep '"viewer-close-requested"' | has "\"target\":\"viewer-$wide\"" ||
  fail "the close request reached the page: $("$testctl" events | tail -n +$((mark + 1)) | head -5)"

### Refusals: no window opens for any of them
before=$(viewer_windows)
expect 'invalid character: found `n` at 0' library open_asset '{"id":"not-an-id"}'
expect "The capture could not be found." library open_asset '{"id":"6f1c2a7e-1111-4222-8333-944455556666"}'
expect 'invalid args `id` for command `open_asset`: command open_asset missing required key id' library open_asset '{}'
sleep 0.3
[ "$(viewer_windows)" = "$before" ] || fail "no viewer opened for a refused call"

exit $failures
