#!/bin/bash
# Sets a Debian 12 machine up for the client:
#   tools/install-deps.sh          what building and running need (tools/debian-packages.txt),
#                                  and the pinned flag icons the build renders, fetched into
#                                  tools/flags/node_modules, so that the build needs no network
#   tools/install-deps.sh --test   also what the tests need (tools/debian-packages-test.txt)
# Run as root (sudo tools/install-deps.sh). The services of the test packages it installs are
# neither started by their installation nor left enabled: the tests start their own instances,
# on ports of their own. This works with and without systemd running (a container, a chroot).
set -euo pipefail

usage() {
    echo "usage: sudo $0 [--test]" >&2
    exit 2
}
with_tests=0
case $# in
0) ;;
1) [ "$1" = --test ] || usage; with_tests=1 ;;
*) usage ;;
esac
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root, e.g. sudo $0 $*" >&2
    exit 1
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work=$(mktemp -d)
policy=/usr/sbin/policy-rc.d
made_policy=0
cleanup() {
    [ "$made_policy" = 0 ] || rm -f "$policy"
    rm -rf "$work"
}
trap cleanup EXIT

# The packages of a list file: its words, without comments.
packages_of() {
    local line word
    while IFS= read -r line; do
        line="${line%%#*}"
        for word in $line; do
            printf '%s\n' "$word"
        done
    done <"$1"
}

export DEBIAN_FRONTEND=noninteractive
install_packages() {
    apt-get install -y --no-install-recommends "$@"
}

mapfile -t packages < <(packages_of "$here/debian-packages.txt")
# A Node.js from another source (for example nodesource) conflicts with Debian's npm package;
# keep the one that is there.
if ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi
apt-get update
install_packages "${packages[@]}"

# The flag icons: the package and version that tools/flags/package-lock.json pins, its
# integrity checked by npm against the lock, no install scripts run. Kept across runs while the
# version is the pinned one; the files belong to the owner of the source tree.
flags="$here/flags"
pinned_version() {
    FILE="$1" node -p 'require(process.env.FILE).packages["node_modules/flag-icons"].version'
}
fetched_version() {
    FILE="$1" node -p 'try { require(process.env.FILE).version } catch (e) { "" }'
}
if [ "$(fetched_version "$flags/node_modules/flag-icons/package.json")" != \
    "$(pinned_version "$flags/package-lock.json")" ]; then
    (cd "$flags" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
        --cache "$work/npm-cache")
    chown -R --reference="$flags" "$flags/node_modules"
fi

[ "$with_tests" = 1 ] || exit 0

mapfile -t test_packages < <(packages_of "$here/debian-packages-test.txt")
installed() {
    [ "$(dpkg-query -W -f '${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}
new_packages=()
for package in "${test_packages[@]}"; do
    installed "$package" || new_packages+=("$package")
done
# Nothing these packages install is started while they are installed: invoke-rc.d and
# deb-systemd-invoke ask policy-rc.d first. A policy-rc.d that is there already decides alone.
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# tools/install-deps.sh: no service starts while it installs\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    made_policy=1
fi
install_packages "${test_packages[@]}"
if [ "$made_policy" = 1 ]; then
    rm -f "$policy"
    made_policy=0
fi

# The services of the packages installed now are disabled, and stopped should one run. Those of
# packages that were there before stay as the machine's administrator left them.
services_of() {
    dpkg-query -L "$1" 2>/dev/null |
        grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer)$|^/etc/init\.d/[^/]+$' || true
}
systemd_runs=0
[ -d /run/systemd/system ] && systemd_runs=1
for package in "${test_packages[@]}"; do
    mapfile -t services < <(services_of "$package")
    [ "${#services[@]}" -gt 0 ] || continue
    names=()
    for path in "${services[@]}"; do
        names+=("${path##*/}")
    done
    case " ${new_packages[*]} " in
    *" $package "*) ;;
    *)
        echo "install-deps.sh: $package was installed before; its services (${names[*]}) stay" \
             "as they are, though the tests need them neither enabled nor running"
        continue
        ;;
    esac
    for path in "${services[@]}"; do
        name=${path##*/}
        case $path in
        /etc/init.d/*)
            update-rc.d "$name" disable >/dev/null 2>&1 || true
            if [ "$systemd_runs" = 0 ] && "$path" status >/dev/null 2>&1; then
                "$path" stop >/dev/null
            fi
            ;;
        *)
            if [ "$systemd_runs" = 1 ]; then
                systemctl disable --now --quiet "$name"
            elif command -v systemctl >/dev/null 2>&1; then
                systemctl disable --quiet "$name"
            fi
            ;;
        esac
    done
    echo "install-deps.sh: ${names[*]} ($package) disabled; the tests start their own instances"
done
