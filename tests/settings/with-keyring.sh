#!/bin/bash
# Runs COMMAND inside a private D-Bus session that holds an unlocked gnome-keyring secret store;
# the keyring's files live in a temporary home that is removed afterwards, and the daemon is
# stopped by the pid recorded here.
#   with-keyring.sh COMMAND [ARGS...]
set -u

if [ "${1:-}" = "--inner" ]; then
    shift
    keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-keyring-$$-XXXXXX")
    daemon_pid=""
    cleanup() {
        if [ -n "$daemon_pid" ]; then
            kill "$daemon_pid" 2>/dev/null
            wait "$daemon_pid" 2>/dev/null
        fi
        rm -rf "$keyring_home"
    }
    trap cleanup EXIT
    printf 'keyring password of the test' |
        HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/share" \
            XDG_CONFIG_HOME="$keyring_home/config" XDG_RUNTIME_DIR="$keyring_home" \
            gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon_pid=$!
    for _ in $(seq 1 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q 'boolean true'; then
            break
        fi
        sleep 0.1
    done
    "$@"
    exit $?
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-keyring.sh: $tool is missing" >&2
        exit 77
    fi
done
unset DISPLAY
exec dbus-run-session -- "$0" --inner "$@"
