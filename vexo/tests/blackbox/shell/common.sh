# Shared by the shell's black-box scripts; sourced inside scripts/test-session. Expects $vexo and
# $testctl. Each start runs the real program with the info log in $log.
# A start on a loaded machine can take a while to put its test entry on the bus.
export VEXO_TESTCTL_WAIT=${VEXO_TESTCTL_WAIT:-20}
cfg=$XDG_CONFIG_HOME/io.quorin.vexo
log=$VEXO_TEST_SESSION_DIR/vexo.log
failures=0
pid=
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

# Starts the program (arguments as given, "--autostart" when none) and waits for its test entry.
start_vexo() {
  [ $# -gt 0 ] || set -- --autostart
  VEXO_LOG=${VEXO_LOG:-debug} "$vexo" "$@" >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null || { fail "vexo $* did not come up"; cat "$log" >&2; }
}

# Ends the running program through quit_app and waits for it.
stop_vexo() {
  "$testctl" invoke library quit_app >/dev/null 2>&1 || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" 2>/dev/null || true
}

# Waits until the log holds a line matching the extended regular expression.
wait_for_line() {
  for _ in $(seq 50); do grep -Eq -- "$1" "$log" && return 0; sleep 0.1; done
  return 1
}

invoke() { "$testctl" invoke "$@" 2>&1; }

finish() {
  if [ $failures -gt 0 ]; then
    echo "--- last vexo log ---" >&2; cat "$log" >&2
    exit 1
  fi
  echo "$1"
}
