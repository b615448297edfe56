#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
# The support text on the clipboard under several os-release files (bind-mounted in a mount
# namespace of the program's own), the confirm window opened and re-targeted, the toast window's
# placement, and the two update commands.
set -uo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../shell/common.sh"
work=$VEXO_TEST_SESSION_DIR/os
mkdir -p "$work"
cp -a /etc "$work/etc"

# Starts the program with /etc/os-release and /usr/lib/os-release replaced ("-": unreadable).
start_with_os_release() {
  rm -f "$work/etc/os-release"
  if [ "$1" = - ]; then printf '\377' >"$work/etc/os-release"; else printf '%s' "$1" >"$work/etc/os-release"; fi
  if [ "$2" = - ]; then printf '\377' >"$work/usrlib"; else printf '%s' "$2" >"$work/usrlib"; fi
  VEXO_LOG=debug unshare -m sh -c 'mount --bind "$1/etc" /etc && mount --bind "$1/usrlib" /usr/lib/os-release && exec "$2" --autostart' \
    sh "$work" "$vexo" >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null || { fail "vexo did not come up"; cat "$log" >&2; }
}
support_text() {
  printf 'Vexo: 1.6.44\nOS: %s\nArchitecture: x86_64\nBuild: release\nPackage: Linux app\nLanguage: %s\nSession: X11\n\nDisplays: 1\n  1: 1920 × 1080 px, scale 100%%\n' "$1" "$2"
}

### the support text: one start per os-release pair
long=$(printf 'L%.0s' $(seq 300))
# /etc/os-release | /usr/lib/os-release | OS line
cases=(
  'NAME=x
PRETTY_NAME="Ubuntu 24.04 LTS"
' - "Ubuntu 24.04 LTS"
  "PRETTY_NAME='Ubuntu 24.04 LTS'" - "Ubuntu 24.04 LTS"
  'PRETTY_NAME=  Ubuntu 24.04 LTS  ' - "Ubuntu 24.04 LTS"
  ' PRETTY_NAME="A"
PRETTY_NAME ="B"' 'PRETTY_NAME="Other"' "Linux (version unavailable)"
  'PRETTY_NAME=""
PRETTY_NAME="Deb'$'\t''ian '$'\e''12 "x""' - 'Debian 12 "x'
  - 'PRETTY_NAME="From usr lib"' "From usr lib"
  - - "Linux (version unavailable)"
  "PRETTY_NAME=$long" - "${long:0:256}"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  start_with_os_release "${cases[i]}" "${cases[i + 1]}"
  expect_eq "$(invoke library copy_support_info)" null "copy_support_info for row $((i / 3))"
  xclip -o -selection clipboard >"$VEXO_TEST_SESSION_DIR/support.txt"
  cmp -s "$VEXO_TEST_SESSION_DIR/support.txt" <(support_text "${cases[i + 2]}" en) ||
    fail "support text for row $((i / 3)): $(cat -A "$VEXO_TEST_SESSION_DIR/support.txt")"
  stop_vexo
done

start_vexo
printf '"de"' >"$cfg/language.json"
invoke library copy_support_info >/dev/null
xclip -o -selection clipboard | has -x 'Language: de' || fail "stored language in the support text"
expect_eq "$(invoke overlay copy_support_info)" "This command is unavailable from this window." "support text from the overlay"
rm -f "$cfg/language.json"

### support folders
expect_eq "$(invoke library open_support_folder '{"folder":"logs"}')" null "logs folder"
[ -d "$XDG_DATA_HOME/vexo/logs" ] || fail "logs folder created"
out=$(invoke library open_support_folder '{"folder":"cache"}')
[[ $out == "invalid args \`folder\`"* ]] || fail "unknown folder: $out"
expect_eq "$(invoke viewer-x open_support_folder '{"folder":"logs"}')" "This command is unavailable from this window." "folder from a viewer"

### the update commands answer at once
expect_eq "$(invoke library download_app_update '{"rid":1,"onEvent":2}')" '{"downloaded":0,"total":null}' "download_app_update"
expect_eq "$(invoke library install_app_update '{"updateRid":1,"bytesRid":2}')" "This command is unavailable from this window." "install_app_update"
out=$(invoke library install_app_update '{"updateRid":1}')
[[ $out == "invalid args \`bytesRid\`"* ]] || fail "install_app_update argument: $out"

### the confirm window: opened from any window, re-targeted in place
confirm_url() { "$testctl" windows | grep '"label":"confirm"' | sed 's/.*"url":"vexo-page:\/\/localhost\/\([^"]*\)".*/\1/'; }
# The address without the token of the screen drawn beneath the dialog where nothing composites.
confirm_backdrop() { confirm_url | grep -o '&backdrop=[0-9a-f]\{32\}$' || true; }
bare_confirm_url() { confirm_url | sed 's/&backdrop=[0-9a-f]\{32\}$//'; }
expect_eq "$(invoke viewer-x show_confirm_dialog '{"kind":"emptyTrash","title":"Empty Trash?","message":"","confirmLabel":"Empty Trash"}')" null "confirm from a viewer"
expect_eq "$(bare_confirm_url)" "index.html?window=confirm&kind=emptyTrash&title=Empty%20Trash%3F&message=&confirmLabel=Empty%20Trash" "confirm address"
[ -n "$(confirm_backdrop)" ] || fail "the confirm window draws the screen beneath it (no compositor runs)"
expect_eq "$(invoke library show_confirm_dialog '{"kind":"batchDelete","title":"Copied & Saved ✓","message":"x","confirmLabel":"Delete","ids":["a","b"],"localize":true}')" null "second confirm"
expect_eq "$(bare_confirm_url)" "index.html?window=confirm&kind=batchDelete&title=Copied%20%26%20Saved%20%E2%9C%93&message=x&confirmLabel=Delete&ids=a%2Cb&localize=1" "re-targeted address"
[ -n "$(confirm_backdrop)" ] || fail "the re-targeted confirm window draws the screen beneath it"
expect_eq "$("$testctl" windows | grep -c '"label":"confirm"')" 1 "one confirm window"
expect_eq "$("$testctl" windows | grep '"label":"confirm"' | grep -c '"visible":true,"x":0,"y":0,"width":1920,"height":1080')" 1 "confirm covers the monitor"
out=$(invoke library show_confirm_dialog '{"kind":"x","title":"t","message":"m"}')
[[ $out == "invalid args \`confirmLabel\`"* ]] || fail "confirm argument: $out"

### the toast window: a notice from the capture overlay, centred at the top of the monitor
capture_grabbed() { [ "$(invoke library get_shortcut_status)" = '{"label":"Shift+Ctrl+A","status":"enabled"}' ]; }
wait_for "the capture chord is grabbed" capture_grabbed
xdotool key shift+ctrl+a
overlay_opening() { "$testctl" windows | has '"label":"overlay[^"]*".*"visible":true'; }
wait_for -t 60 "the chord opens the capture overlay" overlay_opening
overlay=$("$testctl" windows | grep -o '"label":"overlay[^"]*"' | head -1 | cut -d'"' -f4)
[ -n "$overlay" ] || fail "capture overlay opened"
expect_eq "$(invoke "$overlay" copy_text '{"text":"hello"}')" null "copy_text from the overlay"
toast_shown() { "$testctl" windows | has '"label":"toast".*"visible":true'; }
wait_for "the toast is shown" toast_shown
expect_eq "$("$testctl" windows | grep '"label":"toast"' | sed 's/.*"visible":\(.*"height":[0-9]*\).*/\1/')" 'true,"x":780,"y":20,"width":360,"height":60' "toast placement"
"$testctl" events | has '"event":"toast","target":null,"payload":{"id":"[0-9a-f-]\{36\}","title":"Text Copied","symbol":"checkmark.circle.fill"}' ||
  fail "toast event: $("$testctl" events | grep '"toast"')"
wait_for_line '\[toast\] passive notice presented' || fail "toast log line"
stop_vexo

finish "feedback: all checks passed"
