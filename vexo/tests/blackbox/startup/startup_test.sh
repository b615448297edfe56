#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"

# The view a window's page shows now, and once it has drawn (the page loads asynchronously).
view_now() { eval_in "$1" 'document.querySelector("[data-view]")?.dataset.view ?? null'; }
view_of() {
  local answer=""
  drawn() { answer=$(view_now "$1"); [ -n "$answer" ] && [ "$answer" != null ]; }
  poll 30 drawn "$1" || true
  echo "$answer"
}

map_state() {  # map state of the program's window titled "Vexo"
  local id
  id=$(xwininfo -root -tree | awk '/"Vexo": \(/ && / 960x640/ {print $1; exit}')
  [ -n "$id" ] && timeout 5 xwininfo -id "$id" | awk -F': *' '/Map State/ {print $2}'
}


### --autostart: resident, nothing mapped
start_vexo --autostart
sleep 1  # a window mapped at start would be mapped by now
expect_eq "$(map_state)" "IsUnMapped" "--autostart maps no window"
grep -q '"label":"library".*"visible":false' <<<"$("$testctl" windows)" || fail "library window hidden at autostart"

### a second launch hands over and exits 0; the running one shows the library
timeout 10 "$vexo" --library || fail "second launch exit status $?"
poll 30 output_is IsViewable map_state || true
expect_eq "$(map_state)" "IsViewable" "second launch shows the library window"
grep -q '\[single-instance\] reopen requested args=2 cwd_present=true' "$log" || fail "hand-over line"

### the library window and its page
windows=$("$testctl" windows)
grep -q '"label":"library"' <<<"$windows" || fail "library window listed"
grep -q '"width":960,"height":640' <<<"$windows" || fail "960x640 library window: $windows"
expect_eq "$(view_of library)" '"library"' "library view drawn"
title=$(xprop -id "$(xwininfo -root -tree | awk '/"Vexo": \(/ && / 960x640/ {print $1; exit}')" WM_NAME)
grep -q '"Vexo"' <<<"$title" || fail "window title: $title"

### dispatcher and window rules
out=$("$testctl" invoke library no_such_command '{}' 2>&1) && fail "unknown command answered ok"
expect_eq "$out" "Command no_such_command not found" "unknown command refusal"
out=$("$testctl" invoke pin-1 log_frontend_error '{"message":"x"}' 2>&1) && fail "pin window may not log"
expect_eq "$out" "This command is unavailable from this window." "window rule refusal"
expect_eq "$("$testctl" invoke library log_frontend_error '{"message":"page says hi"}')" "null" "library may log"
grep -q '\[frontend\] page says hi' "$log" || fail "frontend line logged"

### every window kind loads its view shell
# The page being left is marked: its own view (the same kind, or the one before) must not pass for
# the next page's, and the next navigation starts only from the new page, since one asked of a page
# that is being replaced is lost.
new_view() { eval_in library 'window.__vexoLeaving ? "(the page before)" : document.querySelector("[data-view]")?.dataset.view ?? null'; }
for kind in library overlay countdown control-panel scroll-capture recording-region \
            ripple editor viewer pin toast confirm; do
  "$testctl" eval library "window.__vexoLeaving = true; location.href = 'index.html?window=$kind'; return true" >/dev/null || true
  wait_output "view of window=$kind" "\"$kind\"" new_view
done

### quit: the exit line, status 0
quit_vexo

# The web engine keeps its data under the application identifier, never in the default library.
for entry in storage mediakeys hsts-storage.sqlite WebKitCache; do
  [ -e "$XDG_DATA_HOME/vexo/$entry" ] && fail "web engine data $entry inside the default library"
done
[ -d "$XDG_DATA_HOME/io.quorin.vexo/web-engine" ] || fail "web engine data folder"

for line in '\[app\] process starting version=1.6.44 pid=[0-9]+ platform=linux' '\[app\] setup beginning' \
            '\[app\] setup complete' '\[app\] process exiting'; do
  grep -Eq "$line" "$log" || fail "log line $line"
done

### without VEXO_LOG only errors show
"$vexo" --autostart >"$log.quiet" 2>&1 &
pid=$!
"$testctl" windows >/dev/null
quit_vexo
grep -q '\[app\]' "$log.quiet" && fail "lifecycle lines hidden by default"

finish "startup black-box checks passed"
