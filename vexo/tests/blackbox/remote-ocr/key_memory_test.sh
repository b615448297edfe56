#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and
# vexo-chat-server. After a profile's key is saved and one request with it is cancelled in flight,
# no plaintext copy of the key is left in the program's writable memory.
set -uo pipefail
vexo=$1 testctl=$2 chatserver=$3
. "$(dirname "$0")/../shell/common.sh"
. "$(dirname "$0")/keyring.sh"
copies=$(dirname "$0")/memory_copies.py

overlay() { "$testctl" invoke overlay "$@" 2>&1 || true; }
call() { "$testctl" invoke library "$@" 2>&1 || true; }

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
echo "after the save: $(python3 "$copies" "$pid" "$key" | tr '\n' ';')"

"$vexo" --capture >/dev/null 2>&1
wait_for "the overlay opens" overlay_open
reply stall
request=$(json_get requestId <<<"$(overlay prepare_ocr_request '{"selection":{"x":100,"y":100,"width":400,"height":120}}')")
overlay recognize_prepared_ocr_remote "{\"requestId\":\"$request\",\"profileId\":\"$profile\",\"profileRevision\":1}" >"$VEXO_TEST_SESSION_DIR/stalled" &
waiting=$!
wait_for "the stalled request reaches the provider" output_is 1 requests
expect_eq "$(overlay cancel_prepared_ocr "{\"requestId\":\"$request\"}")" null "cancel in flight"
wait $waiting
expect_eq "$(cat "$VEXO_TEST_SESSION_DIR/stalled")" "The OCR request was canceled." "the cancelled recognition"
overlay cancel_capture '{}' >/dev/null
wait_for "the overlay closes" overlay_gone

echo "after the cancelled request: $(python3 "$copies" "$pid" "$key" | tr '\n' ';')"
# The save's arguments came as JSON in the test entry's bus message, which the bus library keeps
# as it likes; every copy the program makes itself (the parsed arguments, the keyring's answer,
# the request's header in curl's buffers) is wiped when freed.
found=$(python3 "$copies" "$pid" "$key" --not-after '"apiKey":"')
expect_eq "$(head -1 <<<"$found")" 0 "plaintext copies of the key the program made, in writable memory"
stop_vexo
finish "key memory: no copy of the key outlives its use"
