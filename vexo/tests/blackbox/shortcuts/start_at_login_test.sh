#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
# The autostart entry as the start-at-login commands write it and judge it: byte for byte, foreign,
# linked, oversized and hand-edited entries, desktop lists, and executables at awkward paths.
set -uo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../shell/common.sh"
entry=$XDG_CONFIG_HOME/autostart/io.quorin.vexo.desktop
off='{"supported":true,"enabled":false,"requiresApproval":false}'
on='{"supported":true,"enabled":true,"requiresApproval":false}'
# The seven lines the program writes for an executable path, already escaped.
lines() { printf '[Desktop Entry]\nType=Application\nName=Vexo\nExec="%s" --autostart\nTerminal=false\nHidden=%s\nX-Vexo-Autostart=true\n' "$1" "$2"; }
real=$(readlink -f "$vexo")

### no entry, enabling, disabling
start_vexo
expect_eq "$(invoke library get_startup_settings)" "$off" "no entry"
expect_eq "$(invoke library set_startup_enabled '{"enabled":false}')" "$off" "disable without an entry"
[ -e "$entry" ] && fail "disabling without an entry wrote one"
expect_eq "$(invoke library set_startup_enabled '{"enabled":true}')" "$on" "enable"
cmp -s "$entry" <(lines "$real" false) || fail "enabled entry: $(cat "$entry")"
expect_eq "$(invoke library set_startup_enabled '{"enabled":false}')" "$off" "disable"
cmp -s "$entry" <(lines "$real" true) || fail "disabled entry: $(cat "$entry")"
ls -A "$(dirname "$entry")" | has '\.tmp$' && fail "temporary file left"
for cmd in get_startup_settings open_system_startup_settings; do
  expect_eq "$(invoke overlay $cmd)" "Startup settings are only available in Settings." "$cmd from the overlay"
done
out=$(invoke overlay set_startup_enabled '{}')
[[ $out == "invalid args \`enabled\`"* ]] || fail "argument read before the window check: $out"
expect_eq "$(invoke library open_system_startup_settings)" "Couldn't open system startup settings." "no startup tool here"
wait_for_line "\[startup\] Couldn't open system startup settings\. " || fail "open failure logged"

### entries judged as they stand: one row each
# entry text ("LINK" for a symbolic link, "BIG:n" for a marked entry padded to n bytes) | get answer | logged reason
marked="$(lines "$real" false)"
cases=(
  "$(printf '[Desktop Entry]\nType=Application\nExec=other\n')" "Couldn't load startup settings." "The startup entry is not managed by Vexo"
  LINK "Couldn't load startup settings." "The startup entry is not a regular, bounded file"
  BIG:65537 "Couldn't load startup settings." "The startup entry is not a regular, bounded file"
  BIG:65536 "$on" -
  "$(printf '%s\nHidden\n' "$marked")" "Couldn't load startup settings." "Invalid startup desktop entry"
  "$(printf '%s\nType=Application\n' "$marked")" "Couldn't load startup settings." "Duplicate startup desktop entry key"
  "$(printf '# mine\n[Other]\nbroken line\n%s\n[Desktop Action x]\nHidden=true\n' "$marked")" "$on" -
  "$(printf '%s\nX-GNOME-Autostart-enabled=false\n' "$marked")" "$off" -
  "$(lines /old/place/vexo false)" "$off" -
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  rm -f "$entry"
  case ${cases[i]} in
    LINK) printf '%s' "$marked" >"$VEXO_TEST_SESSION_DIR/target.desktop"; ln -s "$VEXO_TEST_SESSION_DIR/target.desktop" "$entry" ;;
    BIG:*) { printf '%s\n' "$marked"; head -c $(( ${cases[i]#BIG:} - ${#marked} - 2 )) /dev/zero | tr '\0' '#'; echo; } >"$entry" ;;
    *) printf '%s\n' "${cases[i]}" >"$entry" ;;
  esac
  cp -P "$entry" "$VEXO_TEST_SESSION_DIR/entry.before"
  expect_eq "$(invoke library get_startup_settings)" "${cases[i + 1]}" "get for row $((i / 3))"
  if [ "${cases[i + 2]}" != - ]; then
    wait_for_line "\[startup\] Couldn't load startup settings\. ${cases[i + 2]}" || fail "reason ${cases[i + 2]}"
    expect_eq "$(invoke library set_startup_enabled '{"enabled":true}')" "Couldn't change startup settings." "set for row $((i / 3))"
    cmp -s "$entry" "$VEXO_TEST_SESSION_DIR/entry.before" || fail "row $((i / 3)) entry touched"
  fi
done
# An entry of a moved executable reads off until enabling rewrites its Exec line.
expect_eq "$(invoke library set_startup_enabled '{"enabled":true}')" "$on" "moved executable re-enabled"
cmp -s "$entry" <(lines "$real" false) || fail "rewritten entry: $(cat "$entry")"
stop_vexo

### desktop lists against XDG_CURRENT_DESKTOP: one start per row
# list line | XDG_CURRENT_DESKTOP ("-" unset) | answer
lists=(
  "OnlyShowIn=GNOME;" ubuntu:GNOME "$on"
  "OnlyShowIn=GNOME;" - "$off"
  "OnlyShowIn=gnome;" GNOME "$off"
  "NotShowIn=;KDE;" KDE "$off"
  "NotShowIn=KDE;" ubuntu:GNOME "$on"
)
for ((i = 0; i < ${#lists[@]}; i += 3)); do
  printf '%s\n%s\n' "$marked" "${lists[i]}" >"$entry"
  if [ "${lists[i + 1]}" = - ]; then (unset XDG_CURRENT_DESKTOP; start_vexo)
  else XDG_CURRENT_DESKTOP=${lists[i + 1]} start_vexo; fi
  pid=$(pgrep -n -f "^$vexo --autostart" || true)
  expect_eq "$(invoke library get_startup_settings)" "${lists[i + 2]}" "${lists[i]} with ${lists[i + 1]}"
  stop_vexo
done

### an executable at a path that needs escaping, and one that cannot be written at all
odd="$VEXO_TEST_SESSION_DIR/a\"b\$c%d\\e\`f"
mkdir -p "$odd"; cp "$vexo" "$odd/vexo"
rm -f "$entry"
vexo=$odd/vexo start_vexo
expect_eq "$(invoke library set_startup_enabled '{"enabled":true}')" "$on" "enable at an odd path"
cmp -s "$entry" <(lines "$VEXO_TEST_SESSION_DIR/a\\\\\"b\\\\\$c%%d\\\\\\\\e\\\\\`f/vexo" false) || fail "escaped Exec: $(grep Exec "$entry")"
stop_vexo
tab="$VEXO_TEST_SESSION_DIR/a	b"
mkdir -p "$tab"; cp "$vexo" "$tab/vexo"
rm -f "$entry"
vexo=$tab/vexo start_vexo
expect_eq "$(invoke library set_startup_enabled '{"enabled":true}')" "$on" "enable at a path with a TAB"
cmp -s "$entry" <(lines "$VEXO_TEST_SESSION_DIR/a\\tb/vexo" false) || fail "TAB in Exec: $(grep Exec "$entry")"
desktop-file-validate "$entry" || fail "the entry with a TAB does not validate"
stop_vexo
bad="$VEXO_TEST_SESSION_DIR/line
feed"
mkdir -p "$bad"; cp "$vexo" "$bad/vexo"
vexo=$bad/vexo start_vexo
expect_eq "$(invoke library set_startup_enabled '{"enabled":true}')" "Couldn't change startup settings." "a path with a line feed"
wait_for_line "\[startup\] Couldn't change startup settings\. Invalid startup executable path" || fail "line feed reason"
stop_vexo

finish "start at login: all checks passed"
