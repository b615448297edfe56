#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
root=$XDG_DATA_HOME/vexo
call() { "$testctl" invoke library "$@"; }

### first start: the default library, exactly
start_vexo --autostart
# The web engine keeps its own data under the same data folder name (mediakeys, storage, ...), so
# only the library's entries are checked, and that it made no VideoProjects.
for entry in .vexo-library.json Annotations Assets Thumbnails library.json; do
  [ -e "$root/$entry" ] || fail "default library entry $entry"
done
[ -e "$root/VideoProjects" ] && fail "VideoProjects is made on first use only"
expect_eq "$(cat "$root/library.json")" "[]" "empty index"
[ -f "$XDG_CONFIG_HOME/io.quorin.vexo/library-location.json" ] || fail "location record written"
expect_eq "$(call get_library_status)" '{"locationLabel":"Default","isDefault":true,"availability":"ready"}' "status"

### import two pictures (one not a picture), list, search
pics=$VEXO_TEST_SESSION_DIR/pictures
mkdir -p "$pics"
convert -size 12x8 xc:red "$pics/Red Square.png"
echo "plain text" >"$pics/notes.jpg"
out=$(call import_media "{\"paths\":[\"$pics/Red Square.png\",\"$pics/notes.jpg\"]}")
grep -q '"failed":1' <<<"$out" || fail "import answer: $out"
id=$(sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/' <<<"$out")
[ ${#id} = 36 ] || fail "imported id: $out"
list=$(call list_assets '{"query":"red","showingTrash":false}')
grep -q "\"id\":\"$id\"" <<<"$list" || fail "search finds the import: $list"
grep -q '"pixelWidth":12,"pixelHeight":8' <<<"$list" || fail "pixel size listed: $list"
expect_eq "$(call list_assets '{"query":"nothing like it","showingTrash":false}')" "[]" "search without a match"
grep -q '"event":"library-changed"' <<<"$("$testctl" events)" || fail "import announced"

### trash and restore
expect_eq "$(call move_to_trash "{\"id\":\"$id\"}")" null "move to trash"
grep -q '"title":"Moved to Trash"' <<<"$("$testctl" events)" || fail "trash notice"
expect_eq "$(call list_assets '{"query":"","showingTrash":false}')" "[]" "library view after trash"
grep -q "$id" <<<"$(call list_assets '{"query":"","showingTrash":true}')" || fail "trash view lists it"
call restore_asset "{\"id\":\"$id\"}" >/dev/null || fail "restore"

### a missing file, put back from a picked copy
file=$(ls "$root/Assets")
cp "$root/Assets/$file" "$pics/copy.png"
rm "$root/Assets/$file"
expect_eq "$(call get_asset_availability "{\"id\":\"$id\"}")" '{"status":"missing"}' "missing file"
"$testctl" dialog-answer "{\"paths\":[\"$pics/copy.png\"]}"
expect_eq "$(call restore_missing_asset "{\"id\":\"$id\"}")" true "restore from a picked copy"
cmp -s "$pics/copy.png" "$root/Assets/$file" || fail "restored bytes"
ls -A "$root/Assets" | has '\.tmp$' && fail "temporary copy left behind"

### rename, then a restart keeps everything
expect_eq "$(call rename_asset "{\"id\":\"$id\",\"title\":\"Holiday\"}")" null "rename"
[ -f "$root/Assets/Holiday.png" ] || fail "renamed file"
before=$(cat "$root/library.json")
quit_vexo
start_vexo --autostart
expect_eq "$(cat "$root/library.json")" "$before" "index unchanged by a restart"
grep -q '"filename":"Holiday.png"' <<<"$(call get_asset "{\"id\":\"$id\"}")" || fail "item after restart"

### favourite, the clipboard both ways (served by the program's own main loop)
expect_eq "$(call set_favorite "{\"id\":\"$id\",\"favorite\":true}")" null "favourite"
grep -q '"isFavorite":true' <<<"$(call get_asset "{\"id\":\"$id\"}")" || fail "favourite stored"
"$testctl" events >/dev/null
expect_eq "$(call copy_asset "{\"id\":\"$id\"}")" null "copy to the clipboard"
xclip -selection clipboard -o -t image/png >"$pics/pasted.png" || fail "clipboard read"
cmp -s "$pics/pasted.png" "$root/Assets/Holiday.png" || fail "the clipboard holds the file's own bytes"
grep -q '"title":"Copied to Clipboard"' <<<"$("$testctl" events)" || fail "copy notice"
expect_eq "$(call copy_asset_file "{\"id\":\"$id\"}")" null "copy as a file"
grep -q "^file://$root/Assets/Holiday.png" <<<"$(xclip -selection clipboard -o -t text/uri-list)" || fail "file reference"
convert -size 7x5 xc:blue "$pics/blue.png"
xclip -selection clipboard -i -t image/png "$pics/blue.png" >/dev/null 2>&1 </dev/null
out=$(call paste_clipboard_image)
grep -q '"pixelWidth":7,"pixelHeight":5' <<<"$out" || fail "pasted image: $out"

### a second session on the same library: refused, and nothing of the first touched
# Another session has a bus of its own, so the single-instance guard lets it start; the library's
# lock stops it (without a display, at once, saying why). What the first is writing stays.
before=$(cat "$root/library.json")
live_temporaries=("$root/.library-write-$pid-AbC123.tmp" "$root/Assets/.import-$pid-AbC123.tmp" "$cfg/.preference-$pid-AbC123.tmp")
for f in "${live_temporaries[@]}"; do echo partial >"$f"; done
status=0
env -u DISPLAY -u WAYLAND_DISPLAY VEXO_LOG=info timeout 60 dbus-run-session -- "$vexo" --autostart >"$dir/second.log" 2>&1 || status=$?
expect_eq "$status" 1 "the second session's start ends"
grep -q "Vexo is already using this library in another session" "$dir/second.log" ||
  fail "the second session says why: $(tail -5 "$dir/second.log")"
expect_eq "$(cat "$root/library.json")" "$before" "the index after the second session"
for f in "${live_temporaries[@]}"; do [ -f "$f" ] || fail "the first session's temporary $f is kept"; done
rm -f "${live_temporaries[@]}"
grep -q "\"id\":\"$id\"" <<<"$(call list_assets '{"query":"","showingTrash":false}')" || fail "the first session lists its item"

### a replaced marker: unavailable, item commands refused, then reconnected
cp "$root/.vexo-library.json" "$pics/marker.json"
sed -i 's/"generation": "[0-9a-f-]*"/"generation": "00000000-0000-4000-8000-000000000001"/' "$root/.vexo-library.json"
grep -q '"availability":"unavailable"' <<<"$(call get_library_status)" || fail "unavailable after marker change"
out=$(call move_to_trash "{\"id\":\"$id\"}" 2>&1) && fail "trash answered while unavailable"
expect_eq "$out" "library storage is unavailable" "refusal while unavailable"
out=$(call retry_library 2>&1) && fail "retry answered while the marker names another copy"
cp "$pics/marker.json" "$root/.vexo-library.json"
grep -q '"availability":"ready"' <<<"$(call retry_library)" || fail "retry reconnects"
expect_eq "$(call set_favorite "{\"id\":\"$id\",\"favorite\":false}")" null "favourite after reconnecting"

### the import dialog answered with the mouse alone: a recent file clicked, then Open
convert -size 9x6 xc:green "$pics/IMG_1234.JPG"
# The dialog opens on the recent files: the picture is one of them.
cat >"$XDG_DATA_HOME/recently-used.xbel" <<XBEL
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file://$pics/IMG_1234.JPG" added="2026-01-02T10:00:00Z" modified="2026-01-02T10:00:00Z" visited="2026-01-02T10:00:00Z">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="image/jpeg"/>
      <bookmark:applications><bookmark:application name="camera" exec="camera" modified="2026-01-02T10:00:00Z" count="1"/></bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
XBEL
"$testctl" invoke library import_media '{}' >"$dir/import.out" 2>&1 &
importer=$!
import_dialog() { xdotool search --onlyvisible --name '^Import Media$' 2>/dev/null | head -1 || true; }
wait_for "the import dialog opens" eval '[ -n "$(import_dialog)" ]'
dialog=$(import_dialog)
activate_window "$dialog"
# The first row of the file list, then Open, the last of the buttons at the dialog's bottom right;
# again until the dialog answers (its list fills in its own time).
eval "$(xdotool getwindowgeometry --shell "$dialog")"
open_clicked() {
  xdotool mousemove $((X + 300)) $((Y + 17)) click 1 mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 44)) click 1
  ! kill -0 "$importer" 2>/dev/null
}
wait_for "the picture and Open, clicked, answer the import dialog" open_clicked
wait "$importer" || fail "the import through the dialog: $(cat "$dir/import.out")"
grep -q '"ids":\["[0-9a-f-]\{36\}"\],"failed":0' "$dir/import.out" || fail "the clicked camera file is imported: $(cat "$dir/import.out")"
# The toolkit's dialog goes without complaint.
wait_for "the import dialog goes" eval '[ -z "$(import_dialog)" ]'
grep -q 'CRITICAL' "$log" && fail "criticals after the import dialog: $(grep CRITICAL "$log" | head -3)"
quit_vexo

echo "$failures failures"
[ "$failures" = 0 ]
