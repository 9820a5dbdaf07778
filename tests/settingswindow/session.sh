#!/bin/bash
# Runs a test command in a session of its own: a private X display (Xvfb picks a free number
# itself, so parallel tests never share one) and the private D-Bus session with an unlocked
# secret store of tests/settings/with-keyring.sh.
#   session.sh [--no-display] COMMAND [ARGS...]
set -u
keyring="$(cd "$(dirname "$0")/../settings" && pwd)/with-keyring.sh"

if [ "${1:-}" = "--no-display" ]; then
    shift
    exec "$keyring" "$@"
fi

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "session.sh: Xvfb is missing" >&2
    exit 77
fi
xvfb_pid=""
fdfile=$(mktemp "${TMPDIR:-/tmp}/tarnwick-display-$$-XXXXXX")
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -f "$fdfile"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
done
if [ ! -s "$fdfile" ]; then
    echo "session.sh: Xvfb did not start" >&2
    exit 1
fi
display=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
# with-keyring.sh leaves no display to what it runs; the test's own display is given back here.
"$keyring" env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$@"
