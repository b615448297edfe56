# Shared by the black-box scripts that drive the library window's page through the test entry,
# over ../journey.sh. Every page script is one expression (the test entry's retry of statements
# would raise a page error of its own).
. "$(dirname "${BASH_SOURCE[0]}")/../journey.sh"
page() { "$testctl" eval library "$1"; }
# wait_page SCRIPT DESCRIPTION: repeats a page expression until it answers true.
wait_page() { wait_for "$2" true_in library "$1"; }
