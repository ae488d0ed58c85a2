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
lumeport_pid=$!
pids="$lumeport_pid"
# The applications connect to the server by themselves and retry until it is up.
"$BIN/notepad" &
notepad_pid=$!
pids="$pids $notepad_pid"
"$BIN/strandview" &
strandview_pid=$!
pids="$pids $strandview_pid"
"$BIN/paging" &
paging_pid=$!
pids="$pids $paging_pid"

# A program that cannot start (a damaged database, a port in use) ends at
# once: only those still there a second later are running. The shell has
# taken the status of those that ended while it waited for the sleep.
sleep 1
running=""
# report NAME PID WHAT: says whether NAME still runs, WHAT naming its settings.
report() {
    if kill -0 "$2" 2>/dev/null; then
        running="$running $2"
        echo "$1 is running ($3); log: $BIN/$1.log"
    else
        status=0
        wait "$2" || status=$?
        echo "$1 has ended with exit status $status; see its log: $BIN/$1.log" >&2
    fi
}
report lumeport "$lumeport_pid" "phones port and applications port as in $BIN/lumeport.xml"
report notepad "$notepad_pid" "server address in $BIN/notepad.xml"
report strandview "$strandview_pid" "server address and proxy in $BIN/strandview.xml"
report paging "$paging_pid" "server address in $BIN/paging.xml"
# Stopping leaves alone the numbers of those that ended: another process may
# have them by now.
pids=$running

if [ -z "$pids" ]; then
    echo "Nothing is running." >&2
    exit 1
fi
echo "Press Ctrl+C to stop."
wait
