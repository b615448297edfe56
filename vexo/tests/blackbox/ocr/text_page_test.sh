#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. The library
# window's text pages in the running program: a library screenshot recognised from its item menu in
# the text dialog, which shows the words and keeps them as a Text History record in library.json.
set -euo pipefail
vexo=$1 testctl=$2
log=$VEXO_TEST_SESSION_DIR/vexo.log
index=$XDG_DATA_HOME/vexo/library.json
source "$(dirname "$0")/../library-page/page_steps.sh"
call() { "$testctl" invoke library "$@"; }

VEXO_LOG=info "$vexo" --autostart >"$log" 2>&1 &
pid=$!
trap '"$testctl" invoke library quit_app >/dev/null 2>&1 || true; wait "$pid" 2>/dev/null || true' EXIT
"$testctl" windows >/dev/null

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

sleep 0.5
if grep -q '\[frontend\]' "$log"; then fail "page errors: $(grep '\[frontend\]' "$log" | head -3)"; fi
[ "$failures" = 0 ] || { echo "$failures failure(s); log: $log" >&2; exit 1; }
echo "ok"
