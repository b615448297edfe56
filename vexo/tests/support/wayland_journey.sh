# Sourced by a Wayland journey running inside scripts/test-session, after it has set $testctl:
# the failure count and its helpers, the overlay's readiness, and start_sway_session WIDTHxHEIGHT,
# which starts a headless sway session with one output of that size and no Xwayland, points GTK
# and the program's session test at it, and sets sway_pid.
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
page() { "$testctl" eval overlay "$1" 2>/dev/null || true; }
wait_for() {
  local what=$1; shift
  for _ in $(seq 250); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$what"
}
overlay_ready() { [ "$(page '!!document.querySelector(".vexo-overlay__frozen") && document.querySelector(".vexo-overlay").dataset.state')" = '"mode-select"' ]; }

start_sway_session() {
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
  printf 'output HEADLESS-1 resolution %s\nxwayland disable\n' "$1" >"$VEXO_TEST_SESSION_DIR/sway.conf"
  sway -c "$VEXO_TEST_SESSION_DIR/sway.conf" >"$VEXO_TEST_SESSION_DIR/sway.log" 2>&1 &
  sway_pid=$!
  for _ in $(seq 100); do ls "$XDG_RUNTIME_DIR" | grep -q '^wayland-[0-9]*$' && break; sleep 0.05; done
  export WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep -m1 '^wayland-[0-9]*$')
  export GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland
  unset DISPLAY
}
