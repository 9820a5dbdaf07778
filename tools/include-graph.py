#!/usr/bin/python3
"""The include graph of the C++ folders.

    include-graph.py [--root DIR]                 prints the folder graph
    include-graph.py [--root DIR] --check LAYERS  also checks it against the layers

The folder graph has a line per pair of folders, "from -> to (count)", for every
`#include "to/..."` in a file of `from`. LAYERS is the file the build writes
(build/layers.txt): one line per folder, "folder:lower,folders", the folders it may include
besides its own. With --check the script fails on an include of a higher or a sibling folder
(or of a folder that is not a layer) and on a cycle among the files' includes.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_ENDINGS = (".cpp", ".h")
NOT_LAYERS = {"tests", "bench", "tools", "cmake"}


def product_folders(root):
    folders = []
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if name.startswith((".", "build")) or name in NOT_LAYERS or not os.path.isdir(path):
            continue
        if any(f.endswith(SOURCE_ENDINGS) for f in os.listdir(path)):
            folders.append(name)
    return folders


def includes(root, folders):
    """{file: [included file, ...]} for every source of the folders, paths from the root."""
    graph = {}
    for folder in folders:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            rel = folder + "/" + name
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                graph[rel] = INCLUDE.findall(f.read())
    return graph


def folder_of(path):
    return path.split("/", 1)[0] if "/" in path else ""


def cycles(graph):
    """The include cycles among the files, each as a list of files."""
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if nxt not in graph:
                continue
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--check", metavar="LAYERS")
    args = ap.parse_args()
    root = os.path.abspath(args.root)

    layers = None
    if args.check:
        layers = {}
        with open(args.check) as f:
            for line in f:
                line = line.strip()
                if line:
                    folder, _, below = line.partition(":")
                    layers[folder] = set(filter(None, below.split(",")))
    folders = sorted(layers) if layers is not None else product_folders(root)
    graph = includes(root, folders)

    edges = {}
    for src, targets in graph.items():
        for inc in targets:
            to = folder_of(inc)
            if to and to != folder_of(src):
                edges[(folder_of(src), to)] = edges.get((folder_of(src), to), 0) + 1
    for (a, b), n in sorted(edges.items()):
        print("%s -> %s (%d)" % (a, b, n))
    if layers is None:
        return 0

    problems = []
    for src, targets in sorted(graph.items()):
        here = folder_of(src)
        for inc in targets:
            to = folder_of(inc)
            if not to or to == here or to in layers[here]:
                continue
            why = "not a layer" if to not in layers else "a layer above or beside " + here
            problems.append('%s includes "%s": %s' % (src, inc, why))
    for cycle in cycles(graph):
        problems.append("include cycle: " + " -> ".join(cycle))
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("every include points to the own folder or one below; no cycles")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
