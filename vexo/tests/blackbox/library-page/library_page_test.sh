#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
log=$VEXO_TEST_SESSION_DIR/vexo.log
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Evaluates a script in the library page until it answers something other than null.
wait_eval() {
  local answer=""
  for _ in $(seq 100); do
    answer=$("$testctl" eval library "$1" 2>/dev/null || true)
    [ -n "$answer" ] && [ "$answer" != null ] && break
    sleep 0.1
  done
  echo "$answer"
}

VEXO_LOG=info "$vexo" >"$log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
"$testctl" windows >/dev/null

title=$(wait_eval 'document.querySelector(".library-title")?.textContent ?? null')
[ "$title" = '"Library"' ] || fail "library title: $title"

# Whatever the core answers, the captures section settles on one of its states.
state=$(wait_eval '(() => { const s = document.querySelector(".library-status__title, .library-empty__title, .library-nomatch, .library-grid-scroll:not([hidden]) .library-card"); return s ? (s.textContent || "grid") : null; })()')
[ -n "$state" ] && [ "$state" != null ] || fail "no state drawn: $state"

nav=$("$testctl" eval library '[...document.querySelectorAll(".library-nav__entry")].map((e) => e.textContent).join("|")')
[ "$nav" = '"Library|Text History|QR Favorites|Trash|Settings"' ] || fail "sidebar: $nav"

"$testctl" eval library '([...document.querySelectorAll(".library-nav__entry")][3].click(), true)' >/dev/null
trash=$(wait_eval 'document.querySelector(".library-title")?.textContent === "Trash" ? "Trash" : null')
[ "$trash" = '"Trash"' ] || fail "Trash section: $trash"

"$testctl" eval library '([...document.querySelectorAll(".library-nav__entry")][4].click(), true)' >/dev/null
settings=$(wait_eval 'document.querySelector("[data-view=settings]") ? "drawn" : null')
[ "$settings" = '"drawn"' ] || fail "Settings module did not load: $settings"

# Page errors reach the log as [frontend] lines; the page must have none. (Every script above is
# one expression: the test entry's retry of statements would itself raise a page error.)
sleep 0.5
if grep -q '\[frontend\]' "$log"; then fail "page errors: $(grep '\[frontend\]' "$log" | head -3)"; fi

[ "$failures" -eq 0 ] || { cat "$log" >&2; exit 1; }
echo "library page ok"
