#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -uo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../shell/common.sh"
. "$(dirname "$0")/keyring.sh"
providers=$cfg/ocr-providers.json
journal=$cfg/ocr-provider-credential-journal.json

save() {  # $1: JSON members of the request
  invoke library save_ocr_provider_profile "{\"request\":{\"name\":\"Mine\",\"provider\":\"customOpenAi\",\"protocol\":\"openAiChatCompletions\",\"baseUrl\":\"https://ocr.example/v1\",\"model\":\"m\",$1}}"
}
# The file must name exactly one credential, whose key is the only entry and holds the expected text.
expect_consistent() {  # $1: what, $2: the key expected
  local p c
  [ -e "$journal" ] && fail "$1: journal left"
  p=$(json_file "$providers" '["profiles"][0]["id"]'); c=$(json_file "$providers" '["profiles"][0]["credentialId"]')
  expect_eq "$(accounts)" "$p:$c " "$1: only the entry the file names"
  expect_eq "$(secret-tool lookup service $svc account "$p:$c" 2>/dev/null)" "$2" "$1: its key"
}

start_keyring

### the commands: a profile with a key, the engine, refusals, and the answers never carry the key
start
k1=$(new_key)
answer=$(save "\"apiKey\":\"$k1\"")
case $answer in *'"hasApiKey":true'*) ;; *) fail "save with a key: $answer" ;; esac
case $answer in *"$k1"*|*credentialId*) fail "the answer shows the key or its id" ;; esac
id=$(json_file "$providers" '["profiles"][0]["id"]')
expect_consistent "first key" "$k1"
expect_eq "$(invoke library set_active_ocr_engine "{\"engine\":{\"kind\":\"profile\",\"profileId\":\"$id\"}}" | grep -o '"activeEngine":{[^}]*}')" \
  "\"activeEngine\":{\"kind\":\"profile\",\"profileId\":\"$id\"}" "profile made active"
expect_eq "$(invoke library delete_ocr_provider_profile "{\"profileId\":\"$id\",\"profileRevision\":0}")" \
  "OCR provider profile changed; prepare the request again" "revision 0 reaches the store"
case $(invoke library delete_ocr_provider_profile "{\"profileId\":\"$id\",\"profileRevision\":1.5}") in
  *profileRevision*) ;; *) fail "a fractional revision is an argument error" ;; esac
case $(invoke library save_ocr_provider_profile '{"request":{"name":"n","protocol":"openAiChatCompletions","baseUrl":"https://a.example","model":"m"}}') in
  *request*) ;; *) fail "a request without provider is an argument error naming request" ;; esac
expect_eq "$(save '"baseUrl":"http://192.168.1.10/v1","apiKey":"'"$(new_key)"'"' | tail -1)" "OCR provider request is invalid" \
  "plain http to another host"
expect_eq "$(invoke library set_active_ocr_engine '{"engine":{"kind":"local"}}' | grep -o '"activeEngine":{[^}]*}')" \
  '"activeEngine":{"kind":"local"}' "local again"
stop_vexo

### a key change killed at each of its steps, finished by the next start
# Per step: what strace traces and the fault it injects, then which key must remain. The folder's
# fsyncs and the journal's unlink are traced by path (-P); renames by count, once the program has
# settled (the media registry written at start renames a file of its own): strace matches a rename
# by its first path only, and the temporary's name is random.
steps=(
  "-e trace=rename -e inject=rename:signal=SIGKILL:when=1|old|the journal not yet in place"
  "-P $cfg -e trace=fsync -e inject=fsync:signal=SIGKILL:when=1|old|the journal in place, the key not yet stored"
  "-e trace=rename -e inject=rename:signal=SIGKILL:when=2|old|the key stored, the file not yet renamed"
  "-P $cfg -e trace=fsync -e inject=fsync:signal=SIGKILL:when=2|new|the file renamed, no replay yet"
  "-P $journal -e trace=unlink -e inject=unlink:signal=SIGKILL:when=1|new|the replay's delete done, the journal not yet removed"
)
settle() {
  for _ in $(seq 100); do compgen -G "$XDG_CACHE_HOME/gstreamer-1.0/registry.*.bin" >/dev/null && break; sleep 0.1; done
  sleep 1
}
# Waits at most 20 s for the program to end and sets $status (or "alive", and stops it).
ended() {
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then status=alive; stop_vexo; return; fi
  wait "$pid" 2>/dev/null; status=$?
}
current=$k1 rev=1
for step in "${steps[@]}"; do
  IFS='|' read -r filter expect what <<<"$step"
  start
  settle
  # shellcheck disable=SC2086 # the filter is a list of options
  strace -f -qq -o /dev/null -p "$pid" $filter &
  tracer=$!
  traced "$tracer" all
  next=$(new_key)
  save "\"id\":\"$id\",\"revision\":$rev,\"apiKey\":\"$next\"" >/dev/null
  ended
  expect_eq "$status" 137 "$what: killed"
  wait "$tracer" 2>/dev/null
  start  # the start-up replay finishes the change
  [ "$expect" = new ] && current=$next && rev=$((rev + 1))
  expect_consistent "$what" "$current"
  expect_eq "$(json_file "$providers" '["profiles"][0]["revision"]')" "$rev" "$what: revision"
  stop_vexo
done

### the keyring killed in the middle of a save: the change is refused and nothing is left over
start
settle
# The journal's folder fsync is held for 3 s; the keyring goes as soon as the journal is in place.
strace -f -qq -o /dev/null -p "$pid" -P "$cfg" -e trace=fsync -e inject=fsync:delay_enter=3000000:when=1 &
tracer=$!
traced "$tracer" all
( for _ in $(seq 100); do [ -e "$journal" ] && break; sleep 0.05; done; stop_keyring ) &
killer=$!
expect_eq "$(save "\"id\":\"$id\",\"revision\":$rev,\"apiKey\":\"$(new_key)\"" | tail -1)" \
  "system credential storage is unavailable" "save with the keyring gone"
wait "$killer"; kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null
[ -e "$journal" ] || fail "the journal waits for the keyring"
case $(invoke library get_ocr_provider_settings) in
  *'"warning":"'*) ;; *) fail "the page is warned" ;; esac
stop_vexo
start_keyring
start
expect_consistent "after the keyring came back" "$current"
stop_vexo

expect_no_key_in_files
finish "remote OCR settings ok"
