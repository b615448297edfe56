#!/usr/bin/env bash
# Runs inside scripts/test-session --wm as root (it mounts a small tmpfs in the program's own mount
# namespace). Arguments: the vexo program, vexo-testctl and the stand-in Screenshot portal.
set -euo pipefail
vexo=$1 testctl=$2 portal=$3
. "$(dirname "$0")/../journey.sh"
data=$XDG_DATA_HOME/vexo
json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
inside() { nsenter -t "$pid" -m -r -- "$@"; }  # in the program's mount namespace, from its root (a chroot too)
geometry() { timeout 5 xwininfo -id "$1" | awk '/Width/ {w=$NF} /Height/ {h=$NF} END {print w "x" h}'; }
asset_file() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); d=d if isinstance(d, list) else d["assets"]; print([a["filename"] for a in d if a["id"].lower()==sys.argv[2].lower()][0])' "$data/library.json" "$1"; }
project_marks() { python3 -c 'import json,sys; print(" ".join(m["kind"] for m in json.load(open(sys.argv[1]))["document"]["marks"]))' "$data/Annotations/$1.json"; }

convert -size 300x200 gradient:'#ff2200-#0033ff' "png32:$dir/picture.png"
convert "$dir/picture.png" -fill none -stroke '#fa476e' -strokewidth 4 -draw 'rectangle 40,30 140,90' "png32:$dir/edited.png"
convert -size 300x200 xc:'#204060' "png32:$dir/other.png"
convert -size 100x60 xc:'#406020' "png32:$dir/cropped.png"
convert -size 120x80 xc:'#3366cc' "png32:$dir/wrong-size.png"
gst-launch-1.0 -q videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=30/1 ! \
  x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! filesink location="$dir/clip.mp4"
mkdir -p "$dir/out" "$dir/full" "$dir/locked"

# The Screenshot portal stand-in on the session bus, answering as $dir/portal-code says.
echo 0 >"$dir/portal-code"
/usr/bin/python3 "$portal" "$dir/portal-code" "$dir/picture.png" "$dir/portal-requests" >"$dir/portal.log" 2>&1 &
portal_pid=$!
at_exit 'kill "$portal_pid" 2>/dev/null'
portal_owner() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.portal.Desktop 2>/dev/null | grep -o '[0-9]\+' | tail -1; }
portal_is_fake() { [ "$(portal_owner || true)" = "$portal_pid" ]; }
wait_for "the stand-in portal owns its name" portal_is_fake

# The program in a mount namespace of its own, with a 512 KiB tmpfs filled to the last byte
# except for one small file, the destination a full disk must leave alone.
VEXO_LOG=info VEXO_TEST_PORTAL_TIMEOUT_MS=6000 unshare -m --propagation private sh -c '
  mount -t tmpfs -o size=512k tmpfs "$1" && printf kept >"$1/kept.png" &&
  { dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null; true; } && exec "$2"' sh "$dir/full" "$vexo" >"$log" 2>&1 &
pid=$!
wait_for "the library window opens" library_up
wait_for "the library page loads" true_in library 'document.readyState === "complete"'

id=$(import_one "$dir/picture.png")
other=$(import_one "$dir/other.png")
video=$(import_one "$dir/clip.mp4")
editor=editor-$id
cp "$data/Assets/$(asset_file "$id")" "$dir/imported.png"
upper=editor-$(echo "$id" | tr a-f A-F)

### open_editor opens one 880x620 editor; asking again restores it and hands over a QR request
expect_eq "$(invoke library open_editor "{\"id\":\"$(echo "$id" | tr a-f A-F)\"}")" null "open_editor answers null"
editor_open() { "$testctl" windows | has "\"label\":\"$editor\",\"url\":\"[^\"]*index.html?window=editor&id=$id\""; }
wait_for "the editor window opens at its address" editor_open || echo "  windows: $("$testctl" windows)" >&2
# The editor's window once it is on screen (it maps when its page has loaded).
editor_win() {
  xdotool search --name '^vexo$' 2>/dev/null | while read -r w; do
    [ "$(geometry "$w")" = 880x620 ] && timeout 5 xwininfo -id "$w" | has IsViewable && echo "$w"
  done | head -1
}
sized() { [ -n "$(editor_win)" ]; }
wait_for "the editor is 880x620" sized
grep -q "\[editor\] window opened asset_id=$id" "$log" || fail "the opening is logged"
first_win=$(editor_win || true)
timeout 10 xdotool windowminimize --sync "$first_win" 2>/dev/null || true
hidden() { xprop -id "$first_win" _NET_WM_STATE | has _NET_WM_STATE_HIDDEN; }
wait_for "the editor is minimized" hidden || true
expect_eq "$(invoke library open_editor "{\"id\":\"$id\",\"recognizeQr\":true}")" null "open_editor again"
shown_again() { ! hidden; }
wait_for "the minimized editor comes back" shown_again || true
told() { "$testctl" events | grep '"editor-recognize-qr"' | has "\"target\":\"$editor\""; }
wait_for "the open editor receives editor-recognize-qr" told
expect_eq "$("$testctl" windows | grep -o "\"label\":\"editor-[^\"]*\"" | sort -u | wc -l)" 1 "still one editor"
# The page takes the request and starts reading QR codes; it is taken once.
scanning() { [ "$("$testctl" eval "$editor" 'document.querySelector("[aria-label=\"Recognize QR Codes\"]")?.getAttribute("aria-pressed")' 2>/dev/null)" = '"true"' ]; }
wait_for "the editor's page takes the QR request and scans" scanning
expect_eq "$(invoke "$editor" take_editor_qr_request)" false "the request is taken once"
"$testctl" eval "$editor" '(window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), true)' >/dev/null
not_scanning() { ! scanning; }
wait_for "Escape ends the scan" not_scanning
expect_eq "$(invoke library open_editor "{\"id\":\"$id\",\"recognizeQr\":null}")" null "recognizeQr null"
expect_eq "$(invoke "$editor" take_editor_qr_request)" false "null asks for nothing"

### The editor's project
project=$(invoke "$editor" get_asset_annotation_project "{\"id\":\"$id\"}")
revision=$(json_field "$project" revisionSha256)
expect_eq "$project" "{\"revisionSha256\":\"$revision\",\"state\":\"none\",\"documentJson\":null,\"readOnly\":false}" "project of a plain import"

mark='{\"kind\":\"rectangle\",\"id\":1,\"rect\":{\"x\":40,\"y\":30,\"width\":100,\"height\":60},\"color\":\"cherry\",\"width\":4}'
doc() { echo "{\\\"schemaVersion\\\":1,\\\"canvas\\\":{\\\"width\\\":$1,\\\"height\\\":$2},\\\"sourcePixels\\\":{\\\"width\\\":$1,\\\"height\\\":$2},\\\"marks\\\":[$3]}"; }
prepare() {  # prepare LABEL DOC REVISION [CROP]
  invoke "$1" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$2\",\"revisionSha256\":\"$3\",\"cropPixels\":${4:-null}}" | tr -d '"'
}
update() {  # update LABEL TOKEN ACTION BODY [invoke options...]
  local label=$1 token=$2 action=$3 body=$4; shift 4
  invoke "$label" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$token" \
    --header x-vexo-editor-action="$action" --body "$body" "$@"
}

### Refusals of the hand-off, each before anything changes
good_doc=$(doc 300 200 "$mark")
expect "This command is only available from the matching screenshot editor." "editor-$other" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"{\",\"revisionSha256\":\"$revision\"}"
expect "The edited asset id is invalid." "$editor" prepare_asset_annotation "{\"id\":\"nope\",\"documentJson\":\"$good_doc\",\"revisionSha256\":\"$revision\"}"
upper_revision=$(echo "$revision" | tr a-f A-F)
for bad in "$upper_revision" "${revision:1}" "${revision}0"; do
  expect "The editor source revision is invalid." "$editor" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$good_doc\",\"revisionSha256\":\"$bad\"}"
done
expect "The screenshot changed after the editor opened." "$editor" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$good_doc\",\"revisionSha256\":\"$(printf 'a%.0s' $(seq 64))\"}"
expect "The crop area is invalid." "$editor" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$(doc 100 60 "")\",\"revisionSha256\":\"$revision\",\"cropPixels\":{\"x\":201,\"y\":0,\"width\":100,\"height\":60}}"
expect "The crop area is invalid." "$editor" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$(doc 100 60 "")\",\"revisionSha256\":\"$revision\",\"cropPixels\":{\"x\":0,\"y\":0,\"width\":0,\"height\":60}}"
expect "The annotation document does not match the edited image." "$editor" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$good_doc\",\"revisionSha256\":\"$revision\",\"cropPixels\":{\"x\":0,\"y\":0,\"width\":100,\"height\":60}}"
crop_extra=$(invoke "$editor" prepare_asset_annotation "{\"id\":\"$id\",\"documentJson\":\"$(doc 100 60 "")\",\"revisionSha256\":\"$revision\",\"cropPixels\":{\"x\":0,\"y\":0,\"width\":100,\"height\":60,\"z\":1}}" 2>&1) &&
  fail "a crop with an unknown key is refused"
echo "$crop_extra" | has "unknown field" || fail "the unknown crop key is named: $crop_extra"
[ -n "$(prepare "$editor" "$(doc 300 200 "")" "$revision" '{"x":0,"y":0,"width":300,"height":200}')" ] || fail "a crop covering the source is accepted"

### Two prepares: only the second token saves; the first is refused
first=$(prepare "$editor" "$good_doc" "$revision")
second=$(prepare "$editor" "$good_doc" "$revision")
expect "The editor annotation snapshot changed before saving." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$first" --header x-vexo-editor-action=save --body "$dir/edited.png"

### update_asset's refusals, in the order they are checked
hdr=(--header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save --body "$dir/edited.png")
expect "The edited asset id is invalid." "$editor" update_asset '{}' "${hdr[@]}"
expect "The edited asset id is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id=nope "${hdr[@]}"
expect "This command is only available from the matching screenshot editor." "editor-$other" update_asset '{}' --header x-vexo-asset-id="$id" "${hdr[@]}"
expect "This command is only available from the matching screenshot editor." library update_asset '{}' --header x-vexo-asset-id="$id" "${hdr[@]}"
expect "The editor annotation snapshot is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-editor-action=save --body "$dir/edited.png"
expect "The save authorization is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save-as --header x-vexo-save-token=nope --body "$dir/edited.png"
expect "The save authorization is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save-as --header "x-vexo-save-token=$(printf '\303\251')" --body "$dir/edited.png"
expect "The editor save action is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save-as --body "$dir/edited.png"
expect "The editor save action is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save --header x-vexo-save-token="$second" --body "$dir/edited.png"
expect "The editor save action is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header "x-vexo-editor-action=$(printf 'sav\303\251')" --body "$dir/edited.png"
expect "The editor save action is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=Save --body "$dir/edited.png"
expect "The edited image must use the binary IPC payload." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save
expect "The edited asset could not be found." "editor-6f1c2a7e-1111-4222-8333-944455556666" update_asset '{}' --header x-vexo-asset-id=6f1c2a7e-1111-4222-8333-944455556666 "${hdr[@]}"
expect "The edited image dimensions changed unexpectedly." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save --body "$dir/wrong-size.png"
printf 'not a png' >"$dir/junk.bin"
expect "The capture image is invalid." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save --body "$dir/junk.bin"
expect "The selected save destination is no longer authorized." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save-as --header x-vexo-save-token="$second" --body "$dir/edited.png"
cmp -s "$data/Assets/$(asset_file "$id")" "$dir/imported.png" || fail "no refusal changed the item's image"

### Save in place: the image, the project, the events; a pinned copy reloads
invoke library pin_asset "{\"id\":\"$id\"}" >/dev/null || fail "pin the item"
pin_loaded() { [ "$("$testctl" eval "pin-$id" 'document.querySelector(".pin-window__picture")?.naturalWidth' 2>/dev/null)" = 300 ]; }
wait_for "the pin shows the picture" pin_loaded
pin_src() { "$testctl" eval "pin-$id" 'document.querySelector(".pin-window__picture").src' 2>/dev/null; }
src_before=$(pin_src)
mark_at=$("$testctl" events | wc -l)
saved=$(update "$editor" "$second" save "$dir/edited.png") || fail "save: $saved"
new_revision=$(json_field "$saved" revisionSha256)
expect_eq "$saved" "{\"revisionSha256\":\"$new_revision\",\"actionSucceeded\":true}" "the save's answer"
[ "$new_revision" != "$revision" ] || fail "the save gives a new revision"
cmp -s "$data/Assets/$(asset_file "$id")" "$dir/edited.png" || fail "the item's image is the rendered PNG"
expect_eq "$(project_marks "$id")" rectangle "the project holds the mark"
order=$(grep -o '"event":"\(asset-content-changed\|library-changed\)"' <<<"$("$testctl" events | tail -n +$((mark_at + 1)))" | head -2 | tr '\n' ' ')
expect_eq "$order" '"event":"asset-content-changed" "event":"library-changed" ' "asset-content-changed before library-changed"
reloaded() { [ "$(pin_src)" != "$src_before" ]; }
wait_for "the open pin reloads its picture" reloaded
expect "The editor annotation snapshot changed before saving." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$second" --header x-vexo-editor-action=save --body "$dir/edited.png"
project=$(invoke "$editor" get_asset_annotation_project "{\"id\":\"$id\"}")
expect_eq "$(json_field "$project" state)" valid "the project is valid after the save"
expect_eq "$(json_field "$project" revisionSha256)" "$new_revision" "the project's revision is the saved one"
json_field "$project" documentJson | has '"rect":{"x":40' || fail "the stored document comes back: $project"
revision=$new_revision

### A cropped save: the item takes the crop's size
token=$(prepare "$editor" "$(doc 100 60 "")" "$revision" '{"x":10,"y":20,"width":100,"height":60}')
saved=$(update "$editor" "$token" save "$dir/cropped.png") || fail "cropped save: $saved"
expect_eq "$(identify -format '%wx%h' "$data/Assets/$(asset_file "$id")")" 100x60 "the cropped item's size"
revision=$(json_field "$saved" revisionSha256)

### Save As: one authorisation per write, 0600, no temporary left
save_as() {  # save_as DESTINATION: the update's answer for a fresh dialog choice of DESTINATION
  "$testctl" dialog-answer "{\"paths\":[\"$1\"]}"
  local s t
  s=$(invoke "$editor" save_file_dialog '{"defaultName":"vexo-x.png"}' | tr -d '"')
  [ ${#s} = 36 ] || { fail "save_file_dialog answers a token: $s"; return; }
  t=$(prepare "$editor" "$(doc 100 60 "")" "$revision")
  echo "$s" >"$dir/last-save"
  update "$editor" "$t" save-as "$dir/cropped.png" --header x-vexo-save-token="$s"
}
last_save() { cat "$dir/last-save"; }
printf 'old' >"$dir/out/export.png"
chmod 644 "$dir/out/export.png"
expect_eq "$(save_as "$dir/out/export.png")" "{\"revisionSha256\":\"$revision\",\"actionSucceeded\":true}" "save as"
cmp -s "$dir/out/export.png" "$dir/cropped.png" || fail "the chosen file holds the PNG"
expect_eq "$(stat -c %a "$dir/out/export.png")" 600 "the saved file is owner-only"
expect_eq "$(ls -A "$dir/out")" export.png "no .vexo-export- file is left"
token=$(prepare "$editor" "$(doc 100 60 "")" "$revision")
expect "The selected save destination is no longer authorized." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$token" --header x-vexo-editor-action=save-as --header x-vexo-save-token="$(last_save)" --body "$dir/cropped.png"
# A newer dialog replaces the older token; a cancelled one withdraws it.
"$testctl" dialog-answer "{\"paths\":[\"$dir/out/a.png\"]}"
older=$(invoke "$editor" save_file_dialog '{"defaultName":"a.png"}' | tr -d '"')
"$testctl" dialog-answer "{\"paths\":[\"$dir/out/b.png\"]}"
newer=$(invoke "$editor" save_file_dialog '{"defaultName":"b.png"}' | tr -d '"')
expect "The selected save destination is no longer authorized." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$token" --header x-vexo-editor-action=save-as --header x-vexo-save-token="$older" --body "$dir/cropped.png"
"$testctl" dialog-answer '{}'
expect_eq "$(invoke "$editor" save_file_dialog '{"defaultName":"c.png"}')" null "a cancelled dialog answers null"
expect "The selected save destination is no longer authorized." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$token" --header x-vexo-editor-action=save-as --header x-vexo-save-token="$newer" --body "$dir/cropped.png"
[ ! -e "$dir/out/a.png" ] && [ ! -e "$dir/out/b.png" ] || fail "no refused write created a file"

### Save As that cannot write: false with the reason, the destination untouched, nothing left, the token spent
failed_write() {  # failed_write DESCRIPTION DESTINATION REASON FOLDER-LISTING-COMMAND...
  local what=$1 dest=$2 reason=$3; shift 3
  expect_eq "$(save_as "$dest")" "{\"revisionSha256\":\"$revision\",\"actionSucceeded\":false,\"reason\":\"$reason\"}" "$what"
  "$@" | has '\.vexo-export-' && fail "$what: a temporary file is left: $("$@")"
  token=$(prepare "$editor" "$(doc 100 60 "")" "$revision")
  expect "The selected save destination is no longer authorized." "$editor" update_asset '{}' --header x-vexo-asset-id="$id" --header x-vexo-annotation-token="$token" --header x-vexo-editor-action=save-as --header x-vexo-save-token="$(last_save)" --body "$dir/cropped.png"
}
failed_write "a full disk" "$dir/full/kept.png" "No space left on device" inside ls -A "$dir/full"
expect_eq "$(inside cat "$dir/full/kept.png")" kept "a full disk leaves the destination"
mkdir -p "$dir/out/folder/inner"
failed_write "a folder as destination" "$dir/out/folder" "Is a directory" ls -A "$dir/out"
[ -d "$dir/out/folder/inner" ] || fail "the folder is untouched"
chattr +i "$dir/locked"
failed_write "an unwritable folder" "$dir/locked/x.png" "Operation not permitted" ls -A "$dir/locked"
chattr -i "$dir/locked"
[ -z "$(ls -A "$dir/locked")" ] || fail "nothing is created in the unwritable folder"
# fsync fails with EIO on every thread of the program while the write runs.
strace -qq -f -o /dev/null -p "$pid" -e trace=fsync,fdatasync -e inject=fsync,fdatasync:error=EIO &
tracer=$!
traced "$tracer" all
failed_write "fsync EIO" "$dir/out/export.png" "Input/output error" ls -A "$dir/out"
kill "$tracer"; wait "$tracer" 2>/dev/null || true
cmp -s "$dir/out/export.png" "$dir/cropped.png" || fail "fsync EIO leaves the earlier file"

### A new editor with a QR request has it in its address; an item with recognised text is read-only
convert -size 900x140 xc:white -font DejaVu-Sans -pointsize 56 -fill black -annotate +20+90 'Hello Vexo World' "$dir/words.png"
words=$(import_one "$dir/words.png")
record=$(invoke library recognize_asset_local "{\"id\":\"$words\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["asset"]["id"])')
mark_at=$("$testctl" events | wc -l)
expect_eq "$(invoke library open_editor "{\"id\":\"$record\",\"recognizeQr\":true}")" null "open a read-only editor with a QR request"
readonly_open() { "$testctl" windows | has "\"label\":\"editor-$record\",\"url\":\"[^\"]*index.html?window=editor&id=$record&qr=1&readonly=1\""; }
wait_for "the read-only editor's address carries qr before readonly" readonly_open || echo "  windows: $("$testctl" windows)" >&2
"$testctl" events | tail -n +$((mark_at + 1)) | has "\"editor-recognize-qr\",\"target\":\"editor-$record\"" && fail "a new editor gets no QR event"
expect_eq "$(json_field "$(invoke "editor-$record" get_asset_annotation_project "{\"id\":\"$record\"}")" readOnly)" True "the project of an item with recognised text is read-only"
expect_eq "$(invoke library open_editor "{\"id\":\"$words\"}")" null "open a plain editor"
plain_open() { "$testctl" windows | has "\"url\":\"[^\"]*index.html?window=editor&id=$words\""; }
wait_for "a plain editor's address has no flags" plain_open

### QR codes of the saved image: a new editor asked to read them shows a marker on the code
qrencode -s 8 -m 4 -o "$dir/qr.png" "https://example.com/vexo-editor"
coded=$(import_one "$dir/qr.png")
invoke library open_editor "{\"id\":\"$coded\",\"recognizeQr\":true}" >/dev/null
marker() { [ "$("$testctl" eval "editor-$coded" 'document.querySelectorAll(".vexo-qr-marker").length' 2>/dev/null)" = 1 ]; }
wait_for "the editor reads the QR code and marks it" marker ||
  echo "  page: $("$testctl" eval "editor-$coded" 'document.querySelector(".editor-window").innerText.slice(0, 300)' 2>/dev/null)" >&2
"$testctl" eval "editor-$coded" '(window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), true)' >/dev/null
no_marker() { [ "$("$testctl" eval "editor-$coded" 'document.querySelectorAll(".vexo-qr-marker").length' 2>/dev/null)" = 0 ]; }
wait_for "Escape ends the QR view" no_marker

### The other refusals of the editor commands
expect "The capture id is invalid." library open_editor '{"id":"nope"}'
expect "The capture could not be found." library open_editor '{"id":"6f1c2a7e-1111-4222-8333-944455556666"}'
expect "Only image captures can be edited." library open_editor "{\"id\":\"$video\"}"
expect "The edited asset id is invalid." library get_asset_annotation_project '{"id":"nope"}'
expect "This command is only available from the matching screenshot editor." "editor-$other" get_asset_annotation_project "{\"id\":\"$id\"}"
expect "This command is only available from the matching screenshot editor." "$upper" get_asset_annotation_project "{\"id\":\"$id\"}"
expect "Only image captures can be edited." "editor-$video" get_asset_annotation_project "{\"id\":\"$video\"}"
expect "Only image captures can be edited." "editor-$video" save_file_dialog '{"defaultName":"x.png"}'
expect "This command is only available from a screenshot editor." library take_editor_qr_request
expect "This command is only available from a screenshot editor." editor-nope take_editor_qr_request
expect "This command is only available from the matching screenshot editor." "$upper" take_editor_qr_request
expect "This command is only available from a screenshot editor." library save_file_dialog '{"defaultName":"x.png"}'
expect_eq "$("$testctl" windows | grep -o "\"label\":\"editor-[^\"]*\"" | sort -u | wc -l)" 4 "no refusal opened an editor"

### The page: a rectangle drawn and Enter saves it over the item, and the editor closes
drawn=$(import_one "$dir/picture.png")
cp "$data/Assets/$(asset_file "$drawn")" "$dir/drawn-before.png"
invoke library open_editor "{\"id\":\"$drawn\"}" >/dev/null
page() { "$testctl" eval "editor-$drawn" "$1" 2>/dev/null || true; }
canvas_ready() { [ "$(page '!!document.querySelector(".editor-window__picture canvas")')" = true ]; }
wait_for "the editor page shows the picture on the canvas" canvas_ready || echo "  page: $(page 'document.body.innerHTML.slice(0, 400)')" >&2
box=$(page '(() => { const r = document.querySelector(".editor-window__picture").getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round).join(" "); })()' | tr -d '"')
read -r left top width height <<<"$box"
win=$(xdotool search --name '^vexo$' 2>/dev/null | while read -r w; do [ "$(geometry "$w")" = 880x620 ] && echo "$w"; done | tail -1)
timeout 10 xdotool windowactivate --sync "$win" 2>/dev/null || timeout 10 xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key r
at() { echo $((left + $1 * width / 300)) $((top + $2 * height / 200)); }
xdotool mousemove --window "$win" $(at 60 50) mousedown 1 mousemove --window "$win" $(at 120 90) mousemove --window "$win" $(at 180 130) mouseup 1
has_mark() { [ "$(page 'document.querySelector(".editor-window").querySelectorAll("[aria-label=\"Undo\"]:not([disabled])").length')" = 1 ]; }
wait_for "the drawn rectangle can be undone" has_mark
# Save As from the page writes the chosen file and keeps the editor open.
"$testctl" dialog-answer "{\"paths\":[\"$dir/out/page.png\"]}"
page '(document.querySelector("[aria-label=\"Save As…\"]").click(), true)' >/dev/null
page_saved() { [ -s "$dir/out/page.png" ] && [ "$(page 'document.querySelector(".editor-window").getAttribute("aria-busy")')" = null ]; }
wait_for "the page's Save As writes the file" page_saved
expect_eq "$(stat -c %a "$dir/out/page.png" 2>/dev/null)" 600 "the page's Save As file is owner-only"
expect_eq "$(identify -format '%wx%h' "$dir/out/page.png" 2>/dev/null)" 300x200 "the page's Save As file has the picture's size"
"$testctl" windows | has "\"label\":\"editor-$drawn\"" || fail "Save As keeps the editor open"
timeout 10 xdotool windowactivate --sync "$win" 2>/dev/null || timeout 10 xdotool windowfocus --sync "$win" 2>/dev/null || true
mark_at=$("$testctl" events | wc -l)
xdotool key Return
editor_gone() { ! "$testctl" windows | has "\"label\":\"editor-$drawn\""; }
wait_for "Enter saves and closes the editor" editor_gone
expect_eq "$(project_marks "$drawn")" rectangle "the page's save holds the drawn rectangle"
cmp -s "$data/Assets/$(asset_file "$drawn")" "$dir/drawn-before.png" && fail "the page's save changed the item's image"
expect_eq "$(identify -format '%wx%h' "$data/Assets/$(asset_file "$drawn")")" 300x200 "the saved image keeps its size"
pixel() { convert "$1" -format "%[pixel:p{$2}]" info:; }
expect_eq "$(pixel "$data/Assets/$(asset_file "$drawn")" 10,10)" "$(pixel "$dir/drawn-before.png" 10,10)" "pixels away from the mark are the source's"
expect_eq "$(pixel "$data/Assets/$(asset_file "$drawn")" 60,90)" "srgba(250,71,110,1)" "the rectangle's left edge has the preset colour"
"$testctl" events | tail -n +$((mark_at + 1)) | has "\"event\":\"asset-content-changed\",\"target\":null,\"payload\":\"$drawn\"" ||
  fail "the page's save announces the changed item: $("$testctl" events | tail -n +$((mark_at + 1)) | head -5)"

### Screenshot access: only the focused library, one request at a time
expect "This command is unavailable from this window." "$editor" authorize_screenshot
expect "This command is unavailable from this window." overlay authorize_screenshot
activate_window "$(editor_win)" || true
expect "Focus the Vexo Library before requesting screenshot access." library authorize_screenshot
invoke library open_library >/dev/null
wait_for "the library has the focus" library_focused
expect_eq "$(invoke library authorize_screenshot)" null "a granted request answers null"
grep -q '"interactive": false' "$dir/portal-requests" || fail "the request is not interactive: $(cat "$dir/portal-requests")"
echo 2 >"$dir/portal-code"
got=$(invoke library authorize_screenshot 2>&1) && fail "a refused request fails"
case "$got" in "Screenshot authorization failed: Screen capture was cancelled or denied: "*) ;; *) fail "refusal text: $got" ;; esac
echo never >"$dir/portal-code"
asked=$(wc -l <"$dir/portal-requests")
invoke library authorize_screenshot >"$dir/pending" 2>&1 &
waiting=$!
wait_for "the unanswered request reaches the portal" eval '[ "$(wc -l <"$dir/portal-requests")" -gt "$asked" ]'
expect "Screen capture is already starting." library authorize_screenshot
expect "Screen capture is already starting." library start_capture
wait "$waiting" || true
expect_eq "$(cat "$dir/pending")" "Screenshot authorization failed: Screenshot authorization timed out." "a request without answer times out"
echo 0 >"$dir/portal-code"
expect_eq "$(invoke library authorize_screenshot)" null "the flag is free again"

expect_no_page_errors 'Script error\|page error'
echo "failures: $failures"
exit $failures
