#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program, vexo-testctl, screen count.
set -euo pipefail
vexo=$1 testctl=$2 screens=${3:-5}
dir=$VEXO_TEST_SESSION_DIR/bench
mkdir -p "$dir"
call() { "$testctl" invoke library "$@"; }

# Screens of mixed text: a title bar, paragraphs in two sizes, a code block, Chinese lines.
for n in $(seq "$screens"); do
  args=(-size 1920x1080 xc:'#f4f4f4' -fill black -font DejaVu-Sans)
  args+=(-pointsize 30 -annotate +40+60 "Screen $n: Release notes and build report")
  y=130
  for line in $(seq 14); do
    args+=(-pointsize 20 -annotate +40+$y "Line $line of screen $n: the quick brown fox jumps over the lazy dog, 0123456789 $((n * line))")
    y=$((y + 34))
  done
  args+=(-font DejaVu-Sans-Mono -pointsize 18)
  for line in $(seq 8); do
    args+=(-annotate +1000+$((130 + line * 30)) "for (int i = 0; i < $((line * 7)); ++i) total += value[i];")
  done
  args+=(-font Noto-Sans-CJK-SC -pointsize 26 -annotate +40+$((y + 40)) "屏幕文字识别测试第${n}页，本地运行不联网。")
  /usr/bin/convert "${args[@]}" "$dir/screen-$n.png"
done

TMPDIR=$dir VEXO_LOG=warn "$vexo" --autostart >"$dir/vexo.log" 2>&1 &
pid=$!
"$testctl" windows >/dev/null
paths=$(for n in $(seq "$screens"); do printf '"%s",' "$dir/screen-$n.png"; done)
out=$(call import_media "{\"paths\":[${paths%,}]}")
ids=$(grep -oE '[0-9a-f]{8}-[0-9a-f-]{27}' <<<"${out#*\"ids\"}")

now() { date +%s.%N; }
# The system's tesseract with the fallback's own arguments, image on standard input.
tessdata=/usr/share/tesseract-ocr/5/tessdata
langs=$(for l in eng chi_sim jpn; do if [ -f "$tessdata/$l.traineddata" ]; then printf "%s+" "$l"; fi; done)
# Each screen through all in turn, so that a machine whose load changes weighs on each alike. The
# peer runs twice: with its default threads, and with one thread (its own advice on a busy
# machine); the faster of the two is the one compared.
ours=0 theirs=0 single=0 n=0
tess() { tesseract stdin stdout --tessdata-dir "$tessdata" -l "${langs%+}" --psm 11 <"$dir/screen-$n.png" >/dev/null 2>&1; }
for id in $ids; do
  n=$((n + 1))
  start=$(now)
  grep -q "\"saved\":true" <<<"$(call recognize_asset_local "{\"id\":\"$id\"}")" || echo "screen $id: no text" >&2
  ours=$(echo "$ours + $(now) - $start" | bc -l)
  start=$(now)
  tess
  theirs=$(echo "$theirs + $(now) - $start" | bc -l)
  start=$(now)
  OMP_THREAD_LIMIT=1 tess
  single=$(echo "$single + $(now) - $start" | bc -l)
done
ours=$(echo "$ours / $screens" | bc -l)
threaded=$(echo "$theirs / $screens" | bc -l)
single=$(echo "$single / $screens" | bc -l)
theirs=$(echo "if ($single < $threaded) $single else $threaded" | bc -l)

call quit_app >/dev/null || true
wait "$pid" || true
printf 'screens: %d (1920x1080)\nrecognize_asset_local: %.2f s per screen\ntesseract (%s): %.2f s per screen, %.2f s with one thread\nratio (ours / the faster tesseract): %.2f\n' \
  "$screens" "$ours" "${langs%+}" "$threaded" "$single" "$(echo "$ours / $theirs" | bc -l)"
