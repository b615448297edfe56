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
  problems=$(python3 "$checker" check "$root" "$before" "${memory[@]}" --clean "$cfg" --clean "$TMPDIR" \
    --clean "$XDG_CONFIG_HOME/autostart") || fail "$1: $problems"
}

# walk PATH OPS PATTERN [renames]: the table of one write path, whose PATH_setup readies the state
# the write starts from, PATH_action makes the write (a fault may refuse it or end the program) and
# PATH_verify WHAT checks the path's state is the old or the new one. Every point meets an errno
# (with "renames": only the renames and the last point, for a path whose other points are the
# same writes another path walks); the kills go to the renames and the last point: a kill
# anywhere between two renames leaves the disk as a kill at the next one does.
walk() {
  local path=$1 n kind met points started=$SECONDS errno_points=${4:-all}
  ops=$2 pattern=$3
  start_faulty
  "${path}_setup"; remember_ids
  arm 0 count; "${path}_action" >/dev/null 2>&1; disarm
  local kinds=($(cut -d' ' -f1 "$faults"))
  points=${#kinds[@]}
  [ "$points" -gt 0 ] || fail "$path: no $ops call on $pattern was counted"
  "${path}_verify" "$path without a fault"
  library_ok "$path without a fault"
  for ((n = 1; n <= points; n++)); do
    for kind in errno kill; do
      [ "$kind" = errno ] && [ "$errno_points" = all ] || [ "${kinds[n - 1]}" = rename ] || [ "$n" = "$points" ] ||
        continue
      "${path}_setup"; remember_ids
      if [ "$kind" = kill ]; then
        arm "$n" kill
        "${path}_action" >/dev/null 2>&1
        wait_for "$path: the program is killed at point $n" program_ended
        wait "$pid" 2>/dev/null; pid=
        met=$(fault_met); disarm
        start_faulty
      else
        kind=$([ $((n % 2)) = 1 ] && echo EIO || echo ENOSPC)
        arm "$n" "$kind"
        "${path}_action" >/dev/null 2>&1
        met=$(fault_met); disarm
        kill -0 "$pid" 2>/dev/null || { fail "$path: $kind at point $n ended the program"; start_faulty; }
      fi
      [ -n "$met" ] || fail "$path: point $n of $points was not reached ($kind)"
      "${path}_verify" "$path, $kind at $met"
      library_ok "$path, $kind at $met"
    done
  done
  stop_vexo
  # Killed runs leave their tray folders; the run that quits takes its own.
  trays_before=$(ls -d "$TMPDIR"/vexo-tray-* 2>/dev/null || true)
  start_vexo --autostart
  "${path}_verify" "$path after the next start"
  library_ok "$path after the next start"
  stop_vexo
  expect_eq "$(ls -d "$TMPDIR"/vexo-tray-* 2>/dev/null || true)" "$trays_before" "$path: the tray's folder after the quit"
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

finish "faults: every point of every path keeps the old state or the new one"
