# Shared by the remote OCR black-box scripts; sourced after ../shell/common.sh inside
# scripts/test-session. The keyring is gnome-keyring-daemon on the session's bus, unlocked from
# standard input; its entries are read with secret-tool. Every key handed to the program is
# remembered, and none may be found in any file of the run at the end.
export VEXO_LOG=trace
svc=io.quorin.vexo.ocr-provider
keys=()
# Each start logs to a file of its own, so that every log of the run is searched at the end.
starts=0
start() { starts=$((starts + 1)); log=$VEXO_TEST_SESSION_DIR/vexo-$starts.log; start_vexo "$@"; }

keyring_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null | sed -E 's/.*uint32 ([0-9]+).*/\1/'
}
stop_keyring() {
  local k; k=$(keyring_pid)
  [ -n "$k" ] || return 0
  kill -KILL "$k"; wait_for "the keyring ends" eval '! kill -0 "$k" 2>/dev/null'
}
# A call to the keyring while it is gone has the bus start one of its own, locked; ours replaces it.
start_keyring() {
  stop_keyring
  mkdir -p "$XDG_DATA_HOME/keyrings"
  rm -rf "$XDG_RUNTIME_DIR/keyring"  # the sockets a killed daemon left
  printf test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 || fail "keyring daemon"
  keyring_up() { [ -n "$(keyring_pid)" ]; }
  wait_for "the keyring comes up" keyring_up
}
# Our accounts in the keyring, sorted, one line.
accounts() { secret-tool search --all service $svc 2>&1 | sed -n 's/^attribute.account = //p' | sort | tr '\n' ' '; }
new_key() { local k="sk-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"; keys+=("$k"); echo "$k"; }

expect_no_key_in_files() {
  grep -Eq ' (trace|debug) ' "$VEXO_TEST_SESSION_DIR"/vexo-*.log || fail "the logs ran below the info level"
  local k found
  for k in "${keys[@]}"; do
    found=$(grep -rlF -- "$k" "$VEXO_TEST_SESSION_DIR" 2>/dev/null)
    [ -z "$found" ] || fail "key found in: $found"
  done
}
