#!/bin/sh
# Installs what is missing, builds, creates the databases and starts the suite.
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
export BUILD_DIR
"$ROOT/scripts/setup.sh"

BIN="$BUILD_DIR/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi

# Phones must log in: generate their user name and password once (kept as a
# salted hash in the settings; the clear pair is written to a file only the
# user can read).
"$BIN/lumeport" --init-phone-credentials "$BIN/phone-credentials.txt"

pids=""
stop() {
    [ -n "$pids" ] && kill $pids 2>/dev/null || true
    wait 2>/dev/null || true
}
trap 'stop; exit 0' INT TERM

"$BIN/lumeport" "$@" &
pids="$!"
# The applications connect to the server by themselves and retry until it is up.
"$BIN/notepad" &
pids="$pids $!"
"$BIN/strandview" &
pids="$pids $!"
echo "strandview is running (server address and proxy in $BIN/strandview.xml); log: $BIN/strandview.log"
echo "notepad is running (server address in $BIN/notepad.xml); log: $BIN/notepad.log"
"$BIN/paging" &
pids="$pids $!"
echo "paging is running (server address in $BIN/paging.xml); log: $BIN/paging.log"
echo "lumeport is running (phones port and applications port as in $BIN/lumeport.xml); log: $BIN/lumeport.log"
echo "Press Ctrl+C to stop."
wait
