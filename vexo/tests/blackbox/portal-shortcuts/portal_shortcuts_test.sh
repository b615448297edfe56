#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
# Desktop-portal shortcuts of the X11 build told it runs on Wayland, against the scriptable
# stand-in portal of fake_portal.py: connecting, setting up, the stored switch, signals, refresh,
# configure, disconnect, cancelling, and every failure ending in its status.
set -uo pipefail
vexo=$1 testctl=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shell/common.sh"
conf_file=$dir/portal.json calls=$dir/portal-calls
state=$cfg/portal-shortcuts.txt
export XDG_SESSION_TYPE=wayland GDK_BACKEND=x11
portal_pid=

# A bus of its own whose only activatable service is the stand-in portal, so that the machine's
# own portal never stands in for a missing or restarting one.
mkdir -p "$dir/services"
cat >"$dir/portal-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/portal-bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
service_file=$dir/services/org.freedesktop.portal.Desktop.service
printf '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 %s %s %s\n' \
  "$here/fake_portal.py" "$conf_file" "$calls" >"$dir/portal.service"
dbus-daemon --config-file="$dir/portal-bus.conf" --nofork --nopidfile 2>"$dir/portal-bus.log" &
bus_pid=$!
at_exit 'kill "$bus_pid" 2>/dev/null'
wait_for "the portal's bus listens" test -S "$dir/portal-bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/portal-bus

bus_call() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$1" "${@:2}"
}
conf() { printf '%s' "$1" >"$conf_file"; }
# The portal installed (the bus starts it when asked) or not, and the running one ended.
install_portal() { cp "$dir/portal.service" "$service_file"; bus_call ReloadConfig >/dev/null; }
remove_portal() { rm -f "$service_file"; bus_call ReloadConfig >/dev/null; }
start_portal() { bus_call StartServiceByName org.freedesktop.portal.Desktop 0 >/dev/null || fail "portal start"; }
stop_portal() {
  local pid
  pid=$(bus_call GetConnectionUnixProcessID org.freedesktop.portal.Desktop 2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
  [ -n "$pid" ] || return 0
  kill "$pid"
  wait_for "the stand-in portal ends" eval '! bus_call GetNameOwner org.freedesktop.portal.Desktop'

}
emit() {
  gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /control \
    --method io.quorin.vexo.TestPortal.Emit "$1" "${2:-{\}}" >/dev/null || fail "emit $1"
}
calls_of() { cat "$calls" 2>/dev/null | grep -c "\"member\": \"$1\""; }

# "status available/canConfigure trigger|trigger|trigger" of a status JSON (null as "-").
brief() {
  python3 -c 'import json, sys
try:
    s = json.load(sys.stdin)
except ValueError:
    print("error"); sys.exit()
t = "|".join(b["trigger"] if b["trigger"] is not None else "-" for b in s["bindings"])
print("%s %s/%s %s" % (s["status"], str(s["available"]).lower(), str(s["canConfigure"]).lower(), t))' <<<"$1"
}
current() { brief "$(invoke library get_portal_shortcuts)"; }
# An update's answer: the brief status, or the error text.
op() {
  local out
  out=$(invoke library update_portal_shortcuts "{\"operation\":\"$1\"}")
  if [ "${out:0:1}" = "{" ]; then brief "$out"; else echo "$out"; fi
}
portal_events() { "$testctl" events | grep '"event":"portal-shortcuts-changed"'; }
mark() { portal_events | wc -l; }
# The statuses published since a mark, and a check that their revisions run on by one.
since() {
  portal_events | tail -n +$(($1 + 1)) | python3 -c 'import json, sys
events = [json.loads(l) for l in sys.stdin if l.strip()]
revs = [e["payload"]["revision"] for e in events]
bad = [e["target"] for e in events if e["target"] != "library"]
gap = any(b != a + 1 for a, b in zip(revs, revs[1:]))
print(" ".join(e["payload"]["status"] for e in events) + (" GAP" if gap else "") + (" NOT-LIBRARY" if bad else ""))'
}
status_is() { [ "$(current | cut -d' ' -f1)" = "$1" ]; }
wait_status() { poll 30 status_is "$1" || fail "status $1 expected, got $(current)"; }
pressed() { grep -c "\[portal-shortcuts\] pressed id=$1\$" "$log"; }
# A fresh start of the program with the library shown and focused, after "checking" settles.
restart() {
  stop_vexo
  start_vexo --library
  settled() { case $(current | cut -d' ' -f1) in checking | error) return 1 ;; esac; }
  poll 30 settled || true
  focus_library
}
bound3='Ctrl+Shift+A|Ctrl+Shift+P|Ctrl+Shift+S'

### outside a Wayland session nothing talks to the portal
conf '{}'
install_portal
start_portal
XDG_SESSION_TYPE=x11 start_vexo --library
focus_library
expect_eq "$(current)" "unsupported false/false -|-|-" "X11 status"
expect_eq "$(invoke library get_portal_shortcuts | python3 -c 'import json,sys; print(json.load(sys.stdin)["revision"])')" 0 "X11 revision"
for o in refresh disconnect setup configure; do
  expect_eq "$(op $o)" "Desktop shortcuts are unavailable in this session." "X11 $o"
done
expect_eq "$(calls_of Registry.Register)" 0 "no portal traffic on X11"

### start: checking, then ready; the operation words and the window rules
restart
expect_eq "$(since 0)" "checking ready" "start publishes checking and ready"
expect_eq "$(current)" "ready true/false -|-|-" "ready at start"
for word in Setup ' setup' 'setup ' '' SETUP; do
  expect_eq "$(op "$word")" "Invalid desktop shortcut operation." "operation [$word]"
done
case $(invoke library update_portal_shortcuts '{}') in *operation*) ;; *) fail "missing operation: argument error" ;; esac
for c in get_portal_shortcuts cancel_portal_shortcut_setup update_portal_shortcuts; do
  expect_eq "$(invoke viewer $c '{"operation":"refresh"}')" "This command is unavailable from this window." "$c from another window"
done
expect_eq "$(invoke library cancel_portal_shortcut_setup)" null "cancel with nothing running"
expect_eq "$(current)" "ready true/false -|-|-" "cancel changed nothing"

### setup from ready: five steps, five revisions, to the library only; the switch byte for byte
m=$(mark)
expect_eq "$(op setup)" "active true/true $bound3" "setup answers active"
expect_eq "$(since "$m")" "connecting checking ready connecting active" "setup steps"
expect_eq "$(od -An -c "$state" | tr -s ' ')" " e n a b l e d \n" "portal-shortcuts.txt after setup"
expect_eq "$(stat -c %a "$state")" 600 "switch file mode"
ls -a "$cfg" | has '\.tmp$' && fail "temporary file left"
python3 - "$calls" <<'PY' || fail "setup traffic"
import json, sys
calls = [json.loads(l) for l in open(sys.argv[1])]
bind = [c for c in calls if c["member"] == "GlobalShortcuts.BindShortcuts"][-1]
create = [c for c in calls if c["member"] == "GlobalShortcuts.CreateSession"][-1]
tokens = [create["args"][0]["handle_token"], create["args"][0]["session_handle_token"], bind["args"][3]["handle_token"]]
assert len(set(tokens)) == 3 and all(len(t) == 47 and t.startswith("vexo_shortcuts_") and t[15 + 12] == "4" for t in tokens), tokens
assert bind["args"][0].endswith("/" + tokens[1]), bind
assert bind["args"][1] == [["capture", {"description": "Capture"}], ["pause-resume", {"description": "Pause/Resume Recording"}], ["stop", {"description": "Stop Recording"}]], bind
assert bind["args"][2] == "", bind
assert [c["args"] for c in calls if c["member"] == "Registry.Register"][-1] == ["io.quorin.vexo", {}]
PY

### presses: once per press while held, again after Deactivated; others do nothing
# Signals are handled in order: once the last one's press is seen, the ones before it are done.
presses() { echo "$(pressed capture)/$(pressed stop)"; }
emit Activated '{"id":"capture"}'
emit Activated '{"id":"capture"}'
emit Activated '{"id":"stop"}'
wait_output "a repeated activation runs once" 1/1 presses
emit Deactivated '{"id":"capture"}'
emit Activated '{"id":"capture"}'
wait_output "after Deactivated the next press runs" 2 pressed capture
emit Deactivated '{"id":"capture"}'
emit Activated '{"id":"capture","session":"/org/freedesktop/portal/desktop/session/1_99/other"}'
emit Activated '{"id":"nothing"}'
emit Other '{"member":"activated"}'
sleep 0.5
expect_eq "$(pressed capture)" 2 "another session's, unknown and other signals"
# Another connection sends Activated for our session straight to us: the portal did not.
handle=$(python3 -c 'import json,sys; print([json.loads(l) for l in open(sys.argv[1]) if "BindShortcuts" in l][-1]["args"][0])' "$calls")
ours=$(python3 -c 'import json,sys; print([json.loads(l) for l in open(sys.argv[1]) if "BindShortcuts" in l][-1]["sender"])' "$calls")
gdbus emit --session --dest "$ours" --object-path /org/freedesktop/portal/desktop \
  --signal org.freedesktop.portal.GlobalShortcuts.Activated "'$handle'" "'capture'" 'uint64 1' '@a{sv} {}' ||
  fail "impostor emit"
gdbus emit --session --dest "$ours" --object-path /org/freedesktop/portal/desktop \
  --signal org.freedesktop.portal.GlobalShortcuts.Activated "'$handle'" "'capture'" 'uint64 1' || fail "impostor emit"
sleep 0.5
expect_eq "$(pressed capture)" 2 "an impostor's Activated does nothing"
expect_eq "$(current)" "active true/true $bound3" "still active after the impostor"

### refresh, ShortcutsChanged and configure while active
conf '{"list":{"shortcuts":[["capture","Super+C"],["stop",null]]}}'
m=$(mark)
expect_eq "$(op refresh)" "active true/true Super+C|-|-" "refresh lists the triggers"
expect_eq "$(since "$m")" "checking active" "refresh steps"
emit Activated '{"id":"pause-resume"}'
emit Activated '{"id":"stop"}'
sleep 0.5
expect_eq "$(pressed pause-resume)/$(pressed stop)" 0/1 "a shortcut without a trigger does nothing"
conf '{}'
m=$(mark)
emit ShortcutsChanged
wait_output "ShortcutsChanged refreshes" "checking active" since "$m"
expect_eq "$(current)" "active true/true $bound3" "triggers after ShortcutsChanged"
expect_eq "$(op configure)" "active true/true $bound3" "configure on version 2"
expect_eq "$(calls_of GlobalShortcuts.ConfigureShortcuts)" 1 "ConfigureShortcuts sent"
conf '{"configure":"error"}'
expect_eq "$(op configure)" "Could not open desktop shortcut settings." "configure refused"
wait_for_line 'configuration UI unavailable: Portal call failed: .*No configuration here' || fail "configure log"
expect_eq "$(current)" "active true/true $bound3" "refreshed after a failed configure"

### disconnect: ready, switch disabled, session closed; then a refresh reconnects
conf '{}'
m=$(mark)
expect_eq "$(op disconnect)" "ready false/false -|-|-" "disconnect"
expect_eq "$(od -An -c "$state" | tr -s ' ')" " d i s a b l e d \n" "switch after disconnect"
expect_eq "$(calls_of Session.Close)" 1 "the session is closed"
expect_eq "$(op refresh)" "ready true/false -|-|-" "refresh without a connection reconnects"
expect_eq "$(since "$m")" "ready checking ready" "disconnect and refresh steps"
m=$(mark)
expect_eq "$(op refresh)" "ready true/false -|-|-" "refresh with a connection"
expect_eq "$(since "$m")" "" "a refresh outside active changes nothing"

### binding answers: triggers, duplicates and blanks, versions, malformed answers, codes
# config | answer of setup | switch afterwards
cases=(
  '{"bind":{"shortcuts":[["capture","Ctrl+Shift+A"],["stop",null]]}}' "active true/true Ctrl+Shift+A|-|-" enabled
  '{"bind":{"shortcuts":[["capture","A"],["capture","B"],["pause-resume","   "],["stop"," X "],["other","Y"]]}}' "active true/true -|-| X " enabled
  '{"bind":{"shortcuts":[["capture",5]]}}' "active true/true -|-|-" disabled
  '{"bind":{"shortcuts":[]}}' "active true/true -|-|-" disabled
  '{"version":1}' "active true/false $bound3" enabled
  '{"bind":{"when":"before"}}' "active true/true $bound3" enabled
  '{"bind":{"shortcuts":"missing"}}' "failed false/false -|-|-" disabled
  '{"bind":{"shortcuts":"malformed"}}' "failed false/false -|-|-" disabled
  '{"create":{"handle":"object-path"}}' "failed false/false -|-|-" disabled
  '{"create":{"handle":"other"}}' "failed false/false -|-|-" disabled
  '{"create":{"handle":"missing"}}' "failed false/false -|-|-" disabled
  '{"create":{"path":"wrong"}}' "failed false/false -|-|-" disabled
  '{"bind":{"code":1}}' "declined false/false -|-|-" disabled
  '{"bind":{"code":2}}' "failed false/false -|-|-" disabled
  '{"bind":{"code":3}}' "failed false/false -|-|-" disabled
  '{"create":{"when":"never"}}' "failed false/false -|-|-" disabled
  '{"version":0}' "unavailable false/false -|-|-" -
  '{"registry":false}' "unavailable false/false -|-|-" -
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  conf "${cases[i]}"
  printf 'enabled\n' >"$state"
  expect_eq "$(op setup)" "${cases[i + 1]}" "setup with ${cases[i]}"
  want=${cases[i + 2]}
  [ "$want" = - ] && want=enabled  # an unreachable portal leaves the switch alone
  expect_eq "$(cat "$state")" "$want" "switch with ${cases[i]}"
done
grep -q 'setup did not complete: Portal response was invalid' "$log" || fail "invalid answers logged"
grep -q 'setup did not complete: Portal request was cancelled or declined' "$log" || fail "declined logged"
grep -q 'setup did not complete: Portal request failed' "$log" || fail "failed logged"
grep -q 'unavailable: Portal response was invalid' "$log" || fail "version 0 logged"
grep -q 'setup did not complete: Portal request timed out' "$log" || fail "CreateSession time-out logged"
grep -q 'unavailable: Portal call failed: .*No host registry here' "$log" || fail "no registry logged"
# A wrong request handle: the Close goes to the handle we expected.
python3 - "$calls" <<'PY' || fail "Close after a wrong handle"
import json, sys
calls = [json.loads(l) for l in open(sys.argv[1])]
wrong = [c["path"] for c in calls if c["member"] == "Request.Made" and c["args"][0] != c["path"]]
closed = {c["path"] for c in calls if c["member"] == "Request.Close"}
assert wrong and all(p in closed for p in wrong), (wrong, closed)
assert not any(p.endswith("_x") for p in closed), closed
PY
# The descriptions follow the interface language at the time of setup.
printf '"ja"' >"$cfg/language.json"
conf '{}'
expect_eq "$(op setup)" "active true/true $bound3" "setup in Japanese"
rm -f "$cfg/language.json"
python3 - "$calls" <<'PY' || fail "Japanese descriptions"
import json, sys
bind = [json.loads(l) for l in open(sys.argv[1]) if "BindShortcuts" in l][-1]
assert [d["description"] for _, d in bind["args"][1]] == ["キャプチャ", "録画を一時停止／再開", "録画を停止"], bind
PY
# A listing that gets no answer within 5 s ends the session.
conf '{"list":{"when":"never"}}'
expect_eq "$(op refresh)" "closed false/false -|-|-" "a refresh without an answer"
wait_for_line 'refresh failed: Portal request timed out' || fail "refresh time-out logged"
expect_eq "$(cat "$state")" disabled "switch after a failed refresh"
# version 1: configure is refused before any call, and the log names the reason
conf '{"version":1}'
expect_eq "$(op setup)" "active true/false $bound3" "version 1 setup"
n=$(calls_of GlobalShortcuts.ConfigureShortcuts)
expect_eq "$(op configure)" "Could not open desktop shortcut settings." "configure on version 1"
expect_eq "$(calls_of GlobalShortcuts.ConfigureShortcuts)" "$n" "no ConfigureShortcuts on version 1"
wait_for_line 'configuration UI unavailable: Portal response was invalid' || fail "version 1 configure log"

### a request in progress: a second one is refused; cancelling declines the waiting setup
# bound_after N: the portal has been asked to bind more than N times (the setup waits for its answer).
binds() { calls_of GlobalShortcuts.BindShortcuts; }
bound_after() { [ "$(binds)" -gt "$1" ]; }
conf '{"bind":{"when":"never"}}'
n=$(binds)
op setup >"$dir/setup-answer" &
waiter=$!
wait_status connecting
wait_for "the setup waits for the portal's answer" bound_after "$n"
expect_eq "$(op refresh)" "A desktop shortcut request is already in progress." "second request"
expect_eq "$(invoke library cancel_portal_shortcut_setup)" null "cancel"
wait "$waiter"
expect_eq "$(cat "$dir/setup-answer")" "declined false/false -|-|-" "the cancelled setup answers declined"
expect_eq "$(op refresh)" "ready true/false -|-|-" "a new request is admitted and reconnects"
grep -c 'Request.Close' "$calls" >/dev/null || fail "Close after cancel"
# Closing the library window cancels the setup too.
focus_library
n=$(binds)
op setup >"$dir/setup-answer" &
waiter=$!
wait_status connecting
wait_for "the setup waits for the portal's answer" bound_after "$n"
xdotool key alt+F4
wait "$waiter"
expect_eq "$(cat "$dir/setup-answer")" "declined false/false -|-|-" "closing the library cancels the setup"
expect_eq "$(op setup)" "Open Settings to set up desktop shortcuts." "setup from a library without focus"
expect_eq "$(op configure)" "Open Settings to set up desktop shortcuts." "configure from a library without focus"

### the portal hangs, is missing, or restarts
restart
conf '{"hang":"register"}'
focus_library
t0=$(date +%s%N)
expect_eq "$(op refresh)" "ready true/false -|-|-" "refresh with a connection changes nothing"
expect_eq "$(op setup)" "unavailable false/false -|-|-" "a hanging portal"
t1=$(date +%s%N)
elapsed=$(((t1 - t0) / 1000000))
[ "$elapsed" -ge 4900 ] && [ "$elapsed" -lt 9000 ] || fail "a hanging portal gives up after 5 s, took ${elapsed} ms"
wait_for_line 'unavailable: Portal request timed out' || fail "hang logged"
conf '{}'
expect_eq "$(op setup)" "active true/true $bound3" "setup again"
# A malformed Activated ends the session.
emit Malformed '{"id":"capture"}'
wait_status closed
expect_eq "$(cat "$state")" disabled "switch after a malformed signal"
expect_eq "$(pressed capture)" 0 "nothing ran"
expect_eq "$(op setup)" "active true/true $bound3" "reconnect after closed"
emit SessionClosed
wait_status closed
expect_eq "$(cat "$state")" disabled "switch after the session closed"
expect_eq "$(op setup)" "active true/true $bound3" "reconnect after the session closed"
m=$(mark)
stop_portal
start_portal
wait_status closed
expect_eq "$(since "$m")" "closed" "the portal restarting closes the session"
expect_eq "$(cat "$state")" disabled "switch after the portal restarted"
# A portal that is not running is started by the bus.
stop_portal
expect_eq "$(op setup)" "active true/true $bound3" "setup starts the portal"
# No portal installed at all.
stop_portal
remove_portal
m=$(mark)
expect_eq "$(op setup)" "unavailable false/false -|-|-" "setup without a portal"
expect_eq "$(since "$m")" "connecting checking unavailable" "steps without a portal"
wait_for_line 'unavailable: Portal call failed: ' || fail "no portal logged"

### "enabled" at start sets up by itself; cancelling that setup declines it
conf '{}'
install_portal
printf 'enabled\n' >"$state"
restart
wait_status active
expect_eq "$(since 0)" "checking ready connecting checking ready connecting active" "automatic setup at start"
printf 'enabled\r\n' >"$state"
restart
expect_eq "$(since 0)" "checking ready" "enabled with a carriage return is not enabled"
conf '{"bind":{"when":"never"}}'
printf 'enabled\n' >"$state"
n=$(binds)
restart
wait_status connecting
wait_for "the automatic setup waits for the portal's answer" bound_after "$n"
expect_eq "$(invoke library cancel_portal_shortcut_setup)" null "cancel the automatic setup"
wait_status declined
expect_eq "$(cat "$state")" disabled "switch after the automatic setup was cancelled"

### a switch that cannot be stored (a folder stands in its place, so the rename fails)
conf '{}'
restart
expect_eq "$(op setup)" "active true/true $bound3" "setup before the switch is blocked"
rm -f "$state"
mkdir -p "$state/blocked"
expect_eq "$(op disconnect)" "Could not save desktop shortcut settings." "disconnect cannot store the switch"
expect_eq "$(current)" "active true/true $bound3" "the shortcuts stay active"
expect_eq "$(op setup)" "failed false/false -|-|-" "setup cannot store the switch"
wait_for_line 'preference could not be saved: ' || fail "unstorable switch logged"
ls -a "$cfg" | has '\.tmp$' && fail "temporary file left"
rm -rf "$state"

### requests ended by an error reply, the session closing or the portal leaving; Closes never answered
r=$(invoke library get_portal_shortcuts)
expect_eq "$(invoke library get_portal_shortcuts)" "$r" "an unchanged status answers the same revision"
logged() { grep -c -- "$1" "$log"; }
refused='Portal call failed: GDBus.Error:org.freedesktop.portal.Error.Failed: Refused here'
k=$(logged "setup did not complete: $refused")
for m in create bind; do
  conf "{\"$m\":{\"when\":\"error\"}}"
  n=$(calls_of Request.Close)
  expect_eq "$(op setup)" "failed false/false -|-|-" "an error reply to $m"
  expect_eq "$(calls_of Request.Close)" $((n + 1)) "the request is closed after an error reply to $m"
done
expect_eq "$(logged "setup did not complete: $refused")" $((k + 2)) "error replies logged with the client's text"
conf '{"list":{"when":"error"}}'
expect_eq "$(op setup)" "active true/true $bound3" "setup before a refused listing"
expect_eq "$(op refresh)" "closed false/false -|-|-" "an error reply to ListShortcuts"
wait_for_line "refresh failed: $refused" || fail "refused listing logged"
# The session closing, or the portal leaving the bus, while BindShortcuts waits for the dialog.
gone='setup did not complete: Portal service or session closed'
k=$(logged "$gone")
# setup_held_in_bind: starts a setup in the background ($waiter, its answer in setup-answer) with a
# portal that never answers BindShortcuts, and returns once the portal holds that call.
bind_calls_above() { [ "$(calls_of GlobalShortcuts.BindShortcuts)" -gt "$1" ]; }
setup_held_in_bind() {
  local n
  conf '{"bind":{"when":"never"}}'
  n=$(calls_of GlobalShortcuts.BindShortcuts)
  op setup >"$dir/setup-answer" &
  waiter=$!
  poll 5 bind_calls_above "$n" || true
  sleep 0.3
}
for how in session portal; do
  setup_held_in_bind
  if [ $how = session ]; then emit SessionClosed; else stop_portal; fi
  wait "$waiter"
  expect_eq "$(cat "$dir/setup-answer")" "failed false/false -|-|-" "the $how gone during BindShortcuts"
done
expect_eq "$(logged "$gone")" $((k + 2)) "a closed session and a vanished portal end the request"
# The bus starts the portal again while we connect: that owner change is not ours to end on.
conf '{}'
expect_eq "$(op setup)" "active true/true $bound3" "setup restarts the portal"
sleep 0.5
expect_eq "$(current)" "active true/true $bound3" "the portal's start leaves the session alone"
# A cancelled BindShortcuts closes the very request it was waiting on.
setup_held_in_bind
invoke library cancel_portal_shortcut_setup >/dev/null
wait "$waiter"
expect_eq "$(cat "$dir/setup-answer")" "declined false/false -|-|-" "cancelled during BindShortcuts"
python3 - "$calls" <<'PY' || fail "the cancelled request is closed"
import json, sys
calls = [json.loads(l) for l in open(sys.argv[1])]
made = [c["path"] for c in calls if c["member"] == "Request.Made"][-1]
assert [c["path"] for c in calls if c["member"] == "Request.Close"][-1] == made, made
PY
# Neither the Request's nor the Session's Close is answered: each waits 5 s, not more.
expect_eq "$(op disconnect)" "ready false/false -|-|-" "disconnect before the unanswered Closes"
conf '{"create":{"when":"never"},"close":"never"}'
t0=$(date +%s%N)
expect_eq "$(op setup)" "failed false/false -|-|-" "CreateSession and both Closes unanswered"
elapsed=$((($(date +%s%N) - t0) / 1000000))
[ "$elapsed" -ge 14900 ] && [ "$elapsed" -lt 20000 ] || fail "three 5 s limits, took ${elapsed} ms"
expect_eq "$(tail -n 2 "$calls" | python3 -c 'import json,sys; print(" ".join(json.loads(l)["member"] for l in sys.stdin))')" \
  "Request.Close Session.Close" "the request is closed, then the session"

stop_vexo
stop_portal
[ $failures -gt 0 ] && { echo "--- stand-in portal ---" >&2; cat "$dir/portal.log" >&2; }
finish "portal shortcuts: ok"
