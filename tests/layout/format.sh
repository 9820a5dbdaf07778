#!/bin/sh
# Every C++ file of the tree is formatted as the committed .clang-format says.
#   format.sh SOURCE_DIR
set -eu
cd "$1"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is missing" >&2
    exit 1
fi
find . \( -path './build*' -o -path './.git' -o -path '*/node_modules' \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort |
    xargs clang-format --dry-run -Werror
echo "every C++ file is formatted"
