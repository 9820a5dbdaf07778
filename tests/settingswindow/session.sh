#!/bin/bash
# Runs a test command in a session of its own: a private X display (Xvfb picks a free number
# itself, so parallel tests never share one) and, inside a private D-Bus session, an unlocked
# gnome-keyring secret store whose files live in a temporary home removed afterwards.
#   session.sh [--no-display] COMMAND [ARGS...]
set -u

if [ "${1:-}" = "--inner" ]; then
    shift
    keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-keyring-$$-XXXXXX")
    # The daemon prints its environment; the secret service is reached over the session bus.
    printf 'tarnwick-test' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
        gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    "$@"
    rc=$?
    rm -rf "$keyring_home"
    exit $rc
fi

with_display=1
if [ "${1:-}" = "--no-display" ]; then
    with_display=0
    shift
fi

for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "session.sh: $tool is missing" >&2
        exit 77
    fi
done

xvfb_pid=""
fdfile=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    [ -n "$fdfile" ] && rm -f "$fdfile"
}
trap cleanup EXIT

if [ "$with_display" = 1 ]; then
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "session.sh: Xvfb is missing" >&2
        exit 77
    fi
    fdfile=$(mktemp "${TMPDIR:-/tmp}/tarnwick-display-$$-XXXXXX")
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
    export DISPLAY=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
    export QT_QPA_PLATFORM=xcb
fi

dbus-run-session -- "$0" --inner "$@"
