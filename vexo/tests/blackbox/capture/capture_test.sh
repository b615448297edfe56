#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and map_order. A
# user's screenshot from the command line: the screen freezes over a focused picture window, a
# dragged region is confirmed with Enter and must come out as exactly those pixels, on the clipboard
# and in the library; then the overlay's refusals, Esc, a save that fails after the copy, and a
# capture on the second of two monitors.
set -euo pipefail
vexo=$1 testctl=$2 map_order=$3
. "$(dirname "$0")/../journey.sh"
page() { eval_in overlay "$1"; }
clipboard_text() { xclip -selection clipboard -o 2>/dev/null || true; }

# A picture with different pixels everywhere, in a focused window of another program. display
# does not name its process on the window; the test sets it as a desktop toolkit would.
scene_picture "$dir/scene.png"
show_picture scene "$dir/scene.png" +100+120
win=$picture_window
xprop -id "$win" -f _NET_WM_PID 32c -set _NET_WM_PID "$picture_pid"
activate_window "$win"
still_screenshot "$dir/before.png"

start_vexo --capture

### Drag a region and press Enter
wait_for "the overlay opens over the frozen screen" overlay_ready
[ "$(page 'JSON.stringify([innerWidth, innerHeight])')" = '"[1920,1080]"' ] || fail "overlay covers the screen"
overlay_takes_pointer
# A hand's drag: press, a few moves, release on the region's last pixel.
xdotool mousemove 200 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 260 240 sleep 0.1 mousemove 419 329 sleep 0.1 mouseup 1
selected() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')" = '"selecting 200,200,220,130"' ]; }
wait_for "the selection is made" selected
[ "$(page 'document.querySelector(".vexo-overlay__size")?.textContent')" = '"220 × 130"' ] || fail "size label"
xdotool key Return
wait_for "the overlay closes after Enter" overlay_gone
items() { kind_count image; }
wait_for "library.json lists the capture" output_is 1 items
asset=$(ls "$assets"/*.png 2>/dev/null | head -1 || true)
[ "$(identify -format '%wx%h' "$asset")" = 220x130 ] || fail "the saved PNG has the selection's size"
convert "$dir/before.png" -crop 220x130+200+200 +repage "$dir/expected.png"
[ "$(compare -metric AE "$asset" "$dir/expected.png" null: 2>&1 || true)" = 0 ] || fail "the saved PNG holds the screen's pixels"
xclip -selection clipboard -t image/png -o >"$dir/clip.png" || fail "the clipboard offers image/png"
cmp -s "$dir/clip.png" "$asset" || fail "the clipboard holds the saved PNG"
[ "$(stat -c %a "$asset")" = 600 ] || fail "the saved PNG is private"
grep -q '"sourceApplication": "Display-im6.q16"' "$index" || fail "library.json names the source application: $(xprop -id "$win" _NET_WM_PID WM_CLASS) active: $(xprop -root _NET_ACTIVE_WINDOW)"
"$testctl" events | grep '"completion-preview"' | has '"title":"Copied and Saved"' || fail "completion preview says Copied and Saved"
"$testctl" events | grep '"completion-preview"' | has '"detail":"PNG · 220 × 130"' || fail "completion preview detail"
focus_back() { [ "$(xdotool getactivewindow)" = "$win" ]; }
wait_for "the focus is back on the picture" focus_back

### A second capture through the running instance: its refusals, then Esc
"$vexo" --capture >/dev/null 2>&1
wait_for "the second overlay opens" overlay_ready
convert -size 1921x10 xc:red "png32:$dir/wide.png"
convert -size 30x20 xc:red "png32:$dir/small.png"
{ cat "$dir/small.png"; printf '\0\0\0\0tEXt\x9f\x30\x66\x1a'; } >"$dir/after-iend.png"
token=0f0e0d0c-0b0a-4908-8706-050403020100
doc='{\"schemaVersion\":1,\"canvas\":{\"width\":30,\"height\":20},\"sourcePixels\":{\"width\":30,\"height\":20},\"marks\":[]}'
expect "The capture pin action is invalid." overlay confirm_capture '{}' --header x-vexo-pin-on-top=TRUE --header x-vexo-annotation-token=$token --body "$dir/small.png"
expect "The capture pin action is invalid." overlay confirm_capture '{}' --header x-vexo-pin-on-top=1 --header x-vexo-annotation-token=$token --body "$dir/small.png"
expect "The capture annotation snapshot is invalid." overlay confirm_capture '{}' --body "$dir/small.png"
expect "The capture annotation snapshot is invalid." overlay confirm_capture '{}' --header x-vexo-annotation-token=not-a-uuid --body "$dir/small.png"
expect "The capture image must use the binary IPC payload." overlay confirm_capture '{}' --header x-vexo-annotation-token=$token
expect "Capture confirmation is only available to its overlay." library confirm_capture '{}' --header x-vexo-annotation-token=$token --body "$dir/small.png"
expect "The capture annotation snapshot changed before confirmation." overlay confirm_capture '{}' --header x-vexo-annotation-token=$token --body "$dir/small.png"
expect "This command is only available from the active capture overlay." library prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"$doc\"}}"
expect "The annotation selection is invalid." overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":1900,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"$doc\"}}"
expect "The annotation source dimensions are invalid." overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"${doc/\"width\\\":30,\\\"height\\\":20\},\\\"marks/\"width\\\":31,\\\"height\\\":20\},\\\"marks}\"}}"
got=$("$testctl" invoke overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"$doc\",\"extra\":1}}" 2>&1 || true)
case $got in "invalid args \`request\` for command \`prepare_capture_annotation\`:"*) ;; *) fail "a third request key is refused by the decoder: $got" ;; esac
prepared=$("$testctl" invoke overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"$doc\"}}" | tr -d '"')
expect "The capture dimensions are invalid." overlay confirm_capture '{}' --header x-vexo-annotation-token=$prepared --body "$dir/wide.png"
expect "The capture image is invalid." overlay confirm_capture '{}' --header x-vexo-annotation-token=$prepared --body "$dir/after-iend.png"
expect "Invalid color value." overlay copy_capture_color '{"hex":"#abc"}'
expect "Invalid color value." library copy_capture_color '{"hex":"12345678"}'
expect "Capture command is only available to its overlay." library copy_capture_color '{"hex":"#abcdef"}'
"$testctl" invoke overlay copy_capture_color '{"hex":"#a1b2c3"}' >/dev/null || fail "copy_capture_color from the overlay"
[ "$(clipboard_text)" = "#A1B2C3" ] || fail "the colour is copied in upper case"
expect "Capture command is only available to its overlay." library cancel_capture '{}'
expect "Capture command is only available to its overlay." library copy_text '{"text":"left behind"}'
[ "$(clipboard_text)" = "left behind" ] || fail "copy_text copies before its window check"
overlay_open || fail "no refusal ended the capture"
xdotool key Escape
wait_for "Esc closes the overlay" overlay_gone
[ "$(items)" = 1 ] || fail "Esc saves nothing"
expect "No active capture session." library confirm_capture '{}' --header x-vexo-annotation-token=$prepared --body "$dir/small.png"
expect "Capture command is only available to its overlay." overlay copy_capture_color '{"hex":"#abcdef"}'
[ "$("$testctl" invoke overlay cancel_capture '{}')" = null ] || fail "a cancel with no session answers null"

### A save that fails after the copy: the overlay stays, says why and keeps the keyboard; the toast
### "Copied, but could not save" and the library window appear once the overlay has gone, not under it
"$map_order" >"$dir/maps.txt" &
maps_pid=$!
at_exit 'kill "$maps_pid" 2>/dev/null'
wait_for "map_order listens" grep -q watching "$dir/maps.txt"
"$vexo" --capture >/dev/null 2>&1
wait_for "the third overlay opens" overlay_ready
overlay_takes_pointer
xdotool mousemove 300 300 sleep 0.1 mousedown 1 sleep 0.1 mousemove 350 330 sleep 0.1 mousemove 399 379 sleep 0.1 mouseup 1
third_selected() { [ "$(page 'document.querySelector("[data-selection]")?.dataset.selection')" = '"300,300,100,80"' ]; }
wait_for "the third selection is made" third_selected
# The library's folder of pictures goes while the overlay is open: the save cannot write there.
mv "$assets" "$assets.kept"
touch "$assets"
xdotool key Return
save_failed() { [ "$(page 'document.querySelector(".vexo-annotation-error")?.textContent ?? null')" != null ]; }
wait_for "the overlay says the save failed" save_failed
toast_shown() { "$testctl" windows | grep '"label":"toast"' | has '"visible":true'; }
"$testctl" events | has '"title":"Copied, but could not save"' && fail "no toast while the overlay covers the screen"
toast_shown && fail "the toast window stays hidden under the overlay"
library_shown && fail "the library window stays hidden under the overlay"
# The overlay keeps the keyboard: its Esc closes it, and the library window follows.
overlay_has_keys
xdotool key Escape
wait_for "Esc closes the overlay after the failed save" overlay_gone
wait_for "the toast appears once the overlay is gone" toast_shown
wait_for "the library window is shown once the overlay is gone" library_shown
"$testctl" events | grep '"toast"' | has '"title":"Copied, but could not save"' || fail "the toast says the copy was kept"
# In the X server's own order: after the overlay (the screen's size) was mapped, it was unmapped
# before the toast (360 wide) was mapped.
order() {
  awk '$0 == "map 1920x1080" { s = "covered"; next }
       s == "covered" && $0 == "unmap 1920x1080" { s = "uncovered"; next }
       s == "covered" && /^map 360x/ { s = "under"; next }
       s == "uncovered" && /^map 360x/ { s = "after"; next }
       END { print s }' "$dir/maps.txt"
}
wait_output "the toast is mapped after the overlay is unmapped" after order
rm "$assets"
mv "$assets.kept" "$assets"
[ "$(items)" = 1 ] || fail "the failed save added nothing"

### A drag begun on the frozen screen before the overlay takes the pointer goes on in the overlay
stop_vexo
# The cover stays 4 s after the overlay is shown whole, so that the press lands on it.
VEXO_LOG=debug VEXO_TEST_COVER_HOLD_MS=4000 start_vexo --capture
wait_for_line "frozen cover shown" || fail "the frozen cover is shown"
xdotool mousemove 500 400 mousedown 1 sleep 0.1 mousemove 540 430
wait_for_line "goes on with a press made on the frozen cover \(held\)" || fail "the overlay is handed the press on the cover"
wait_for_line "frozen cover taken away" || fail "the cover goes"
wait_for "the overlay opens over the frozen screen" overlay_ready
xdotool mousemove 580 460 sleep 0.1 mousemove 599 479
dragging() { [ "$(page 'document.querySelector("[data-selection]")?.dataset.selection')" = '"500,400,100,80"' ]; }
wait_for "the overlay follows the drag" dragging
xdotool mouseup 1
carried() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')" = '"selecting 500,400,100,80"' ]; }
wait_for "the release ends the drag begun on the cover" carried
overlay_has_keys
xdotool key Escape
wait_for "Esc closes the overlay" overlay_gone

### Two monitors on one screen (set up before the program starts, as a desktop's would be): the
### capture freezes the monitor under the pointer and the overlay covers only that one
stop_vexo
xrandr --setmonitor left 960/254x1080/286+0+0 none >/dev/null
xrandr --setmonitor right 960/254x1080/286+960+0 none >/dev/null
xdotool mousemove 1400 500
start_vexo --capture
wait_for "the overlay opens on the right monitor" overlay_ready
[ "$(page 'JSON.stringify([innerWidth, innerHeight])')" = '"[960,1080]"' ] || fail "the overlay covers one monitor: $(page 'JSON.stringify([innerWidth, innerHeight])')"
"$testctl" windows | grep '"label":"overlay"' | has '"x":960' || fail "the overlay sits on the right monitor: $("$testctl" windows | grep overlay)"

### A confirmation whose page never closes its overlay: the completion closes it after 5 s
prepared=$("$testctl" invoke overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"$doc\"}}" | tr -d '"')
[ "$("$testctl" invoke overlay confirm_capture '{}' --header x-vexo-annotation-token=$prepared --body "$dir/small.png")" = null ] || fail "a confirmation from outside the page"
sleep 2
overlay_open || fail "the completion waits for the overlay"
"$testctl" events | has '"detail":"PNG · 30 × 20"' && fail "no completion card before the overlay goes"
wait_for "the stalled overlay is closed for its completion" overlay_gone
"$testctl" events | grep '"completion-preview"' | has '"detail":"PNG · 30 × 20"' || fail "the completion card follows"
[ "$(items)" = 2 ] || fail "the confirmed capture is saved"

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- events"; "$testctl" events | tail -8; echo "--- log"; grep -v "^.\{27\}info" "$log" | tail -40; grep "vexo_lib::commands" "$log" | tail -30; } >&2
[ "$failures" -eq 0 ] && echo "capture journey ok"
exit "$failures"
