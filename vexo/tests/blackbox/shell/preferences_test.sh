#!/usr/bin/env bash
# Runs inside scripts/test-session --wm. Arguments: the vexo program and vexo-testctl.
# Preference files as setup reads them, as the commands write them (byte for byte, also when the
# write fails), the interface language and the system locale.
set -uo pipefail
vexo=$1 testctl=$2
. "$(dirname "$0")/common.sh"

appearance_defaults='{"colorPreset":"cherry","textBackgroundStyle":"transparent","labelDirection":"left","mosaicIntensity":"standard","mosaicStyle":"pixel","mosaicShape":"brush","penWidth":3,"shapeWidth":3,"textFontSize":18,"mosaicBrushDiameter":20,"calloutSize":36,"calloutStyle":"filled","watermarkColor":"black","watermarkFontSize":28,"watermarkOpacity":20,"watermarkRotation":-30,"watermarkMode":"tiled","watermarkSpacing":80}'
options_defaults='{"outputFormat":"mp4","usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":true,"highlightsClicks":false}'
appearance_with() { sed "$1" <<<"$appearance_defaults"; }

### files read at setup: one start per row, the three files seeded first
# appearance file | expected appearance | recording-options file | expected options | dock file | dock visible
cases=(
  "-" "$appearance_defaults" "-" "$options_defaults" "-" true
  "{}" "$appearance_defaults"
    '{"usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":true,"microphoneDeviceId":"","showsCursor":false,"highlightsClicks":true,"outputFormat":"gif"}'
    '{"outputFormat":"gif","usesCountdown":true,"capturesSystemAudio":true,"capturesMicrophone":true,"microphoneDeviceId":null,"showsCursor":false,"highlightsClicks":false}'
    '{"visible":false,"other":1}' false
  '{"penWidth":0,"shapeWidth":40,"watermarkRotation":-500,"watermarkSpacing":5}'
    "$(appearance_with 's/"penWidth":3/"penWidth":1/; s/"shapeWidth":3/"shapeWidth":16/; s/-30/-180/; s/"watermarkSpacing":80/"watermarkSpacing":16/')"
    '{"usesCountdown":true,"capturesSystemAudio":true,"showsCursor":false,"highlightsClicks":true}' "$options_defaults"
    '{"visible":"no"}' true
  '{"penWidth":5,"colorPreset":"mint","extra":1}' "$appearance_defaults"
    '{"usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":true,"microphoneDeviceId":"mic-1","showsCursor":true,"highlightsClicks":true,"unknown":[1]}'
    '{"outputFormat":"mp4","usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":true,"microphoneDeviceId":"mic-1","showsCursor":true,"highlightsClicks":true}'
    DIR true
  '{"penWidth":-1}' "$appearance_defaults" '{"usesCountdown":true} x' "$options_defaults" '{"visible":false} x' true
  '{"colorPreset":"mint","textFontSize":500,"watermarkOpacity":101}'
    "$(appearance_with 's/"cherry"/"mint"/; s/"textFontSize":18/"textFontSize":64/; s/"watermarkOpacity":20/"watermarkOpacity":100/')"
    '{"usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":false,"showsCursor":true,"highlightsClicks":false,"outputFormat":"webm"}'
    "$options_defaults" '{"visible":false}' false
)
start_vexo; stop_vexo  # the first start creates the configuration folder and the library
for ((i = 0; i < ${#cases[@]}; i += 6)); do
  seed annotation-appearance.json "${cases[i]}"
  seed recording-options.json "${cases[i + 2]}"
  if [ "${cases[i + 4]}" = DIR ]; then rm -rf "$cfg/dock-visibility.json"; mkdir "$cfg/dock-visibility.json"
  else seed dock-visibility.json "${cases[i + 4]}"; fi
  start_vexo
  expect_eq "$(invoke library get_annotation_appearance)" "${cases[i + 1]}" "appearance read from ${cases[i]}"
  expect_eq "$(invoke library get_recording_options)" "${cases[i + 3]}" "options read from ${cases[i + 2]}"
  expect_eq "$(invoke library get_dock_visibility)" "{\"supported\":false,\"visible\":${cases[i + 5]}}" \
    "dock read from ${cases[i + 4]}"
  stop_vexo
  # A file that does not read stays as it was.
  [ "${cases[i]}" = - ] || expect_eq "$(cat "$cfg/annotation-appearance.json")" "${cases[i]}" "appearance file kept"
done
rm -rf "$cfg/dock-visibility.json"

### the commands write the files whole, 0600, and announce the change
rm -f "$cfg"/annotation-appearance.json "$cfg"/recording-options.json "$cfg"/language.json
start_vexo
expect_eq "$(invoke library set_annotation_appearance '{"appearance":{"penWidth":300,"colorPreset":"mint","watermarkRotation":-200}}')" \
  "$(appearance_with 's/"cherry"/"mint"/; s/"penWidth":3/"penWidth":24/; s/-30/-180/')" "set_annotation_appearance answer"
expected_file=$(appearance_with 's/"cherry"/"mint"/; s/"penWidth":3/"penWidth":24/; s/-30/-180/' |
  sed 's/^{/{\n  /; s/,"/,\n  "/g; s/":/": /g; s/}$/\n}/')
printf '%s' "$expected_file" >"$VEXO_TEST_SESSION_DIR/appearance.expected"
cmp -s "$cfg/annotation-appearance.json" "$VEXO_TEST_SESSION_DIR/appearance.expected" || fail "appearance file bytes: $(cat "$cfg/annotation-appearance.json")"
expect_eq "$(stat -c %a "$cfg/annotation-appearance.json")" 600 "appearance file mode"
"$testctl" events | has '"event":"annotation-appearance-changed","target":null,"payload":{"colorPreset":"mint"' ||
  fail "annotation-appearance-changed event"
for patch in '{"penWidth":2.5}' '{"penWidth":-1}' '{"penWidth":70000}' '{"watermarkRotation":40000}' '{"colorPreset":"red"}' \
             '{"PenWidth":3}' 'null'; do
  out=$(invoke library set_annotation_appearance "{\"appearance\":$patch}")
  [[ $out == "invalid args \`appearance\` for command \`set_annotation_appearance\`: "* ]] || fail "patch $patch refused: $out"
done
cmp -s "$cfg/annotation-appearance.json" "$VEXO_TEST_SESSION_DIR/appearance.expected" || fail "refused patches leave the file"

expect_eq "$(invoke library set_recording_options '{"options":{"usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":false,"microphoneDeviceId":"","showsCursor":false,"highlightsClicks":true,"extra":1}}')" \
  null "set_recording_options"
printf '{\n  "outputFormat": "mp4",\n  "usesCountdown": true,\n  "capturesSystemAudio": true,\n  "capturesMicrophone": false,\n  "microphoneDeviceId": null,\n  "showsCursor": false,\n  "highlightsClicks": false\n}' \
  >"$VEXO_TEST_SESSION_DIR/options.expected"
cmp -s "$cfg/recording-options.json" "$VEXO_TEST_SESSION_DIR/options.expected" || fail "options file bytes: $(cat "$cfg/recording-options.json")"
out=$(invoke library set_recording_options '{"options":{"capturesSystemAudio":true,"capturesMicrophone":false,"showsCursor":false,"highlightsClicks":true}}')
[[ $out == *"missing field \`usesCountdown\`"* ]] || fail "missing usesCountdown refused: $out"

for code in EN zh-hans pt ""; do
  expect_eq "$(invoke library set_language "{\"language\":\"$code\"}")" "Invalid language." "set_language $code"
done
[ -e "$cfg/language.json" ] && fail "refused languages write nothing"
expect_eq "$(invoke overlay set_language '{"language":"zh-Hant"}')" null "set_language from any window"
expect_eq "$(od -An -c "$cfg/language.json" | tr -s ' ')" ' " z h - H a n t "' "language.json bytes"
expect_eq "$(stat -c %a "$cfg/language.json")" 600 "language file mode"
expect_eq "$(invoke library get_language)" '"zh-Hant"' "get_language after set"
"$testctl" events | has -x '{"event":"language-changed","target":null,"payload":"zh-Hant"}' || fail "language-changed event"
ls -A "$cfg" | has '\.tmp$' && fail "temporary files left: $(ls -A "$cfg")"
stop_vexo

### failed writes: the old file stays, no temporary file, the command's sentence
printf '"de"' >"$cfg/language.json"
cp "$cfg/language.json" "$VEXO_TEST_SESSION_DIR/language.before"
cp "$cfg/recording-options.json" "$VEXO_TEST_SESSION_DIR/options.before"
check_failed_writes() {  # $1: what fails
  expect_eq "$(invoke library set_language '{"language":"fr"}')" "Could not save the language preference." "$1: set_language"
  expect_eq "$(invoke library set_annotation_appearance '{"appearance":{"penWidth":7}}')" \
    "The annotation preferences could not be saved." "$1: set_annotation_appearance"
  expect_eq "$(invoke library set_recording_options "{\"options\":$options_defaults}")" \
    "The recording preferences could not be saved." "$1: set_recording_options"
  cmp -s "$cfg/language.json" "$VEXO_TEST_SESSION_DIR/language.before" || fail "$1: language.json changed"
  cmp -s "$cfg/annotation-appearance.json" "$VEXO_TEST_SESSION_DIR/appearance.expected" || fail "$1: appearance changed"
  cmp -s "$cfg/recording-options.json" "$VEXO_TEST_SESSION_DIR/options.before" || fail "$1: options changed"
  ls -A "$cfg" | has '\.tmp$' && fail "$1: temporary files left: $(ls -A "$cfg")"
  expect_eq "$(invoke library get_annotation_appearance)" "$(appearance_with 's/"cherry"/"mint"/; s/"penWidth":3/"penWidth":24/; s/-30/-180/')" \
    "$1: held appearance unchanged"
  expect_eq "$(invoke library get_recording_options | grep -c '"capturesSystemAudio":true')" 1 "$1: held options unchanged"
  "$testctl" events | has 'language-changed\|annotation-appearance-changed' && fail "$1: no event after a failed write"
}
# Commands run on the main thread, which strace follows without -f. A start on an existing library
# syncs nothing there and renames one file (the tray icon, put in place at setup), so every later
# rename or sync of that thread is a command's.
for fault in "rename,renameat,renameat2:error=EIO:when=2+" "fsync,fdatasync:error=EIO"; do
  VEXO_LOG=debug strace -qq -o /dev/null -e trace=${fault%%:*} -e inject="$fault" "$vexo" --autostart >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null || fail "vexo under strace did not come up"
  check_failed_writes "${fault%%:*} EIO"
  stop_vexo
done
start_vexo
if [ "$(id -u)" = 0 ]; then chattr +i "$cfg"; else chmod a-w "$cfg"; fi
check_failed_writes "read-only folder"
if [ "$(id -u)" = 0 ]; then chattr -i "$cfg"; else chmod u+w "$cfg"; fi
stop_vexo

### the stored language and the system locale, one start per environment
# environment | language.json content | get_locale | get_language
locales=(
  "LANG=zh_TW.UTF-8" '"de"
' '"zh-Hant"' '"de"'
  "LANG=zh_CN.UTF-8" 'de' '"zh-Hans"' '""'
  "LANG=zh" '"de" x' '"zh-Hans"' '""'
  "LANG=zh_Hant_SG" '"pt"' '"zh-Hant"' '""'
  "LANGUAGE=de:fr LANG=en_US.UTF-8" '{"language":"de"}' '"de"' '""'
  "LANG=pt_BR.UTF-8" '"ru"' '"en"' '"ru"'
  "LANG=C" - '"en"' '""'
  "" - '"en"' '""'
  "LANGUAGE=:fr:de" - '"fr"' '""'
  "LANGUAGE=ko_KR.UTF-8@euro:ja LANG=de_DE" - '"ko"' '""'
  "LANGUAGE=sr@latin" - '"en"' '""'
  "LC_ALL=ja_JP.UTF-8 LC_MESSAGES=fr_FR LANG=de_DE" - '"ja"' '""'
)
for ((i = 0; i < ${#locales[@]}; i += 4)); do
  seed language.json "${locales[i + 1]}"
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG ${locales[i]} VEXO_LOG=debug "$vexo" --autostart >"$log" 2>&1 &
  pid=$!
  "$testctl" windows >/dev/null || fail "vexo with ${locales[i]} did not come up"
  expect_eq "$(invoke library get_locale)" "${locales[i + 2]}" "get_locale with [${locales[i]}]"
  expect_eq "$(invoke library get_language)" "${locales[i + 3]}" "get_language of [${locales[i + 1]}]"
  stop_vexo
done

finish "shell preference checks passed"
