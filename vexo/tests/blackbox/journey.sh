# Shared by every black-box journey; sourced inside scripts/test-session once the script has set
# $vexo and $testctl. Each start of the program (start_vexo) logs to $log; the failure count and its
# helpers, waits on state, and what every journey asks of the running program and its windows.
#
# A wait returns as soon as its state holds, so every bound is generous: a loaded machine (the
# whole suite in parallel) can take many seconds for what takes milliseconds alone.
dir=$VEXO_TEST_SESSION_DIR
log=$dir/vexo.log
cfg=$XDG_CONFIG_HOME/io.quorin.vexo
index=$XDG_DATA_HOME/vexo/library.json
assets=$XDG_DATA_HOME/vexo/Assets
failures=0
pid=
# A start on a loaded machine can take a while to put its test entry on the bus.
export VEXO_TESTCTL_WAIT=${VEXO_TESTCTL_WAIT:-30}
# How start_vexo starts the program when it is given no arguments, and at which log level.
default_start=()
default_log=info

# fail MESSAGE: counts a failure and shows the program's latest log lines, which a later start of the
# program would overwrite before the journey ends.
fail() {
  echo "FAIL: $*" >&2
  if [ -s "${log:-}" ]; then echo "--- the log's last lines at this failure ---" >&2; tail -n 25 "$log" >&2; fi
  failures=$((failures + 1))
}
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

# has GREP-ARGS...: whether standard input matches, read to its end first. A `grep -q` ending a
# pipeline stops reading at the first match: the writer then dies of a broken pipe, which pipefail
# reports as a failed check.
has() { local text; text=$(cat); grep -q "$@" <<<"$text"; }

# poll SECONDS COMMAND...: runs the command every 0.1 s until it succeeds (status 0) or SECONDS
# have passed (status 1).
poll() {
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# wait_for [-t SECONDS] DESCRIPTION COMMAND...: polls the command (30 s unless told); a failure
# names the description.
wait_for() {
  local seconds=30
  [ "$1" = -t ] && { seconds=$2; shift 2; }
  local what=$1; shift
  poll "$seconds" "$@" && return 0
  fail "$what"
  return 1
}
# Waits until the log holds a line matching the extended regular expression.
wait_for_line() { poll 30 grep -Eq -- "$1" "$log"; }
# output_is WANT COMMAND...: the command prints exactly WANT (for polling counts and states).
output_is() { local want=$1; shift; [ "$("$@" 2>/dev/null)" = "$want" ]; }
# wait_output WHAT WANT COMMAND...: polls until the command prints WANT (30 s). A failure tells what
# the polling saw, in order: each answer (with its error text, if the command failed) and how many
# times in a row, and the slowest call, since one call that hangs can take the whole bound.
wait_output() {
  local what=$1 want=$2; shift 2
  local end=$((SECONDS + 30)) answer status note last="" count=0 seen="" began took slowest=0 calls=0
  while :; do
    began=$EPOCHREALTIME status=0
    answer=$("$@" 2>"$dir/wait-output.err") || status=$?
    took=$(( (${EPOCHREALTIME/./} - ${began/./}) / 1000 )) calls=$((calls + 1))
    [ "$took" -gt "$slowest" ] && slowest=$took
    [ "$answer" = "$want" ] && return 0
    note="[$answer]"
    [ "$status" = 0 ] || note+=" (status $status: $(tr '\n' ' ' <"$dir/wait-output.err" | head -c 200))"
    if [ "$note" = "$last" ]; then count=$((count + 1)); else
      [ -n "$last" ] && seen+="$last x$count, "
      last=$note count=1
    fi
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.1
  done
  fail "$what: expected [$want], got ${seen}$last x$count ($calls calls, the slowest ${slowest} ms)"
}

invoke() { "$testctl" invoke "$@" 2>&1; }
# expect WANT LABEL COMMAND [ARGS [invoke options...]]: the call fails with exactly WANT.
expect() {
  local want=$1 got status=0; shift
  got=$("$testctl" invoke "$@" 2>&1) || status=$?
  [ "$status" = 1 ] && [ "$got" = "$want" ] || fail "$2 from $1 ${*:3}: got [$got] (status $status), want [$want]"
}
# eval_in LABEL SCRIPT: the JSON value of a page expression in that window ("" when it has none).
eval_in() { "$testctl" eval "$1" "$2" 2>/dev/null || true; }
# json_get KEY...: the value at that path of the JSON on standard input (objects as JSON, "" for null).
json_get() { python3 -c 'import json,sys; v=json.load(sys.stdin)
for k in sys.argv[1:]: v=v[k] if isinstance(v,dict) else None
print("" if v is None else json.dumps(v) if isinstance(v,(dict,list,bool)) else v)' "$@"; }
# json_file FILE EXPRESSION: the Python expression ("d" plus subscripts) of a JSON file.
json_file() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval("d"+sys.argv[2]))' "$@"; }

window_open() { "$testctl" windows | has "\"label\":\"$1\""; }
# window_not_shown LABEL: the program answers, and that window is not visible (gone or hidden); a
# failed query counts as nothing seen.
window_not_shown() { local all; all=$("$testctl" windows) || return 1; ! grep "\"label\":\"$1\"" <<<"$all" | has '"visible":true'; }
# close_confirm: Cancel in the confirm dialog until its window is no longer shown (a click lost to a
# loaded machine is given again; Cancel only closes).
close_confirm() {
  cancel_closes() {
    "$testctl" eval confirm '(document.querySelector(".confirm-buttons button")?.click(), true)' >/dev/null 2>&1 || true
    poll 5 window_not_shown confirm
  }
  wait_for "${1:-}the confirm window closes" cancel_closes
}
# window_gone LABEL: the program answers and lists no such window (a failed query is no answer).
window_gone() { local all; all=$("$testctl" windows) || return 1; ! has "\"label\":\"$1\"" <<<"$all"; }
# The overlay is open while it is shown: the one made ahead of time waits hidden.
overlay_open() { "$testctl" windows | grep '"label":"overlay"' | has '"visible":true'; }
overlay_gone() { window_not_shown overlay; }
# The capture overlay is shown with the frozen screen and waits for a mode or a selection (the one
# made ahead of time has its page and picture while still hidden).
overlay_ready() { overlay_open && [ "$(eval_in overlay '!!document.querySelector(".vexo-overlay__frozen") && document.querySelector(".vexo-overlay").dataset.state')" = '"mode-select"' ]; }
overlay_state_is() { [ "$(eval_in overlay 'document.querySelector(".vexo-overlay")?.dataset.state ?? null')" = "\"$1\"" ]; }
# takes_pointer LABEL X Y: the window is shown whole and its page gets the pointer at X,Y of the
# screen (a window appears only once its page has drawn; until then the pointer and a click reach
# what lies below). The pointer is left at X,Y. Each try sets the page's listener up if it has none:
# a call that failed on a loaded machine, or a page loaded again, would otherwise never hear it.
takes_pointer() {
  pointer_reaches() {
    xdotool mousemove "$(($2 - 10))" "$(($3 - 10))" mousemove "$2" "$3"
    true_in "$1" '(() => { if (window.__moved === undefined) { window.__moved = false;
      addEventListener("pointermove", () => { window.__moved = true; }); } return window.__moved; })()'
  }
  wait_for "window $1 takes the pointer" pointer_reaches "$@"
}
overlay_takes_pointer() { takes_pointer overlay 60 60; }
# overlay_has_keys: the overlay has the keyboard focus, so a key pressed now reaches its page (its page
# can be ready before its window is shown and focused: the overlay made ahead of time).
overlay_has_keys() { wait_for "the overlay has the keyboard focus" true_in overlay 'document.hasFocus()'; }
library_up() { window_open library; }
library_shown() { "$testctl" windows | grep '"label":"library"' | has '"visible":true'; }
# kind_count KIND: how many items of that kind library.json lists.
kind_count() { local n; n=$(grep -c "\"kind\": \"$1\"" "$index" 2>/dev/null) || true; echo "${n:-0}"; }
# true_in LABEL SCRIPT: the page expression answers true in that window.
true_in() { [ "$(eval_in "$1" "$2")" = true ]; }

# import_one FILE: imports the file into the library and prints the new item's id.
import_one() {
  local answer
  answer=$(invoke library import_media "{\"paths\":[\"$1\"]}")
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ids"][0])' "$answer" 2>/dev/null ||
    { echo "import of $1: $answer" >&2; return 1; }
}

# start_vexo [ARGS...]: starts the program (with $default_start when given nothing) and waits for
# its test entry; $pid is the program.
start_vexo() {
  [ $# -gt 0 ] || set -- "${default_start[@]}"
  VEXO_LOG=${VEXO_LOG:-$default_log} "$vexo" "$@" >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null || { fail "vexo $* did not come up"; cat "$log" >&2; }
}
# start_library [ARGS...]: the program with its library window up and its page loaded.
start_library() {
  start_vexo "$@"
  wait_for "the library window opens" library_up
  # The view's first, empty document is complete too, and a script run in it is lost when the page
  # comes: wait for the page itself.
  wait_for "the library page loads" true_in library 'location.href !== "about:blank" && document.readyState === "complete"'
}
program_ended() { ! kill -0 "$pid" 2>/dev/null; }
# Ends the running program through quit_app and waits for it (a program that will not end is killed).
stop_vexo() {
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null && { "$testctl" invoke library quit_app >/dev/null 2>&1 || true; }
  poll 30 program_ended || kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
# quit_vexo: ends the program through quit_app, which must end it with status 0.
quit_vexo() {
  local status=0
  "$testctl" invoke library quit_app >/dev/null 2>&1 || true
  poll 30 program_ended || fail "quit_app did not end the program"
  kill "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "exit status $status after quit_app"
  pid=
}
# traced TRACER [all]: waits until strace follows the program's main thread (or every thread): a
# call made before would go untraced.
traced() {
  all_traced() {  # TRACER STATUS-FILES...: a thread that ended meanwhile counts as followed
    local tracer=$1 t; shift
    for t in "$@"; do
      [ -e "$t" ] || continue
      grep -q "^TracerPid:[[:space:]]*$tracer\$" "$t" 2>/dev/null || return 1
    done
  }
  local tracer=$1
  if [ "${2:-}" = all ]; then
    wait_for "strace follows every thread of the program" eval 'all_traced "$tracer" /proc/"$pid"/task/*/status'
  else
    wait_for "strace follows the program" all_traced "$tracer" "/proc/$pid/status"
  fi
}

library_focused() { [ "$(invoke library 'plugin:window|is_focused')" = true ]; }
# focus_library: activates the library's window on the X server until the program knows it has the focus.
focus_library() {
  library_activated() {
    local w
    w=$(xdotool search --onlyvisible --name '^Vexo$' 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && timeout 5 xdotool windowactivate --sync "$w" >/dev/null 2>&1
    library_focused
  }
  wait_for "the library window has the focus" library_activated
}
# window_named REGEX: the first X window whose name matches ("" when there is none).
window_named() { xdotool search --name "$1" 2>/dev/null | head -n1 || true; }
# activate_window WINDOW: asks the window manager to activate the X window until it is the active one.
# made_active WINDOW: one try at that.
made_active() {
  [ -n "$1" ] || return 1
  timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || timeout 5 xdotool windowfocus --sync "$1" >/dev/null 2>&1
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]
}
activate_window() { wait_for "window ${1:-(none found)} becomes the active window" made_active "$1"; }
# activate_named REGEX: as activate_window, with the window looked up by name on every try.
activate_named() {
  named_active() { local w; w=$(window_named "$1"); made_active "$w"; }
  wait_for "the window named $1 becomes the active window" named_active "$1"
}
# scene_picture FILE: a 640x400 picture with different pixels everywhere.
scene_picture() {
  convert -size 640x400 gradient:'#ff2200-#0033ff' \( -size 640x400 gradient:'#00ff00-#000000' -rotate 90 -resize 640x400! \) \
    -compose screen -composite "$1"
}
# show_picture TITLE FILE +X+Y: the picture in a window of another program (ImageMagick's display),
# ended with the script; sets picture_pid and, once it is on screen, picture_window.
show_picture() {
  display -title "$1" -geometry "$3" "$2" &
  picture_pid=$!
  at_exit "kill $picture_pid 2>/dev/null"
  # One search both finds and names it: a second one can miss it while other windows come and go.
  picture_found() { picture_window=$(window_named "^$1\$"); [ -n "$picture_window" ]; }
  wait_for "the window $1 appears" picture_found "$1"
}
# still_screenshot FILE.png [WxH+X+Y]: a picture of the whole screen (or of that part of it) once it
# stands still (two in a row alike).
still_screenshot() {
  rm -f "$1"
  wait_for "the screen stands still" screen_stands_still "$@"
  rm -f "$1.next.png"
}
# screen_stands_still FILE.png [WxH+X+Y]: one try at that: a new picture, the same as the one in FILE
# (which it replaces when it differs).
screen_stands_still() {
  local crop=()
  [ -z "${2:-}" ] || crop=(-crop "$2" +repage)
  [ -s "$1" ] || import -window root "${crop[@]}" "$1" || return 1
  import -window root "${crop[@]}" "$1.next.png" || return 1
  [ "$(compare -metric AE "$1" "$1.next.png" null: 2>&1)" = 0 ] || { mv "$1.next.png" "$1"; return 1; }
}

# default_bindings: a shortcuts.json binding each action to its usual chord (capture: Shift+Ctrl+A).
default_bindings() {
  cat <<'JSON'
{
  "version": 1,
  "bindings": {
    "capture": "shift+control+KeyA",
    "record": "shift+control+alt+KeyR",
    "ocr": "shift+control+KeyO",
    "library": "shift+control+alt+KeyL",
    "recordingPauseResume": "shift+control+alt+KeyP",
    "recordingStop": "shift+control+alt+KeyS"
  }
}
JSON
}

# No page error reached the log ([frontend] lines); a moment first for one still on its way.
expect_no_page_errors() {
  sleep 0.5
  if grep -q "${1:-\[frontend\]}" "$log"; then fail "page errors: $(grep "${1:-\[frontend\]}" "$log" | head -3)"; fi
}

# What runs when the script ends, in order, after the program is stopped: at_exit COMMAND.
exit_steps=()
at_exit() { exit_steps+=("$1"); }
journey_exit() {
  local status=$? step
  set +e
  stop_vexo
  for step in "${exit_steps[@]}"; do eval "$step"; done
  exit $status
}
trap journey_exit EXIT
# A command that stops a script under set -e says where, with the end of the program's log.
[[ $- != *e* ]] || trap 'echo "FAIL: line $LINENO stopped the script: $BASH_COMMAND" >&2; tail -20 "$log" >&2 2>/dev/null' ERR

# finish MESSAGE: the journey's outcome; on failures the program's log is shown and the status is 1.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "--- $failures failure(s); last vexo log ---" >&2; cat "$log" >&2
    exit 1
  fi
  echo "$1"
  exit 0
}
