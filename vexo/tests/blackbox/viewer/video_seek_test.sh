#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl. A 16.5 s
# video of several MB (played from the media server in ranges) lands where it is sent: each
# currentTime set in the viewer, each click on the editor's ruler (a real pointer click on the
# window) and a trim handle's keyboard step leave the picture within one frame of its target, and a
# split is made where the ruler was clicked.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
page() { "$testctl" eval "viewer-$video" "$1" 2>/dev/null || true; }
is_true() { [ "$(page "$1")" = true ]; }
key() { page "(window.dispatchEvent(new KeyboardEvent('keydown', { key: '$1', bubbles: true })), true)" >/dev/null; }
item() { invoke library get_asset "{\"id\":\"$1\"}" | python3 -c "import json,sys; print(json.load(sys.stdin)['$2'])"; }
frame=0.0334  # one frame at 30 fps
settled() { is_true '(v => !v.seeking && v.readyState >= 2)(document.querySelector("video"))'; }
now_at() { page 'document.querySelector("video").currentTime'; }
# near A B: A within one frame of B.
near() { python3 -c 'import sys; sys.exit(0 if abs(float(sys.argv[1]) - float(sys.argv[2])) <= float(sys.argv[3]) else 1)' "$1" "$2" $frame; }

ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=16.5 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -c:v libx264 -preset ultrafast -b:v 5M -g 60 -pix_fmt yuv420p -c:a aac -shortest "$dir/long.mp4"
size=$(stat -c %s "$dir/long.mp4")
[ "$size" -gt $((4 << 20)) ] || fail "the video is several MB: $size bytes"
start_library
video=$(import_one "$dir/long.mp4")
invoke library open_asset "{\"id\":\"$video\"}" >/dev/null || fail "open_asset of the video"
wait_for "the video's length is known" is_true '(v => v && v.duration > 16)(document.querySelector("video"))'

### The viewer: currentTime sets far into the file and back
# Paused, so that where a seek lands is where the picture stays.
page '(v => (v.autoplay = false, v.pause(), true))(document.querySelector("video"))' >/dev/null
wait_for "the video is paused" is_true 'document.querySelector("video").paused'
for target in 13.0 6.0 15.9 0.5 9.5; do
  page "(document.querySelector('video').currentTime = $target, true)" >/dev/null
  wait_for "the viewer seeks to $target s" settled
  at=$(now_at)
  near "$at" "$target" || fail "currentTime = $target lands at $at"
done

### The editor: ruler clicks, splits where clicked, a trim handle's step
wait_for "Trim & Export is offered" is_true '!!document.querySelector(".video-editor__trim:not(:disabled)")'
page '(document.querySelector(".video-editor__trim").click(), true)' >/dev/null
wait_for "editing mode opens" is_true '!!document.querySelector(".timeline__ruler")'
title=$(invoke library get_asset "{\"id\":\"$video\"}" | python3 -c 'import json,sys; a = json.load(sys.stdin); print(a["title"] if a["title"] is not None else a["filename"])')
xid=$(xdotool search --onlyvisible --name "^$title — Vexo\$" | head -1 || true)
[ -n "$xid" ] || { fail "the viewer's window is found among: $(for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname "$w"; done | tr '\n' '|')"; finish ""; }
# ruler_click SECONDS: a click on the ruler's pixel for that time; prints the time of that pixel.
ruler_click() {
  local at
  at=$(page "(() => { const t = document.querySelector('.timeline__track').getBoundingClientRect(); const r = document.querySelector('.timeline__ruler').getBoundingClientRect(); const v = document.querySelector('video'); const x = Math.round(t.left + $1 / v.duration * t.width); return [x, Math.round(r.top + r.height / 2), (x - t.left) / t.width * v.duration].join(' '); })()" | tr -d '"')
  read -r x y t <<<"$at"
  xdotool mousemove --window "$xid" "$x" "$y"
  sleep 0.1
  xdotool click 1
  echo "$t"
}
# In front, as the window a user clicks in is.
activate_window "$xid"
splits=()
for target in 3.0 6.0 9.0 13.0; do
  before=$(now_at)
  clicked=$(ruler_click $target)
  moved() { [ "$(now_at)" != "$before" ] && settled; }
  wait_for "a click on the ruler at $target s seeks" moved ||
    echo "  clicked at $clicked s; window $(xdotool getwindowgeometry "$xid" | tr '\n' ' '); pointer $(xdotool getmouselocation) over $(xdotool getmouselocation --shell | sed -n 's/WINDOW=//p' | xargs -r xdotool getwindowname)" >&2
  at=$(now_at)
  near "$at" "$clicked" || fail "the ruler clicked at $clicked s puts the playhead at $at"
  playhead=$(page 'document.querySelector(".timeline__ruler").getAttribute("aria-valuenow")' | tr -d '"')
  near "$playhead" "$clicked" || fail "the ruler clicked at $clicked s shows the playhead at $playhead"
  key s
  splits+=("$clicked")
  sleep 0.1
done
clips() { page '[...document.querySelectorAll(".timeline-clip")].map((c) => [...c.querySelectorAll("[role=slider]")].map((h) => h.getAttribute("aria-valuenow")).join("-")).join(",")' | tr -d '"'; }
wait_for "five segments after four splits" eval '[ "$(clips | tr , "\n" | wc -l)" = 5 ]'
python3 - "$(clips)" "${splits[@]}" <<'PY' || fail "the splits are where the ruler was clicked: $(clips) for ${splits[*]}"
import sys
ends = [float(c.split("-")[1]) for c in sys.argv[1].split(",")][:-1]
clicked = [float(v) for v in sys.argv[2:]]
print("splits", ends, "clicked", clicked)
assert len(ends) == len(clicked) and all(abs(e - c) <= 0.0334 for e, c in zip(ends, clicked))
PY
# The end handle of the second segment one step (0.1 s) left: the picture shows the new end.
edge=$(page '[...document.querySelectorAll(".timeline-clip")][1].querySelectorAll("[role=slider]")[1].getAttribute("aria-valuenow")' | tr -d '"')
page '(h => (h.focus(), h.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true })), true))([...document.querySelectorAll(".timeline-clip")][1].querySelectorAll("[role=slider]")[1])' >/dev/null
want=$(python3 -c "print(round($edge - 0.1, 6))")
stepped() { near "$(now_at)" "$want" && settled; }
wait_for "the trim step seeks to the new end ($want s)" stepped || fail "the trim step leaves the picture at $(now_at), not $want"
# The filmstrips are full after the cuts, and nothing says thumbnails failed.
strip_full() { is_true '(cells => cells.length > 0 && cells.every((c) => c.style.backgroundImage.startsWith("url(")))([...document.querySelectorAll(".timeline-clip__cell")])'; }
wait_for -t 60 "the filmstrips show the video's frames" strip_full
is_true '!document.querySelector(".timeline__note")' || fail "a thumbnails note under a full strip: $(page 'document.querySelector(".timeline__note")?.textContent')"
finish "video seek journey passed"
