#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../library-page/page_steps.sh"
# The text of the first element matching a selector, as a page expression.
text() { echo "(document.querySelector('$1')?.textContent ?? '')"; }
click() { page "(() => { const e = $1; if (e) e.click(); return !!e; })()" >/dev/null; }

rm -f "$cfg/language.json"
start_vexo
wait_page "$(text .library-title) === 'Library'" "library window drawn"

### Settings opens on General
click "[...document.querySelectorAll('.library-nav__entry')].find((e) => e.textContent === 'Settings')"
wait_page "!!document.querySelector('[data-view=settings] [data-tab=general]')" "Settings drew its General tab"
wait_page "[...document.querySelectorAll('[role=tab]')].map((t) => t.textContent + (t.getAttribute('aria-selected') === 'true' ? '*' : '')).join('|') === 'General*|Shortcuts|Text Recognition|About'" "four tabs, General selected"
# The library's location as the core reports it: the test session's fresh default library.
wait_page "$(text .settings-location) === 'Default'" "location line reads Default"
wait_page "[...document.querySelectorAll('[data-tab=general] .settings-row')].some((r) => r.textContent.startsWith('Library Location') && [...r.querySelectorAll('button')].map((b) => b.textContent).join('|') === 'Open Folder|Change…')" "location buttons of a ready default library"
wait_page "$(text '.settings-language') === 'English'" "language picker shows English"

### Choosing a language saves it and switches the page
click "document.querySelector('.settings-language')"
wait_page "document.querySelectorAll('[role=option]').length === 8" "language menu lists eight languages"
click "[...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes('Deutsch'))"
wait_page "document.documentElement.lang === 'de' && [...document.querySelectorAll('[role=tab]')][0]?.textContent === 'Allgemein'" "page switched to German"
poll 30 test -s "$cfg/language.json" || true
[ "$(cat "$cfg/language.json" 2>/dev/null)" = '"de"' ] || fail "language.json: $(cat "$cfg/language.json" 2>/dev/null || echo missing)"
[ "$("$testctl" invoke library get_language)" = '"de"' ] || fail "get_language after the choice"

### About: the program's version and how updates are installed
click "[...document.querySelectorAll('[role=tab]')][3]"
wait_page "!!document.querySelector('[data-tab=about]')" "About tab drawn"
version=$(page "$(text .settings-about__version)")
case $version in '"Version v'[0-9]*.[0-9]*.[0-9]*'"') ;; *) fail "version line: $version" ;; esac
wait_page "$(text '.settings-about__status') === 'Linux-Updates werden manuell aus einem heruntergeladenen Paket installiert.'" "manual updates line"
wait_page "[...document.querySelectorAll('[data-tab=about] button')].map((b) => b.textContent).join('|') === 'Infos kopieren|Ordner öffnen'" "About buttons: the release and project pages only in a build with their addresses"
click "[...document.querySelectorAll('[data-tab=about] button')].find((b) => b.getAttribute('aria-haspopup') === 'menu')"
wait_page "[...document.querySelectorAll('[role=menu] [role=menuitem]')].length === 2" "folder menu with two items"
page "(document.querySelector('[role=menu]')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true)" >/dev/null
wait_page "!document.querySelector('[role=menu]')" "folder menu closes on Escape"

### Text Recognition: the engine list and the switch from the core's own answers
click "[...document.querySelectorAll('[role=tab]')][2]"
wait_page "document.querySelectorAll('[data-tab=ocr] .settings-ocr-engine').length === 1" "one engine: Local OCR"
wait_page "document.querySelector('[data-tab=ocr] [role=radio]')?.getAttribute('aria-checked') === 'true'" "Local OCR active"
wait_page "document.querySelector('[data-tab=ocr] [role=switch]')?.getAttribute('aria-checked') === 'false' && !document.querySelector('[data-tab=ocr] [role=switch]').disabled" "the screenshot-text switch, off"

# Back to English for whoever reads the log; then no page error may have reached it.
"$testctl" invoke library set_language '{"language":"en"}' >/dev/null
expect_no_page_errors
finish "settings page ok"
