# Shared by the shell's, shortcuts' and remote OCR's black-box scripts, over ../journey.sh: each
# start runs the program with --autostart unless told otherwise, at the debug level.
. "$(dirname "${BASH_SOURCE[0]}")/../journey.sh"
default_start=(--autostart)
default_log=debug
# seed FILE CONTENT: writes a file of the configuration folder, or removes it for the content "-".
seed() { rm -rf "${cfg:?}/$1"; [ "$2" = - ] || printf '%s' "$2" >"$cfg/$1"; }
