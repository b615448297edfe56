# Sourced by a Wayland journey running inside scripts/test-session, after it has set $vexo and
# $testctl: ../blackbox/journey.sh, and start_sway_session WIDTHxHEIGHT, which starts a headless
# sway session with one output of that size and no Xwayland, points GTK and the program's session
# test at it, and sets sway_pid.
. "$(dirname "${BASH_SOURCE[0]}")/../blackbox/journey.sh"
page() { eval_in overlay "$1"; }

wayland_socket() { ls "$XDG_RUNTIME_DIR" | grep '^wayland-[0-9]*$' | head -n1; }
wayland_socket_present() { [ -n "$(wayland_socket)" ]; }
start_sway_session() {
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
  printf 'output HEADLESS-1 resolution %s\nxwayland disable\n' "$1" >"$VEXO_TEST_SESSION_DIR/sway.conf"
  sway -c "$VEXO_TEST_SESSION_DIR/sway.conf" >"$VEXO_TEST_SESSION_DIR/sway.log" 2>&1 &
  sway_pid=$!
  at_exit 'kill "$sway_pid" 2>/dev/null'
  wait_for "sway opens its Wayland socket" wayland_socket_present
  export WAYLAND_DISPLAY=$(wayland_socket)
  export GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland
  unset DISPLAY
}
