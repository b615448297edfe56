#!/usr/bin/env bash
# Runs inside scripts/test-session as an unprivileged user (the compositor refuses root).
# Arguments: the vexo program and vexo-testctl. A headless sway session: a capture through grim,
# then grim hanging or failing, with no portal and then with a stand-in Screenshot portal that
# answers 0, 1, 2 or never. The page is driven with DOM events (no input injection on Wayland).
set -euo pipefail
vexo=$1 testctl=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/wayland_journey.sh"
items() { kind_count image; }
errors() { "$testctl" events | grep '"event":"error"' || true; }
error_count() { errors | wc -l; }
has_error() { errors | has -F "$1"; }

start_sway_session 1280x720
export VEXO_TEST_PORTAL_TIMEOUT_MS=1500

# grim, as the program finds it on PATH: the real one, or one that hangs or fails.
mkdir -p "$dir/bin"
echo real >"$dir/grim-mode"
cat >"$dir/bin/grim" <<STUB
#!/bin/sh
case \$(cat "$dir/grim-mode") in
  hang) exec sleep 60 ;;
  fail) echo "compositor doesn't support wlr-screencopy-unstable-v1" >&2; exit 1 ;;
  *) exec /usr/bin/grim "\$@" ;;
esac
STUB
chmod +x "$dir/bin/grim"
export PATH="$dir/bin:$PATH"
convert -size 640x360 gradient:'#ff2200-#0033ff' "png32:$dir/portal.png"

start_vexo --capture

### grim freezes the screen; a drag and Enter save the selection
wait_for "the overlay opens over grim's picture" overlay_ready
grep -q "Linux frozen capture: grim succeeded" "$log" || fail "grim took the picture"
page "(() => { const o = document.querySelector('.vexo-overlay'); const at = (t, x, y, b) => o.dispatchEvent(new PointerEvent(t, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: b, pointerId: 1 })); at('pointerdown', 100, 100, 1); at('pointermove', 200, 150, 1); at('pointermove', 299, 219, 1); at('pointerup', 299, 219, 0); return true; })()" >/dev/null
selected() { [ "$(page 'document.querySelector(".vexo-overlay").dataset.state + " " + document.querySelector("[data-selection]")?.dataset.selection')" = '"selecting 100,100,200,120"' ]; }
wait_for "the selection is made" selected
page "(window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), true)" >/dev/null
wait_for "the overlay closes after Enter" overlay_gone
wait_for "library.json lists the capture" output_is 1 items
asset=$(ls "$XDG_DATA_HOME"/vexo/Assets/*.png 2>/dev/null | head -1 || true)
[ -n "$asset" ] && [ "$(identify -format '%wx%h' "$asset")" = 200x120 ] || fail "the saved PNG has the selection's size"
"$testctl" events | has '"event":"completion-preview"' || fail "the completion preview is announced"

### grim hangs: it is killed after 10 s and, with no Screenshot portal answering, the capture fails
echo hang >"$dir/grim-mode"
started=$(date +%s)
"$vexo" --capture >/dev/null 2>&1
wait_for "a hung grim ends in an error" has_error 'Screen capture could not start: Screen capture was cancelled or denied: '
took=$(( $(date +%s) - started ))
[ "$took" -ge 9 ] && [ "$took" -le 18 ] || fail "grim is given 10 s (took $took s)"
grep -q "grim unavailable (grim did not finish within 10 s); trying Screenshot portal" "$log" || fail "the hung grim is logged"
overlay_open && fail "no overlay after a failed capture"

### grim fails; the portal answers
echo fail >"$dir/grim-mode"
echo 0 >"$dir/portal-code"
# The bus may have started the desktop's own portal (without a screenshot back end here) for the
# request above: it gives way to the stand-in.
portal_owner() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.portal.Desktop 2>/dev/null | grep -o '[0-9]\+' | tail -1; }
owner=$(portal_owner || true)
[ -n "$owner" ] && kill "$owner" 2>/dev/null
no_portal() { [ -z "$(portal_owner || true)" ]; }
wait_for "the desktop's portal gives way" no_portal
/usr/bin/python3 "$here/../../support/fake_portal.py" "$dir/portal-code" "$dir/portal.png" "$dir/portal-requests" >"$dir/portal.log" 2>&1 &
portal_pid=$!
at_exit 'kill "$portal_pid" 2>/dev/null'
portal_is_fake() { [ "$(portal_owner || true)" = "$portal_pid" ]; }
wait_for "the stand-in portal owns its name" portal_is_fake

"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens over the portal's picture" overlay_ready
[ "$(page 'JSON.stringify([document.querySelector(".vexo-overlay__frozen canvas")?.width, document.querySelector(".vexo-overlay__frozen canvas")?.height])')" = '"[640,360]"' ] || fail "the overlay shows the portal's file"
grep -q "grim unavailable (grim exited with exit status: 1: compositor doesn't support wlr-screencopy-unstable-v1); trying Screenshot portal" "$log" || fail "grim's failure is logged with its standard error"
[ -f "$dir/portal.png" ] || fail "the portal's file is left in place"
grep -q '"options": \["handle_token", "interactive"\], "interactive": false' "$dir/portal-requests" || fail "the request is non-interactive with a handle token only: $(cat "$dir/portal-requests")"
page "(window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true)" >/dev/null
wait_for "Esc closes the portal overlay" overlay_gone

before=$(error_count)
echo 1 >"$dir/portal-code"
"$vexo" --capture >/dev/null 2>&1
wait_for "a cancelled portal request ends in an error" has_error '"message":"Screen capture could not start: Screen capture was cancelled or denied: Portal request didn'"'"'t succeed: Cancelled","recovery":null'

echo 2 >"$dir/portal-code"
"$vexo" --capture >/dev/null 2>&1
wait_for "a refused portal request offers the access request" has_error '"message":"Screenshot access was not granted. Request access from the Vexo Library, then try Capture again.","recovery":"authorizeScreenshot"'
grep -c "Screenshot access was not granted" "$XDG_DATA_HOME/vexo/logs/errors.log" | has -x 1 || fail "the refusal is written to the error log once"

echo never >"$dir/portal-code"
"$vexo" --capture >/dev/null 2>&1
wait_for "an unanswered portal request times out" has_error 'Screen capture could not start: Screen capture authorization timed out. Cancel the desktop dialog and try again.'
[ "$(items)" = 1 ] || fail "no failed capture saved anything"

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- events"; "$testctl" events | tail -8; echo "--- log"; grep -v " info " "$log" | tail -20; grep "capture" "$log" | tail -20; } >&2
[ "$failures" -eq 0 ] && echo "wayland capture journey ok"
exit "$failures"
