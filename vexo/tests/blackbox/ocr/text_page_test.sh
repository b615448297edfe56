#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. The library
# window's text pages in the running program: a library screenshot recognised from its item menu in
# the text dialog, which shows the words and keeps them as a Text History record in library.json;
# then Text History lists the record, and its page corrects, restores, recognises again (asking
# first for a corrected text), copies and trashes it, each change reaching library.json.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../library-page/page_steps.sh"
call() { "$testctl" invoke library "$@"; }

start_vexo --autostart

pics=$VEXO_TEST_SESSION_DIR/pictures
mkdir -p "$pics"
/usr/bin/convert -size 900x140 xc:white -font DejaVu-Sans -pointsize 56 -fill black -annotate +20+90 'Hello Vexo World' "$pics/shot.png"
out=$(call import_media "{\"paths\":[\"$pics/shot.png\"]}")
shot=$(sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/' <<<"$out")
[ ${#shot} = 36 ] || fail "imported id: $out"
"$testctl" invoke library open_library >/dev/null 2>&1 || true
wait_page "!!document.querySelector('[data-card-id=\"$shot\"]')" "the screenshot's card"

### the item menu's Recognize Text Locally: the dialog recognises, shows and keeps the words
page "(document.querySelector('[data-card-id=\"$shot\"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 300, clientY: 300 })), true)" >/dev/null
wait_page "[...document.querySelectorAll('[role=menuitem]')].some((e) => e.textContent === 'Recognize Text Locally')" "the item menu"
page "([...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent === 'Recognize Text Locally').click(), true)" >/dev/null
wait_page "document.querySelector('.text-dialog [role=region]')?.textContent === 'Hello Vexo World'" "the dialog shows the recognised words"
[ "$(page "document.querySelector('.text-dialog__saved')?.textContent")" = '"Saved to Text History"' ] || fail "the dialog says the text was kept"
python3 - "$index" "$shot" <<'PY' || fail "library.json holds the new record"
import json, sys
items = json.load(open(sys.argv[1]))
assert any(i.get("ocrText") == "Hello Vexo World" and i["id"].lower() != sys.argv[2] for i in items), items
PY
page "(document.querySelector('.text-dialog').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true)" >/dev/null
wait_page "!document.querySelector('.text-dialog')" "Escape closes the dialog"

### Text History: the record, found by a search
record() {  # record FIELD: the field of the Text History record in library.json ("" when absent)
  python3 - "$index" "$shot" "$1" <<'PY'
import json, sys
items = [i for i in json.load(open(sys.argv[1])) if i.get("ocrText") is not None and i["id"].lower() != sys.argv[2]]
value = items[0].get(sys.argv[3]) if items else None
print("" if value is None else value)
PY
}
stored() { [ "$(record "$1")" = "$2" ]; }
wait_stored() {  # wait_stored FIELD VALUE DESCRIPTION
  poll 30 stored "$1" "$2" || fail "$3: $1 is [$(record "$1")]"
}
# press SELECTOR NAME DESCRIPTION: clicks the first enabled element there named NAME (its text or label).
press() {
  wait_page "(() => { const e = [...document.querySelectorAll('$1')].find((x) => (x.textContent === '$2' || x.getAttribute('aria-label') === '$2') && !x.disabled); if (!e) return false; e.click(); return true; })()" "$3"
}
# type_into SELECTOR TEXT: sets a field's text the way typing does.
type_into() {
  page "(() => { const f = document.querySelector('$1'); Object.getOwnPropertyDescriptor(Object.getPrototypeOf(f), 'value').set.call(f, '$2'); f.dispatchEvent(new Event('input', { bubbles: true })); return true; })()" >/dev/null
}
shown_text() { wait_page "document.querySelector('.records-section__detail [role=region]')?.textContent === '$1'" "$2"; }
editor='textarea[aria-label=\"Edit recognized text\"]'

press .library-nav__entry "Text History" "the Text History section"
wait_page "document.querySelector('.records-section__row .records-section__text')?.textContent === 'Hello Vexo World'" "Text History lists the record"
type_into 'input[aria-label=\"Search recognized text\"]' "vexo world"
wait_page "document.querySelectorAll('.records-section__row').length === 1" "the search finds it"
shown_text "Hello Vexo World" "the record's text"
type_into 'input[aria-label=\"Search recognized text\"]' "no such words"
wait_page "document.querySelectorAll('.records-section__row').length === 0" "a search without a match lists nothing"
# The corrections below change the words the search would find: the rest runs on the whole list.
type_into 'input[aria-label=\"Search recognized text\"]' ""
wait_page "document.querySelectorAll('.records-section__row').length === 1" "the whole list again"

### correct, then restore from More Actions
press button "Edit Text" "Edit Text"
wait_page "!!document.querySelector('$editor')" "the editor opens"
type_into "$editor" "Hello, Vexo world"
press button "Save" "Save"
wait_stored ocrText "Hello, Vexo world" "the correction reaches library.json"
stored ocrOriginalText "Hello Vexo World" || fail "the recognised text is kept as the original"
rev=$(record ocrRevision)
shown_text "Hello, Vexo world" "the corrected text is shown"
press ".records-section__detail button" "More Actions" "More Actions"
press "[role=menuitem]" "Restore Original Text" "Restore Original Text"
wait_stored ocrText "Hello Vexo World" "the restore reaches library.json"
stored ocrOriginalText "" || fail "no original after the restore"
[ "$(record ocrRevision)" != "$rev" ] || fail "a fresh revision after the restore"

### recognise again: at once for a recognised text, after consent for a corrected one
rev=$(record ocrRevision)
press ".records-section__detail button" "Recognize Again" "Recognize Again"
wait_page "document.querySelector('.library-notice')?.textContent?.includes('New text saved.') ?? false" "the new text is announced"
[ "$(record ocrRevision)" != "$rev" ] || fail "recognising again gives a fresh revision"
stored ocrText "Hello Vexo World" || fail "the words recognised again"
press button "Edit Text" "Edit Text again"
wait_page "!!document.querySelector('$editor')" "the editor opens again"
type_into "$editor" "mine"
press button "Save" "Save again"
wait_stored ocrText "mine" "the second correction"
press ".records-section__detail button" "Recognize Again" "Recognize Again on the correction"
wait_page "!!document.querySelector('[aria-labelledby=text-consent-title]')" "a correction asks before it is replaced"
stored ocrText "mine" || fail "nothing replaced before consent"
press ".text-consent button" "Recognize Again" "the consent's Recognize Again"
wait_stored ocrText "Hello Vexo World" "the consented recognition replaces the correction"
stored ocrOriginalText "" || fail "no original after replacing the correction"

### copy, then trash
press ".records-section__detail button" "Copy Text" "Copy Text"
clipboard() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "Hello Vexo World" ]; }
wait_for "Copy Text puts the words on the clipboard" clipboard || true
press ".records-section__detail button" "Move to Trash" "Move to Trash"
trashed() { [ -n "$(record trashedAt)" ]; }
wait_for "Move to Trash reaches library.json" trashed || true
wait_page "document.querySelectorAll('.records-section__row').length === 0" "the record leaves the list"

expect_no_page_errors
[ "$failures" = 0 ] || { echo "$failures failure(s); log: $log" >&2; exit 1; }
echo "ok"
