#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and
# vexo-chat-server. A capture overlay's selection and a text-history record recognised by a
# provider profile (a chat-completion endpoint on 127.0.0.1 over TLS with a test CA), its key in
# the real keyring, the key in no file of the run, and none of the program's copies of it left in
# its memory after a cancelled request.
set -uo pipefail
vexo=$1 testctl=$2 chatserver=$3
. "$(dirname "$0")/../shell/common.sh"
. "$(dirname "$0")/keyring.sh"
root=$XDG_DATA_HOME/vexo

overlay() { "$testctl" invoke overlay "$@" 2>&1 || true; }
call() { "$testctl" invoke library "$@" 2>&1 || true; }
stored() {  # the field of the history record $record in library.json
  python3 -c 'import json,sys; i=next(i for i in json.load(open(sys.argv[1])) if i["id"].lower()==sys.argv[2]); print(i.get(sys.argv[3], ""))' \
    "$root/library.json" "$record" "$1"
}

start_keyring
coproc SERVER { "$chatserver"; }
read -r url ca <&"${SERVER[0]}"
reply() { echo "$*" >&"${SERVER[1]}"; }
requests() { reply count; local n; read -r n <&"${SERVER[0]}"; echo "$n"; }

SSL_CERT_FILE=$ca start
key=$(new_key)
saved=$(call save_ocr_provider_profile "{\"request\":{\"name\":\"Loopback\",\"provider\":\"customOpenAi\",\"protocol\":\"openAiChatCompletions\",\"baseUrl\":\"$url/v1/\",\"model\":\"vision-1\",\"apiKey\":\"$key\"}}")
profile=$(json_get profiles <<<"$saved" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"])')
call set_active_ocr_engine "{\"engine\":{\"kind\":\"profile\",\"profileId\":\"$profile\"}}" >/dev/null

### the overlay: a request prepared for the active profile, recognised by it after consent
"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens" overlay_open
selection='{"selection":{"x":100,"y":100,"width":400,"height":120}}'
prepared=$(overlay prepare_ocr_request "$selection")
request=$(json_get requestId <<<"$prepared")
expect_eq "$(json_get engine <<<"$prepared")" "{\"kind\": \"profile\", \"profileId\": \"$profile\"}" "the engine of the request"
expect_eq "$(json_get profile origin <<<"$prepared")" "$url" "the origin shown for consent"
remote() { overlay recognize_prepared_ocr_remote "{\"requestId\":\"$request\",\"profileId\":\"$profile\",\"profileRevision\":${1:-1}}"; }
expect_eq "$(remote 2)" "OCR provider profile changed; prepare the request again." "another revision than prepared"
expect_eq "$(call recognize_prepared_ocr_remote "{\"requestId\":\"$request\",\"profileId\":\"$profile\",\"profileRevision\":1}")" \
  "This command is only available from the active capture overlay." "from the library window"
reply status 401
expect_eq "$(remote)" "remote OCR service returned HTTP status 401" "the provider refuses"
reply text " Remote words"
answer=$(remote)
expect_eq "$(json_get text <<<"$answer")" " Remote words" "the provider's text, as sent"
expect_eq "$(json_get saved <<<"$answer")" true "kept as a history record"
record=$(json_get asset id <<<"$answer")
expect_eq "$(stored ocrText)" " Remote words" "the record's text in library.json"
expect_eq "$(remote)" "prepared OCR request was not found or expired" "a delivered request is gone"
expect_eq "$(requests)" 2 "two requests reached the provider"
# Controls, terminal escapes and a right-to-left override never reach the library or the page.
reply body '{"choices":[{"message":{"content":"Total\u0000 \u001b[31m42\u001b[0m\r\nfile\u202etxt.exe\u001b]0;x\u0007"}}]}'
request=$(json_get requestId <<<"$(overlay prepare_ocr_request "$selection")")
answer=$(remote)
expect_eq "$(json_get text <<<"$answer")" $'Total 42\nfiletxt.exe' "the provider's text, cleaned"
first=$record record=$(json_get asset id <<<"$answer")
expect_eq "$(stored ocrText)" $'Total 42\nfiletxt.exe' "the cleaned text in library.json"
record=$first
# Cancelled while the exchange runs: the answer comes at once.
reply stall
request=$(json_get requestId <<<"$(overlay prepare_ocr_request "$selection")")
remote >"$VEXO_TEST_SESSION_DIR/stalled" &
waiting=$!
wait_for "the stalled request reaches the provider" output_is 4 requests
started=$(date +%s%N)
expect_eq "$(overlay cancel_prepared_ocr "{\"requestId\":\"$request\"}")" null "cancel in flight"
wait $waiting
expect_eq "$(cat "$VEXO_TEST_SESSION_DIR/stalled")" "The OCR request was canceled." "the cancelled recognition"
[ $(( ($(date +%s%N) - started) / 1000000 )) -lt 2000 ] || fail "the cancel was not answered at once"
# The save's arguments came as JSON in the test entry's bus message, which the bus library keeps as
# it likes; every copy the program makes itself (the parsed arguments, the keyring's answer, the
# request's header in curl's buffers) is wiped when freed.
copies=$(python3 "$(dirname "$0")/memory_copies.py" "$pid" "$key" --not-after '"apiKey":"')
expect_eq "$(head -1 <<<"$copies")" 0 "copies of the key the program made, left in its writable memory"
overlay cancel_capture '{}' >/dev/null
wait_for "the overlay closes" overlay_gone

### the text history: recognised again by the active profile
"$vexo" --library >/dev/null 2>&1
wait_for "the library window is shown" library_shown
prepare() {  # a new record has no revision yet
  local rev; rev=$(stored ocrRevision)
  [ -n "$rev" ] && rev="\"$rev\"" || rev=null
  call prepare_ocr_history_request "{\"id\":\"$record\",\"expectedRevision\":$rev}"
}
again() { call recognize_ocr_history_request "{\"requestId\":\"$1\",\"sendRemote\":${2:-true},\"replaceCorrection\":false}"; }
reply text "History words"
prepared=$(prepare)
expect_eq "$(json_get engine kind <<<"$prepared")" profile "a history request for the active profile"
expect_eq "$(json_get ocrText <<<"$(again "$(json_get requestId <<<"$prepared")")")" "History words" "re-recognised remotely"
expect_eq "$(stored ocrText)" "History words" "the new text stored"
# The profile is no longer the active engine: the library's request must not go to it.
prepared=$(prepare)
request=$(json_get requestId <<<"$prepared")
[ ${#request} = 36 ] || fail "prepared again: $prepared"
call set_active_ocr_engine '{"engine":{"kind":"local"}}' >/dev/null
expect_eq "$(again "$request")" "OCR provider profile changed; prepare the request again" "the active engine changed"
expect_eq "$(stored ocrText)" "History words" "the record unchanged"
stop_vexo

reply quit
exec {SERVER[1]}>&-
wait "$SERVER_PID" 2>/dev/null
expect_no_key_in_files
finish "remote recognition ok"
