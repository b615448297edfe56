# Shared by the black-box scripts that import items into the library and open their windows;
# sourced inside scripts/test-session with $vexo and $testctl set. start_vexo runs the real
# program (info log in $log) and waits for the library window; it is ended on exit.
dir=$VEXO_TEST_SESSION_DIR
log=$dir/vexo.log
assets=$XDG_DATA_HOME/vexo/Assets
failures=0
# A command that stops the script under set -e says where.
trap 'echo "FAIL: line $LINENO stopped the script: $BASH_COMMAND" >&2' ERR
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
wait_for() {  # wait_for DESCRIPTION COMMAND...
  local what=$1; shift
  for _ in $(seq 150); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "$what"
  return 1
}
invoke() { "$testctl" invoke "$@"; }
# expect LABEL COMMAND ARGS WANT: the call fails with exactly WANT.
expect() {
  local got status=0
  got=$(invoke "$1" "$2" "$3" 2>&1) || status=$?
  [ "$status" = 1 ] && [ "$got" = "$4" ] || fail "$2 $3 from $1: got [$got] (status $status), want [$4]"
}
import_one() {
  local answer
  answer=$(invoke library import_media "{\"paths\":[\"$1\"]}")
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ids"][0])' "$answer" || { echo "import of $1: $answer" >&2; return 1; }
}
start_vexo() {
  VEXO_LOG=info "$vexo" >"$log" 2>&1 &
  pid=$!
  trap 'invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
  library_up() { "$testctl" windows | grep -q '"label":"library"'; }
  wait_for "the library window opens" library_up
  sleep 0.5
}
