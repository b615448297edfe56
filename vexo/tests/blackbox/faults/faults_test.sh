#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and the fault
# shim. Each write path walked through its rename and fsync points, one table per path: at every
# point the call fails once (EIO or ENOSPC, in turn) and, in another run, the program is killed
# there (SIGKILL) and started again. After each fault no item is lost, no file is half-written, no
# orphan or temporary is left, the program's library is the one on disk, and the path's own state
# is the old one or the new one; after the path's last start, too.
set -uo pipefail
vexo=$1 testctl=$2 shim=$3
. "$(dirname "$0")/../journey.sh"
checker=$(dirname "$0")/library_check.py
root=$XDG_DATA_HOME/vexo
control=$dir/fault-control faults=$dir/fault-log before=$dir/ids-before
generation=0 ops= pattern=

# start_faulty: the program with the shim loaded, counting $ops on paths matching $pattern.
start_faulty() {
  rm -f "$control"
  LD_PRELOAD=$shim VEXO_FAULT_OPS=$ops VEXO_FAULT_PATH=$pattern VEXO_FAULT_CONTROL=$control \
    VEXO_FAULT_LOG=$faults VEXO_LOG=debug "$vexo" --autostart >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null || fail "vexo did not come up with the fault shim"
}
# arm N ACTION: the N-th counted call from now meets ACTION; "count" only counts.
arm() { generation=$((generation + 1)); : >"$faults"; echo "$generation $1 $2" >"$control"; }
disarm() { rm -f "$control"; }
fault_met() { grep '^fault ' "$faults" || true; }
remember_ids() { python3 "$checker" ids "$root" >"$before"; }
item_count() { python3 "$checker" ids "$root" | wc -l; }

# library_ok WHAT: the library's checks, with the running program's own listing.
library_ok() {
  local memory=() problems
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    { invoke library list_assets '{"query":"","showingTrash":false}'; echo
      invoke library list_assets '{"query":"","showingTrash":true}'; echo; } >"$dir/memory"
    memory=(--memory "$dir/memory")
  fi
  local folder extra=()
  for folder in "${user_folders[@]}"; do extra+=(--clean "$folder"); done
  problems=$(python3 "$checker" check "$root" "$before" "${memory[@]}" --clean "$cfg" --clean "$TMPDIR" \
    --clean "$XDG_CONFIG_HOME/autostart" --clean "$cfg/export-journal" "${extra[@]}") || fail "$1: $problems"
  # The running program's own tray folder is the only one.
  local trays; trays=$(cd "$TMPDIR" && ls -d vexo-tray-* 2>/dev/null | grep -v "^vexo-tray-${pid:-none}-" || true)
  [ -z "$trays" ] || fail "$1: tray folders of ended runs: $trays"
}
# The user's own folders a path writes in, checked for the program's temporaries too.
user_folders=()

# act PATH: the path's action, its answers dropped; a failure it finds (a wait that ran out) is
# still shown.
act() {
  "${1}_action" >/dev/null 2>"$dir/action.err" || true
  grep '^FAIL' "$dir/action.err" >&2 || true
}

# walk PATH OPS PATTERN [renames]: the table of one write path, whose PATH_setup readies the state
# the write starts from, PATH_action makes the write (a fault may refuse it or end the program) and
# PATH_verify WHAT checks the path's state is the old or the new one. Every point meets an errno
# (with "renames": only the renames and the last point, for a path whose other points are the
# same writes another path walks); the kills go to the renames and the last point: a kill
# anywhere between two renames leaves the disk as a kill at the next one does.
#
# walk PATH OPS PATTERN ERRNO-POINTS kills: the kills go to every point, for a path whose
# leftovers differ from one point to the next.
walk() {
  local path=$1 n kind met points started=$SECONDS errno_points=${4:-all} kill_points=${5:-renames}
  # VEXO_FAULT_WALKS="a b": only these paths are walked (the others only ready their state).
  if [ -n "${VEXO_FAULT_WALKS:-}" ] && ! has -w "$path" <<<"$VEXO_FAULT_WALKS"; then
    start_faulty; "${path}_setup"; stop_vexo
    return
  fi
  ops=$2 pattern=$3
  start_faulty
  "${path}_setup"; remember_ids
  arm 0 count; act "$path"; disarm
  local kinds=($(cut -d' ' -f1 "$faults"))
  points=${#kinds[@]}
  [ "$points" -gt 0 ] || fail "$path: no $ops call on $pattern was counted"
  "${path}_verify" "$path without a fault"
  library_ok "$path without a fault"
  for ((n = 1; n <= points; n++)); do
    for kind in errno kill; do
      [ "$kind" = errno ] && [ "$errno_points" = all ] || [ "$kind" = kill ] && [ "$kill_points" = all ] ||
        [ "${kinds[n - 1]}" = rename ] || [ "$n" = "$points" ] || continue
      "${path}_setup"; remember_ids
      if [ "$kind" = kill ]; then
        arm "$n" kill
        act "$path"
        wait_for "$path: the program is killed at point $n" program_ended
        wait "$pid" 2>/dev/null; pid=
        met=$(fault_met); disarm
        start_faulty
      else
        kind=$([ $((n % 2)) = 1 ] && echo EIO || echo ENOSPC)
        arm "$n" "$kind"
        act "$path"
        met=$(fault_met); disarm
        kill -0 "$pid" 2>/dev/null || { fail "$path: $kind at point $n ended the program"; start_faulty; }
      fi
      [ -n "$met" ] || fail "$path: point $n of $points was not reached ($kind)"
      "${path}_verify" "$path, $kind at $met"
      library_ok "$path, $kind at $met"
    done
  done
  stop_vexo
  start_vexo --autostart
  "${path}_verify" "$path after the next start"
  library_ok "$path after the next start"
  # A logout ends the program with SIGTERM: it takes its tray folder too.
  kill -TERM "$pid"
  wait_for "$path: the program ends at SIGTERM" program_ended
  wait "$pid" 2>/dev/null; pid=
  expect_eq "$(ls -d "$TMPDIR"/vexo-tray-* 2>/dev/null || true)" "" "$path: tray folders after SIGTERM"
  echo "$path: $points points in $((SECONDS - started)) s"
}

### import: the item's copy installed in Assets, then library.json
import_setup() {
  convert -size 40x30 "xc:#$(printf '%06x' $((RANDOM * 509 % 16777216)))" "$dir/import.png"
  items_before=$(item_count)
}
import_action() { invoke library import_media "{\"paths\":[\"$dir/import.png\"]}"; }
import_verify() {
  local now; now=$(item_count)
  [ "$now" = "$items_before" ] || [ "$now" = $((items_before + 1)) ] || fail "$1: $items_before items became $now"
}
walk import rename,fsync "$root/*"

### capture confirm: the capture's PNG into Assets, then library.json (the same writes as an
### import's, whose every fsync is walked above)
convert -size 30x20 xc:red "png32:$dir/capture.png"
capture_doc='{\"schemaVersion\":1,\"canvas\":{\"width\":30,\"height\":20},\"sourcePixels\":{\"width\":30,\"height\":20},\"marks\":[]}'
capture_setup() {
  items_before=$(item_count)
  wait_for "no overlay is left from the last capture" overlay_gone
  "$vexo" --capture >/dev/null 2>&1
  wait_for "the overlay opens" overlay_ready
  capture_token=$(invoke overlay prepare_capture_annotation "{\"request\":{\"selection\":{\"x\":10,\"y\":10,\"width\":30,\"height\":20},\"documentJson\":\"$capture_doc\"}}" | tr -d '"')
}
capture_action() {
  invoke overlay confirm_capture '{}' --header x-vexo-annotation-token="$capture_token" --body "$dir/capture.png"
  invoke overlay cancel_capture '{}'
}
capture_verify() { import_verify "$1"; }
walk capture rename,fsync "$root/*" renames

### the editor's Save (of a crop over the whole picture, so that every save stages a source): the
### source and project staged, the item's rendering, library.json, the project put in place; the
### marks saved before are never lost
mark() { echo "{\\\"kind\\\":\\\"rectangle\\\",\\\"id\\\":$1,\\\"rect\\\":{\\\"x\\\":$1,\\\"y\\\":2,\\\"width\\\":10,\\\"height\\\":10},\\\"color\\\":\\\"cherry\\\",\\\"width\\\":4}"; }
editor_doc() {
  local marks="" i
  for ((i = 1; i <= $1; i++)); do marks+="${marks:+,}$(mark "$i")"; done
  echo "{\\\"schemaVersion\\\":1,\\\"canvas\\\":{\\\"width\\\":60,\\\"height\\\":40},\\\"sourcePixels\\\":{\\\"width\\\":60,\\\"height\\\":40},\\\"marks\\\":[$marks]}"
}
# project_state: "STATE MARKS REVISION" of the edited item's project.
project_state() {
  invoke "editor-$edited" get_asset_annotation_project "{\"id\":\"$edited\"}" | python3 -c 'import json,sys
p=json.load(sys.stdin); d=json.loads(p["documentJson"]) if p["documentJson"] else {"marks":[]}
print(p["state"], len(d["marks"]), p["revisionSha256"])'
}
edited=
editor_setup() {
  if [ -z "$edited" ]; then
    convert -size 60x40 xc:white "$dir/plain.png"
    edited=$(import_one "$dir/plain.png")
  fi
  read -r state_before marks_before revision < <(project_state)
  convert -size 60x40 "xc:#$(printf '%06x' $((RANDOM * 509 % 16777216)))" "$dir/rendered.png"
}
editor_action() {
  local token
  token=$(invoke "editor-$edited" prepare_asset_annotation "{\"id\":\"$edited\",\"documentJson\":\"$(editor_doc $((marks_before + 1)))\",\"revisionSha256\":\"$revision\",\"cropPixels\":{\"x\":0,\"y\":0,\"width\":60,\"height\":40}}" | tr -d '"')
  invoke "editor-$edited" update_asset '{}' --header x-vexo-asset-id="$edited" --header x-vexo-annotation-token="$token" \
    --header x-vexo-editor-action=save --body "$dir/rendered.png"
}
editor_verify() {
  local state marks rest
  read -r state marks rest < <(project_state)
  if [ "$state $marks" != "$state_before $marks_before" ] && [ "$state $marks" != "valid $((marks_before + 1))" ]; then
    fail "$1: the project went from $state_before with $marks_before marks to $state with $marks"
  fi
}
walk editor rename,fsync "$root/*"

### a preference: language.json replaced whole
language_setup() {
  language_before=$(invoke library get_language)
  language_next=$([ "$language_before" = '"fr"' ] && echo de || echo fr)
}
language_action() { invoke library set_language "{\"language\":\"$language_next\"}"; }
language_verify() {
  local held on_disk; held=$(invoke library get_language); on_disk=$(cat "$cfg/language.json" 2>/dev/null || echo null)
  [ "$held" = "$language_before" ] || [ "$held" = "\"$language_next\"" ] || fail "$1: the language became $held"
  [ "$held" = "$on_disk" ] || [ "$held" = null ] || fail "$1: the program holds $held, language.json $on_disk"
}
walk language rename,fsync "$cfg/*"

### Save As: the picture through a journaled temporary beside the chosen file, renamed over it;
### the chosen file is the old one or the new one, and the next start takes what a kill left
user_folders=("$dir/out")
mkdir -p "$dir/out"
saveas_setup() {
  [ -e "$dir/out/export.png" ] || cp "$dir/plain.png" "$dir/out/export.png"
  cp "$dir/out/export.png" "$dir/saved-before.png"
  read -r state_before marks_before revision < <(project_state)
  convert -size 60x40 "xc:#$(printf '%06x' $((RANDOM * 509 % 16777216)))" "png32:$dir/saved-next.png"
}
saveas_action() {
  local save token
  "$testctl" dialog-answer "{\"paths\":[\"$dir/out/export.png\"]}"
  save=$(invoke "editor-$edited" save_file_dialog '{"defaultName":"export.png"}' | tr -d '"')
  token=$(invoke "editor-$edited" prepare_asset_annotation "{\"id\":\"$edited\",\"documentJson\":\"$(editor_doc "$marks_before")\",\"revisionSha256\":\"$revision\"}" | tr -d '"')
  invoke "editor-$edited" update_asset '{}' --header x-vexo-asset-id="$edited" --header x-vexo-annotation-token="$token" \
    --header x-vexo-editor-action=save-as --header x-vexo-save-token="$save" --body "$dir/saved-next.png"
}
saveas_verify() {
  cmp -s "$dir/out/export.png" "$dir/saved-before.png" || cmp -s "$dir/out/export.png" "$dir/saved-next.png" ||
    fail "$1: the chosen file is neither the old picture nor the new one"
}
walk saveas fsync,rename "*export*" all all

### batch export: each copy whole under a journaled temporary in the chosen folder, then renamed
### without replacing to a free name; no file under a name the user sees is ever partial
user_folders=("$dir/exported")
mkdir -p "$dir/exported"
convert -size 64x48 xc:navy "$dir/second.png"
start_vexo --autostart
exported_pair="\"$edited\",\"$(import_one "$dir/second.png")\""
stop_vexo
batch_setup() { :; }
batch_action() {
  "$testctl" dialog-answer "{\"paths\":[\"$dir/exported\"]}"
  invoke library export_selected_assets "{\"ids\":[$exported_pair]}"
}
batch_verify() {
  local file
  for file in "$dir/exported"/*; do
    [ -e "$file" ] || continue
    python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.exit(not (d.startswith(b"\x89PNG\r\n\x1a\n") and d[-8:-4]==b"IEND"))' "$file" ||
      fail "$1: $(basename "$file") is not whole"
    [ "$(stat -c %a "$file")" = 600 ] || fail "$1: $(basename "$file") is $(stat -c %a "$file"), not owner-only"
  done
}
walk batch fsync,rename "*export*" all all
user_folders=()

### GIF conversion: the encoder's temporary and the finished GIF in TMPDIR, then the library's copy
gst-launch-1.0 -q videotestsrc num-buffers=12 ! video/x-raw,width=96,height=64,framerate=12/1 ! \
  x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! filesink location="$dir/clip.mp4"
start_vexo --autostart
clip=$(import_one "$dir/clip.mp4")
stop_vexo
gifs_done() { program_ended || [ "$(invoke library get_gif_conversion_states)" = "[]" ]; }
gif_setup() { items_before=$(item_count); }
gif_action() {
  invoke library convert_to_gif "{\"id\":\"$clip\"}"
  wait_for -t 120 "the GIF conversion ends" gifs_done
}
gif_verify() { import_verify "$1"; }
walk gif rename,fsync "*gif*" all all

### text recognition into the history: the local runtime's work folder (the models linked in,
### the picture's link), then the screenshot staged in TMPDIR and copied into the library (the
### folder's removal opens it: a failure there is the next start's to settle, so its opens are
### left to the staging's table)
convert -size 900x140 xc:white -font DejaVu-Sans -pointsize 56 -fill black -annotate +20+90 'Hello Vexo World' "$dir/text.png"
start_vexo --autostart
text_shot=$(import_one "$dir/text.png")
stop_vexo
ocr_setup() { items_before=$(item_count); }
ocr_action() { invoke library recognize_asset_local "{\"id\":\"$text_shot\"}"; }
ocr_verify() { import_verify "$1"; }
walk ocr link "*vexo-ocr-*" all all
ocrhistory_setup() { ocr_setup; }
ocrhistory_action() { ocr_action; }
ocrhistory_verify() { ocr_verify "$1"; }
walk ocrhistory open,write "*.vexo-ocr-history-*" all all

### a library move killed while the staging folder's marker is written: the start takes the
### folder that holds only the marker's temporary
mkdir -p "$dir/elsewhere"
move_setup() {
  ! grep -q elsewhere "$cfg/library-location.json" 2>/dev/null || invoke library restore_default_library >/dev/null
}
move_action() {
  "$testctl" dialog-answer "{\"paths\":[\"$dir/elsewhere\"]}"
  invoke library choose_library_location
}
move_verify() {
  ls -A "$dir/elsewhere" | has 'staging\|backup' && fail "$1: a staging or backup folder is left: $(ls -A "$dir/elsewhere")"
  return 0
}
walk move fsync,rename "*.staging/.library-location-*" all all
move_setup

### error texts: each errno a write path can meet, at its first point, answered in the words
### the page turns into the user's; an interrupted call is retried, never failed
# answers PATH OPS PATTERN ACTION: one row per errno, "ERRNO ANSWER" (the answer's first line).
answers() {
  local path=$1 kind; ops=$2 pattern=$3
  start_faulty
  local answer tries
  for kind in EROFS EMFILE ENFILE EINTR ENOSPC; do
    # The hidden library page reads the marker and the items' files too: when its read met the
    # fault, the call succeeds, and the row is asked again.
    for ((tries = 0; tries < 10; tries++)); do
      arm 1 "$kind"
      answer=$("$4" 2>&1 | head -1)
      disarm
      [ "$kind" = EINTR ] || ! grep -Eq '^(null|listed)$|"failed":0|"status":"ready"' <<<"$answer" || continue
      break
    done
    echo "$kind $answer"
  done
  stop_vexo
}
favorite_on=false
favorite_action() {
  favorite_on=$([ "$favorite_on" = false ] && echo true || echo false)
  invoke library set_favorite "{\"id\":\"$edited\",\"favorite\":$favorite_on}"
}
list_action() {
  local answer; answer=$(invoke library list_assets '{"query":"","showingTrash":false}')
  [ "${answer:0:1}" = "[" ] && echo listed || echo "$answer"
}
staged_import_action() { import_setup; import_action; }
expect_eq "$(answers favorite open "$root/.library-write-*" favorite_action)" "EROFS io error: Read-only file system
EMFILE io error: Too many open files
ENFILE io error: Too many open files in system
EINTR null
ENOSPC io error: No space left on device" "the texts of an item's edit"
expect_eq "$(answers marker open "$root/.vexo-library.json" list_action)" "EROFS Read-only file system
EMFILE Too many open files
ENFILE Too many open files in system
EINTR listed
ENOSPC No space left on device" "the texts of the library's marker"
imported() { sed -E 's/"ids":\["[0-9a-f-]{36}"\]/"ids":[ID]/'; }
expect_eq "$(answers import open "$root/Assets/*" staged_import_action | imported)" 'EROFS {"ids":[],"failed":1,"reasons":["io error: Read-only file system"]}
EMFILE {"ids":[],"failed":1,"reasons":["io error: Too many open files"]}
ENFILE {"ids":[],"failed":1,"reasons":["io error: Too many open files in system"]}
EINTR {"ids":[ID],"failed":0,"reasons":[]}
ENOSPC {"ids":[],"failed":1,"reasons":["io error: No space left on device"]}' "the texts of an import into the library"
# A full TMPDIR: the staging of the picture fails, and the answer says why.
expect_eq "$(answers staging open "$TMPDIR/.vexo-import-*" staged_import_action | imported)" 'EROFS {"ids":[],"failed":1,"reasons":["Read-only file system"]}
EMFILE {"ids":[],"failed":1,"reasons":["Too many open files"]}
ENFILE {"ids":[],"failed":1,"reasons":["Too many open files in system"]}
EINTR {"ids":[ID],"failed":0,"reasons":[]}
ENOSPC {"ids":[],"failed":1,"reasons":["No space left on device"]}' "the texts of an import's staging"
availability_action() { invoke library get_asset_availability "{\"id\":\"$edited\"}"; }
# A read that fails for want of descriptors says so; the file is not unreadable.
expect_eq "$(answers asset open "$root/Assets/*" availability_action)" 'EROFS {"status":"unreadable"}
EMFILE io error: Too many open files
ENFILE io error: Too many open files in system
EINTR {"status":"ready"}
ENOSPC {"status":"unreadable"}' "the texts of an item's file opened"
preference_action() { language_setup; language_action; }
expect_eq "$(answers language open "$cfg/.preference-*" preference_action)" "EROFS Could not save the language preference.
EMFILE Could not save the language preference.
ENFILE Could not save the language preference.
EINTR null
ENOSPC Could not save the language preference." "the texts of a preference"

finish "faults: every point of every path keeps the old state or the new one"
