#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"

# Evaluates a script in the library page until it answers something other than null.
wait_eval() {
  local answer=""
  answered() { answer=$(eval_in library "$1"); [ -n "$answer" ] && [ "$answer" != null ]; }
  poll 30 answered "$1" || true
  echo "$answer"
}

start_vexo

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
expect_no_page_errors
finish "library page ok"
