#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
log=$VEXO_TEST_SESSION_DIR/vexo.log
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

# The eval answer of a page, after its view has drawn (the page loads asynchronously).
view_of() {
  local label=$1 answer=""
  for _ in $(seq 100); do
    answer=$("$testctl" eval "$label" 'document.querySelector("[data-view]")?.dataset.view ?? null' 2>/dev/null || true)
    [ -n "$answer" ] && [ "$answer" != null ] && break
    sleep 0.1
  done
  echo "$answer"
}

map_state() {  # map state of the program's window titled "vexo"
  local id
  id=$(xwininfo -root -tree | awk '/"vexo": \("vexo"/ && / 960x640/ {print $1; exit}')
  [ -n "$id" ] && timeout 5 xwininfo -id "$id" | awk -F': *' '/Map State/ {print $2}'
}

wait_for_exit() {
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

### --autostart: resident, nothing mapped
VEXO_LOG=info "$vexo" --autostart >"$log" 2>&1 &
pid=$!
"$testctl" windows >/dev/null  # waits for the test entry on the bus
sleep 1
expect_eq "$(map_state)" "IsUnMapped" "--autostart maps no window"
grep -q '"label":"library".*"visible":false' <<<"$("$testctl" windows)" || fail "library window hidden at autostart"

### a second launch hands over and exits 0; the running one shows the library
timeout 10 "$vexo" --library || fail "second launch exit status $?"
for _ in $(seq 50); do [ "$(map_state)" = IsViewable ] && break; sleep 0.1; done
expect_eq "$(map_state)" "IsViewable" "second launch shows the library window"
grep -q '\[single-instance\] reopen requested args=2 cwd_present=true' "$log" || fail "hand-over line"

### the library window and its page
windows=$("$testctl" windows)
grep -q '"label":"library"' <<<"$windows" || fail "library window listed"
grep -q '"width":960,"height":640' <<<"$windows" || fail "960x640 library window: $windows"
expect_eq "$(view_of library)" '"library"' "library view drawn"
title=$(xprop -id "$(xwininfo -root -tree | awk '/"vexo": \("vexo"/ && / 960x640/ {print $1; exit}')" WM_NAME)
grep -q '"vexo"' <<<"$title" || fail "window title: $title"

### dispatcher and window rules
out=$("$testctl" invoke library no_such_command '{}' 2>&1) && fail "unknown command answered ok"
expect_eq "$out" "Command no_such_command not found" "unknown command refusal"
out=$("$testctl" invoke pin-1 log_frontend_error '{"message":"x"}' 2>&1) && fail "pin window may not log"
expect_eq "$out" "This command is unavailable from this window." "window rule refusal"
expect_eq "$("$testctl" invoke library log_frontend_error '{"message":"page says hi"}')" "null" "library may log"
grep -q '\[frontend\] page says hi' "$log" || fail "frontend line logged"

### every window kind loads its view shell
for kind in library overlay countdown control-panel scroll-capture scroll-capture-region recording-region \
            ripple editor viewer pin toast confirm; do
  "$testctl" eval library "location.href = 'index.html?window=$kind'; return true" >/dev/null || true
  sleep 0.2
  expect_eq "$(view_of library)" "\"$kind\"" "view of window=$kind"
done

### quit: the exit line, status 0
"$testctl" invoke library quit_app >/dev/null || true
wait_for_exit "$pid" || fail "quit_app ends the process"
wait "$pid" && status=0 || status=$?
expect_eq "$status" 0 "exit status after quit_app"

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
"$testctl" invoke library quit_app >/dev/null || true
wait_for_exit "$pid" || fail "second run quits"
grep -q '\[app\]' "$log.quiet" && fail "lifecycle lines hidden by default"

if [ $failures -gt 0 ]; then
  echo "--- vexo log ---" >&2; cat "$log" >&2
  exit 1
fi
echo "startup black-box checks passed"
