#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
set -euo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/../journey.sh"
work=$VEXO_TEST_SESSION_DIR/serving
call() { "$testctl" invoke library "$@"; }
page() { "$testctl" eval library "$1" | sed -E 's/^"(.*)"$/\1/'; }  # string answers unquoted

mkdir -p "$work"
# A real H.264 MP4 (2 s, 320x240) and a PNG, made with the same media stack the program uses.
gst-launch-1.0 -q videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! \
  x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! mp4mux ! \
  filesink location="$work/clip.mp4"
gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=100,height=50 ! pngenc ! \
  filesink location="$work/picture.png"

# The media server's answers are logged at debug level, for a failed playback to show.
export VEXO_LOG=info,vexo_lib::media_playback=debug
start_library

# The library may still be opening when the page is: the import is retried until it is taken.
imported() { out=$(call import_media "{\"paths\":[\"$work/clip.mp4\",\"$work/picture.png\"]}" 2>&1); }
poll 30 imported || true
video=$(sed -E 's/.*"ids":\["([0-9a-f-]{36})".*/\1/' <<<"$out")
image=$(sed -E 's/.*"ids":\["[0-9a-f-]{36}","([0-9a-f-]{36})".*/\1/' <<<"$out")
[ ${#video} = 36 ] && [ ${#image} = 36 ] || fail "import answer: $out"
size=$(stat -c %s "$work/clip.mp4")

### get_media_playback_origin and its window rule
origin=$(call get_media_playback_origin | tr -d '"')
[[ $origin =~ ^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/media$ ]] || fail "base URL form: $origin"
for label in toast viewer- viewer-x; do
  [ "$("$testctl" invoke "$label" get_media_playback_origin | tr -d '"')" = "$origin" ] || fail "$label may ask"
done
for label in toas pin-1 overlay Library; do
  out=$("$testctl" invoke "$label" get_media_playback_origin 2>&1) && fail "$label refused"
  expect_eq "$out" "This window does not play videos." "refusal for $label"
done
hostport=${origin#http://}; hostport=${hostport%%/*}
port=${hostport#*:}
token=${origin%/media}; token=${token##*/}

### the media server over curl
curl -sS -o "$work/whole.mp4" -D "$work/head.txt" "$origin/$video"
cmp -s "$work/whole.mp4" "$work/clip.mp4" || fail "GET returns the whole file"
grep -q $'^HTTP/1.1 200 OK\r$' "$work/head.txt" || fail "200 status: $(cat "$work/head.txt")"
grep -q $'^Content-Type: video/mp4\r$' "$work/head.txt" || fail "content type"
grep -q $"^Content-Length: $size"$'\r$' "$work/head.txt" || fail "content length"
expect_eq "$(curl -sS -r 0-99 "$origin/$video" | wc -c)" 100 "a 100-byte range"
grep -q $"^Content-Range: bytes 0-99/$size"$'\r$' <<<"$(curl -sS -r 0-99 -D - -o /dev/null "$origin/$video")" ||
  fail "Content-Range of 0-99"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -r "$size"- "$origin/$video")" 416 "range past the end"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -I "$origin/$video")" 200 "HEAD"
for url in "$origin/$image" "$origin/${video^^}" "$origin/$video/" "$origin/$video?x=1" \
           "http://$hostport/00000000000000000000000000000000/media/$video"; do
  expect_eq "$(curl -s -o /dev/null -w '%{http_code}' "$url")" 404 "refused $url"
done
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -H "Host: localhost:$port" "$origin/$video")" 404 "wrong Host"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -H "Origin: http://example.com" "$origin/$video")" 404 \
  "foreign Origin"
grep -q $'^Access-Control-Allow-Origin: vexo-page://localhost\r$' \
  <<<"$(curl -sS -I -H 'Origin: vexo-page://localhost' "$origin/$video")" || fail "allowed Origin echoed"

# Raw socket: two pipelined requests get one answer and the connection ends; an idle connection
# is closed without an answer; neither keeps the next request from being served.
exec 3<>"/dev/tcp/127.0.0.1/$port"
# One write of both requests, from a subshell that ignores SIGPIPE: the server may answer the first
# and close before the shell has written the second, which must not kill the script.
requests=$(printf 'HEAD /%s/media/%s HTTP/1.1\r\nHost: %s\r\n\r\nHEAD /%s/media/%s HTTP/1.1\r\nHost: %s\r\n\r\n' \
  "$token" "$video" "$hostport" "$token" "$video" "$hostport"; echo .)
( trap '' PIPE; printf '%s' "${requests%.}" >&3 ) 2>/dev/null || true
expect_eq "$(timeout 5 cat <&3 | grep -c '^HTTP/1.1')" 1 "one answer per connection"
exec 3<&-
exec 4<>"/dev/tcp/127.0.0.1/$port"
started=$(date +%s)
expect_eq "$(timeout 10 cat <&4 | wc -c)" 0 "idle connection closed without an answer"
[ $(( $(date +%s) - started )) -le 8 ] || fail "idle connection held too long"
exec 4<&-
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -I "$origin/$video")" 200 "served after idle clients"

### the vexo scheme, fetched by the library page (which sees the status, the type and the body;
### the other headers are not exposed to a page of another origin)
scheme_status() {  # uri [range]
  page "const r = await fetch('$1'$( [ -n "${2:-}" ] && echo ", {headers: {Range: '$2'}}" ));
        const b = await r.arrayBuffer();
        return [r.status, r.headers.get('content-type'), b.byteLength, r.headers.get('cache-control')].join(' ')"
}
stored=$(ls "$XDG_DATA_HOME/vexo/Assets/"*"$image"*)
expect_eq "$(scheme_status "vexo://asset/$image")" "200 image/png $(stat -c %s "$stored") no-store" \
  "asset route of an image"
expect_eq "$(page "const r = await fetch('vexo://localhost/asset/$image'); const b = new Uint8Array(await r.arrayBuffer());
                   return Array.from(b.slice(0, 8)).join(',')")" "137,80,78,71,13,10,26,10" "asset bytes are the PNG"
thumb=$(scheme_status "vexo://localhost/thumbnail/$video")
[[ $thumb == "200 image/png "* ]] || fail "thumbnail of the video: $thumb"
expect_eq "$(page "const r = await fetch('vexo://thumbnail/$image'); const b = await createImageBitmap(await r.blob());
                   return b.width + 'x' + b.height")" 640x320 "thumbnail fits 640x640"
expect_eq "$(scheme_status "vexo://media/$video" "bytes=0-99")" "206 video/mp4 100 no-store" "media route range"
expect_eq "$(scheme_status "vexo://media/$video" | cut -d' ' -f1)" 416 "media route without a range"
expect_eq "$(scheme_status "vexo://thumbnail/$video/" | cut -d' ' -f1)" 404 "trailing slash"
expect_eq "$(scheme_status "vexo://capture/frozen/0123456789abcdef0123456789abcdef.png" | cut -d' ' -f1)" 404 \
  "no frozen capture"
grep -q '\[protocol\] frozen capture request rejected' "$log" || fail "capture refusal logged"
# Two requests at once are served side by side.
expect_eq "$(page "const rs = await Promise.all([fetch('vexo://thumbnail/$image'), fetch('vexo://media/$video',
                     {headers: {Range: 'bytes=-10'}})]); return rs.map(r => r.status).join(',')")" 200,206 \
  "parallel scheme requests"

### a real video plays in the web view from the media server (a loaded machine can take long to
### start a media pipeline: the page waits 45 s for the playback to move on)
# play() is called once the whole clip is buffered: the engine's player, asked to play while its
# buffering completes, can stay paused for buffering with every byte loaded (readyState 4, network
# idle, the clock never started). That race is the engine's; the server's part is the bytes.
play() {  # src
  page "const v = document.createElement('video');
        v.muted = true; v.preload = 'auto'; v.src = '$1';
        document.body.appendChild(v);
        const outcome = await new Promise(done => {
          v.addEventListener('error', () => done('error ' + (v.error && v.error.code)));
          v.addEventListener('timeupdate', () => { if (v.currentTime > 0.2) done('playing'); });
          const start = () => v.play().catch(e => done('play refused ' + e.name));
          if (v.readyState >= 4) start(); else v.addEventListener('canplaythrough', start, {once: true});
          setTimeout(() => done('timeout readyState=' + v.readyState + ' networkState=' + v.networkState + ' at ' + v.currentTime), 45000);
        });
        const r = outcome + ' ' + v.videoWidth + 'x' + v.videoHeight + ' ' + Math.round(v.duration);
        v.remove();
        return r"
}
played=$(play "$origin/$video")
[ "$played" = "playing 320x240 2" ] ||
  fail "video from the media server: got [$played]; the server's answers: $(grep -F '[media]' "$log" | tail -n 20)"
# Seeking asks for a later span, answered 206 again.
expect_eq "$(page "const v = document.createElement('video'); v.muted = true; v.src = '$origin/$video';
                   document.body.appendChild(v);
                   await new Promise(r => v.addEventListener('loadedmetadata', r));
                   v.currentTime = 1.5;
                   await new Promise((r, f) => { v.addEventListener('seeked', r); setTimeout(f, 30000); });
                   const t = v.currentTime; v.remove(); return t >= 1.4 ? 'seeked' : 'at ' + t")" seeked "seek"

### exit stops the server; the token and base URL never reach the log
quit_vexo
curl -s -o /dev/null --max-time 2 "$origin/$video" && fail "server still answers after exit"
grep -q "$token" "$log" && fail "the token was logged"

finish "serving black-box checks passed"
