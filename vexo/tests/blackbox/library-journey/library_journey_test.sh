#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and the folder
# that keeps the screenshots. Every page script is one expression (the test entry's retry of
# statements would raise a page error of its own).
set -euo pipefail
vexo=$1 testctl=$2 shots=$3
. "$(dirname "$0")/../library-page/page_steps.sh"
rm -rf "$shots" && mkdir -p "$shots"
# WebKit paints a moment after the page changes: after two frames of the page, each picture is kept
# once the screen stands still (a blinking caret may never let it: then the last one is kept, since
# the checks are made on the page).
shot() {
  page 'new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))' >/dev/null || true
  rm -f "$shots/$1.png"
  poll 10 screen_stands_still "$shots/$1.png" || true
  rm -f "$shots/$1.png.next.png"
  [ -s "$shots/$1.png" ] || fail "screenshot $1"
}
# The card of the capture whose file name starts with $1, as a page expression.
card() { echo "[...document.querySelectorAll('[data-card-id]')].find((c) => c.querySelector('.library-card__meta') && (window.__ids || {})['$1'] === c.dataset.cardId)"; }

convert -size 320x200 xc:'#3366cc' "$VEXO_TEST_SESSION_DIR/first.png"
convert -size 200x320 xc:'#cc6633' "$VEXO_TEST_SESSION_DIR/second.png"

start_vexo
wait_page 'document.querySelector(".library-empty__title")?.textContent === "Ready for your first capture"' "empty library shown"
shot 01-empty

### Import: the two files dropped on the window
page "(() => { const t = new DataTransfer(); t.setData('text/uri-list', 'file://$VEXO_TEST_SESSION_DIR/first.png\r\nfile://$VEXO_TEST_SESSION_DIR/second.png'); window.dispatchEvent(new DragEvent('dragover', { dataTransfer: t, cancelable: true })); window.dispatchEvent(new DragEvent('drop', { dataTransfer: t, cancelable: true })); return true; })()" >/dev/null
wait_page 'document.querySelectorAll("[data-card-id]").length === 2' "two cards after the import"
wait_page '[...document.querySelectorAll(".library-day__heading")].map((h) => h.textContent).join() === "Today2"' "both under Today"
wait_page 'document.querySelector(".library-subtitle")?.textContent === "2 captures"' "subtitle counts two"
[ "$(grep -c '"kind": "image"' "$index")" = 2 ] || fail "library.json holds two images"
# Remember which card is which by its pixel size.
page "(() => { window.__ids = {}; for (const c of document.querySelectorAll('[data-card-id]')) { const m = c.querySelector('.library-card__meta').textContent; window.__ids[m.startsWith('320×200') ? 'first' : 'second'] = c.dataset.cardId; } return Object.keys(window.__ids).length === 2; })()" >/dev/null
id=$(page "window.__ids.first" | tr -d '"')
shot 02-imported

### Rename
page "(() => { const c = $(card first); (c.querySelector('.library-card__title') || c.querySelector('.library-card__time')).dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true; })()" >/dev/null
wait_page "!!$(card first).querySelector('.library-card__rename')" "rename field opens"
page "(() => { const i = $(card first).querySelector('.library-card__rename'); i.value = '  Journey shot '; i.dispatchEvent(new Event('input', { bubbles: true })); i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true; })()" >/dev/null
wait_page "$(card first)?.querySelector('.library-card__title')?.textContent === 'Journey shot'" "renamed title shown"
grep -q '"title": "Journey shot"' "$index" || fail "library.json has the new title"
shot 03-renamed

### Tag
page "(() => { $(card first).querySelector('.library-card__add-tag').click(); return true; })()" >/dev/null
wait_page "!!$(card first).querySelector('.library-tag-editor input')" "tag editor opens"
page "(() => { const i = $(card first).querySelector('.library-tag-editor input'); i.value = 'Trip'; i.dispatchEvent(new Event('input', { bubbles: true })); i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true; })()" >/dev/null
wait_page "[...$(card first).querySelectorAll('.library-card__tag-name')].some((t) => t.textContent === 'Trip')" "tag chip on the card"
wait_page '[...document.querySelectorAll(".library-rail__chip")].some((t) => t.textContent === "Trip")' "tag in the filter rail"
grep -A2 '"tags": \[' "$index" | has '"Trip"' || fail "library.json has the tag"
shot 04-tagged

### Favourite, through the selection's batch bar
page '([...document.querySelectorAll(".library-actions button")].find((b) => b.textContent === "Select captures").click(), true)' >/dev/null
wait_page "!!$(card first).querySelector('.library-card__check')" "check boxes shown"
page "($(card first).querySelector('.library-card__check').click(), true)" >/dev/null
wait_page '!!document.querySelector(".library-batch")' "batch bar shown"
page '([...document.querySelectorAll(".library-batch button")].find((b) => b.textContent === "Add to Favorites").click(), true)' >/dev/null
wait_page '!document.querySelector(".library-batch")' "selection cleared after the favourite"
wait_page "$(card first).querySelector('[aria-pressed=true]')?.getAttribute('aria-label') === 'Remove Favorite'" "card shows the favourite"
grep -q '"isFavorite": true' "$index" || fail "library.json has the favourite"
[ "$(grep -c '"isFavorite": true' "$index")" = 1 ] || fail "only one favourite"
shot 05-favourite

### Move to the trash from the item menu, then restore it from the Trash
page "($(card first).querySelector('[aria-label=\"More Actions\"]').click(), true)" >/dev/null
wait_page '!!document.querySelector(".library-menu")' "item menu opens"
page '([...document.querySelectorAll(".library-menu__row")].find((b) => b.textContent === "Move to Trash").click(), true)' >/dev/null
wait_page 'document.querySelectorAll("[data-card-id]").length === 1' "one card left in the Library"
grep -q '"trashedAt"' "$index" || fail "library.json marks the item trashed"
shot 06-trashed
page '([...document.querySelectorAll(".library-nav__entry")].find((b) => b.textContent === "Trash").click(), true)' >/dev/null
wait_page "document.querySelector('.library-title')?.textContent === 'Trash' && document.querySelectorAll('[data-card-id]').length === 1 && !!$(card first)" "the item is in the Trash"
shot 07-in-trash
page "($(card first).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 })), true)" >/dev/null
wait_page '!!document.querySelector(".library-menu")' "menu in the Trash"
page '([...document.querySelectorAll(".library-menu__row")].find((b) => b.textContent === "Restore").click(), true)' >/dev/null
wait_page "document.querySelectorAll('[data-card-id]').length === 0" "the Trash is empty again"
page '([...document.querySelectorAll(".library-nav__entry")].find((b) => b.textContent === "Library").click(), true)' >/dev/null
wait_page 'document.querySelectorAll("[data-card-id]").length === 2' "both back in the Library"
grep -q '"trashedAt"' "$index" && fail "library.json still marks an item trashed"
grep -q '"title": "Journey shot"' "$index" || fail "the restored item kept its title"
shot 08-restored

expect_no_page_errors
[ "$failures" -eq 0 ] || { echo "--- library.json"; cat "$index" || true; echo "--- log"; cat "$log"; } >&2
[ "$failures" -eq 0 ] && echo "library journey ok (id $id)"
exit "$failures"
