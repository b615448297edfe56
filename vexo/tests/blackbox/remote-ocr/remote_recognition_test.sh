#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl and
# vexo-chat-server. A capture overlay's selection and a text-history record recognised by a
# provider profile (a chat-completion endpoint on 127.0.0.1 over TLS with a test CA), its key in
# the real keyring, the key in no file of the run, and none of the program's copies of it left in
# its memory after a cancelled request. The profile is added through the library's settings, its key
# typed into the page's form.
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
### the profile added in the library's settings, its key typed into the page's form: the key reaches
### the program only as the page's save sends it, never in a message of the test's
"$vexo" --library >/dev/null 2>&1
wait_for "the library window is shown" library_shown
wait_for "the library page loads" true_in library 'location.href !== "about:blank" && document.readyState === "complete"'
click_in() {  # SELECTOR [TEXT]: clicks the first element matching SELECTOR (whose text ends with TEXT)
  true_in library "(() => { const e = [...document.querySelectorAll('$1')].find((e) => !'$2' || e.textContent.trim().endsWith('$2')); e?.click(); return !!e; })()"
}
wait_for "the Settings entry" click_in .library-nav__entry Settings
wait_for "the Text Recognition tab" click_in '[role=tab]' 'Text Recognition'
wait_for "the Add Remote Profile button" click_in button 'Add Remote Profile'
wait_for "the profile dialog" true_in library '!!document.getElementById("ocr-field-api-key")'
field() {  # ID VALUE EVENT: sets a field of the dialog as the user's input would
  true_in library "(() => { const e = document.getElementById('$1'); e.value = '$2'; e.dispatchEvent(new Event('$3', {bubbles: true})); return e.value === '$2'; })()"
}
field ocr-field-provider customOpenAi change || fail "the provider field"
field ocr-field-profile-name Loopback input || fail "the name field"
field ocr-field-base-url "$url/v1/" input || fail "the base URL field"
field ocr-field-model vision-1 input || fail "the model field"
focus_library
true_in library '(() => { const e = document.getElementById("ocr-field-api-key"); e.focus(); return document.activeElement === e; })()' ||
  fail "the key field takes the focus"
key=$(new_key)
xdotool type --delay 30 -- "$key"
# Only the key's length comes back: its text is the page's alone.
wait_for "the key typed into its field" true_in library "document.getElementById('ocr-field-api-key').value.length === ${#key}"
click_in button 'Save Profile' || fail "the Save Profile button"
wait_for "the saved profile is listed" true_in library '!document.getElementById("ocr-field-api-key") && [...document.querySelectorAll(".settings-ocr-engine")].length === 2'
saved=$(call get_ocr_provider_settings)
expect_eq "$(json_get profiles <<<"$saved" | python3 -c 'import json,sys; p=json.load(sys.stdin)[0]; print(p["name"], p["baseUrl"], p["model"], p["hasApiKey"])')" \
  "Loopback $url/v1 vision-1 True" "the profile saved through the page"
expect_eq "$(secret-tool search --all service $svc 2>/dev/null | grep -c '^secret = '"$key"'$')" 1 "the typed key in the keyring"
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
# Every copy counts. The program wipes its own once used: the save's body as it read it from the
# engine, the parsed arguments, the request, the keyring's answer, the request's header in curl's
# buffers. One copy it cannot reach may stay: the web engine's own of the page's request, which it
# received from the page's process and keeps or frees in its allocator as it likes; it is the whole
# body as the page sent it. Any other copy, or a second copy of the body, is the program's.
body="{\"request\":{\"name\":\"Loopback\",\"provider\":\"customOpenAi\",\"protocol\":\"openAiChatCompletions\",\"baseUrl\":\"$url/v1/\",\"model\":\"vision-1\",\"apiKey\":\"$key\"}}"
copies=$(python3 "$(dirname "$0")/memory_copies.py" "$pid" "$key" --within "$body")
where="by mapping: $(tail -n +3 <<<"$copies" | tr '\n' ' ')"
total=$(head -1 <<<"$copies") within=$(sed -n 's/^within //p' <<<"$copies")
expect_eq "$((total - within))" 0 "copies of the key outside the page's request body, in the program's writable memory ($where)"
[ "$within" -le 1 ] || fail "$within copies of the page's request body in the program's writable memory ($where)"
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
