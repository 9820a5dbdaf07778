#!/bin/bash
# Installs the Debian 12 packages that building, running and testing the client need: every
# package of tools/debian-packages.txt, plus Node.js and npm where no npm is on PATH.
# Run as root (sudo tools/install-deps.sh).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root, e.g. sudo $0" >&2
    exit 1
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/debian-packages.txt"

packages=()
while IFS= read -r line; do
    line="${line%%#*}"
    for word in $line; do
        packages+=("$word")
    done
done <"$list"

# A Node.js from another source (for example nodesource) conflicts with Debian's npm package;
# keep the one that is there.
if ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${packages[@]}"
