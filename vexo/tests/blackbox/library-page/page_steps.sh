# Shared by the black-box scripts that drive the library window's page through the test entry;
# sourced inside scripts/test-session. Expects $testctl. Every page script is one expression (the
# test entry's retry of statements would raise a page error of its own).
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
page() { "$testctl" eval library "$1"; }
# Repeats a page expression until it answers true.
wait_page() {
  for _ in $(seq 100); do
    [ "$(page "$1" 2>/dev/null || true)" = true ] && return 0
    sleep 0.1
  done
  fail "$2"
  return 1
}
