#!/usr/bin/env bash
# Runs a journey script inside scripts/test-session as an unprivileged user when started as root
# (a Wayland compositor refuses root), and as the caller otherwise.
#
#   unprivileged_journey.sh SOURCE_ROOT SCRIPT PROGRAM...
#
# Under root the user "nobody" may not reach the checkout (a clone inside a 0700 home), so what the
# journey needs is copied into a readable folder of its own: scripts/test-session, the
# journey's folder, journey.sh and the support folder in the source's layout, and each PROGRAM in
# bin/. The journey then runs from there with that folder's tmp/ as TMPDIR, and the folder is
# removed afterwards, whatever the journey leaves in it.
set -euo pipefail
source_root=$(cd "$1" && pwd) script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
if [ "$(id -u)" != 0 ]; then exec "$source_root/scripts/test-session" -- "$script" "$@"; fi

user=nobody
stage=$(mktemp -d /tmp/vexo-journey.XXXXXX)
# Held while the journey runs: scripts/test-session removes a stage no one holds (a journey ended
# outright by its time limit).
exec 9>"$stage/.held.new"
flock 9
mv "$stage/.held.new" "$stage/.held"
child=
cleanup() {
  local status=$?
  set +e
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
  rm -rf "$stage"
  exit $status
}
trap cleanup EXIT
trap 'exit 143' INT TERM

# Copies, not links: making a link readable would change the checkout's own file.
place() { mkdir -p "$(dirname "$2")"; cp --reflink=auto "$1" "$2"; }
place_tree() {  # place_tree FOLDER DEST: every file of the folder
  local file
  while IFS= read -r -d '' file; do place "$file" "$2/${file#"$1"/}"; done < <(find "$1" -type f -print0)
}
case $script in
  "$source_root"/*) relative=${script#"$source_root"/} ;;
  *) echo "unprivileged_journey: $script is not under $source_root" >&2; exit 2 ;;
esac
place "$source_root/scripts/test-session" "$stage/scripts/test-session"
place_tree "$source_root/vexo/tests/support" "$stage/vexo/tests/support"
place "$source_root/vexo/tests/blackbox/journey.sh" "$stage/vexo/tests/blackbox/journey.sh"
place_tree "$(dirname "$script")" "$stage/$(dirname "$relative")"
programs=()
for program in "$@"; do
  place "$program" "$stage/bin/$(basename "$program")"
  programs+=("$stage/bin/$(basename "$program")")
done
mkdir -p "$stage/tmp"
chmod -R a+rX "$stage"
chmod 755 "$stage"
chown "$user" "$stage/tmp"
chmod 700 "$stage/tmp"

cd "$stage"
runuser -u "$user" -- env TMPDIR="$stage/tmp" "$stage/scripts/test-session" -- "$stage/$relative" "${programs[@]}" &
child=$!
status=0
wait "$child" || status=$?
child=
exit $status
