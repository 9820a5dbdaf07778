#!/usr/bin/env python3
"""Key benchmark: how soon a typed key shows in the code field of tarnwick-vpn, beside a floor
window with one text field of the same kind, drawn the same way.

    python3 bench/startup/keys.py [BUILD_DIR] [--runs N]

Each program starts under its own Xvfb (as bench/startup/run.py starts it), and 1 s after its
first frame bench-sendkey gives its window the focus and presses KEYS through XTEST, one every
300 ms. A key's figure is the time from its press to the next frame on screen (the frame shim's
stamps). The floor (bench-startup-floor field) draws with the renderer the client drew with.
Client and floor alternate, the order reversed every other round; each round pairs the client's
median key with the floor's, and the ratio is the median of those pairs' ratios (target within
1.5x). The first key of each run (its glyphs drawn for the first time) is also shown apart.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

KEYS = "13572468"
INTERVAL_MS = 300
SETTLE_S = 1.0
TARGET_RATIO = 1.5


def type_into(launched, sendkey, display):
    launched.first_frame()
    time.sleep(SETTLE_S)
    out = subprocess.run([sendkey, str(launched.proc.pid), KEYS, str(INTERVAL_MS)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60,
                         env=dict(os.environ, DISPLAY=display))
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip())
    pressed = [int(line.split()[1]) for line in out.stdout.splitlines() if line.startswith("key ")]
    time.sleep(INTERVAL_MS / 1000)
    frames = [ns for ns, _ in launched.frames()]
    latencies = []
    for i, at in enumerate(pressed):
        until = pressed[i + 1] if i + 1 < len(pressed) else float("inf")
        shown = [ns for ns in frames if at < ns < until]
        latencies.append((shown[0] - at) / 1e6 if shown else None)
    return latencies


def main():
    args = benchlib.arguments(__doc__, 7)
    client, floor, shim, sendkey = benchlib.built(
        args, "tarnwick-vpn", "bench/startup/bench-startup-floor",
        "bench/startup/libframestamp.so", "bench/startup/bench-sendkey")

    results = {"tarnwick-vpn": [], "floor": []}
    loads = []
    with benchlib.Desktop() as desktop:
        # Which way the client draws here, and a warm file cache.
        with benchlib.Launched([client], desktop.display, shim) as first:
            _, kind = first.first_frame()
        floor_env = None if kind == "gl" else {"QT_QUICK_BACKEND": "software"}
        programs = {"tarnwick-vpn": ([client], None), "floor": ([floor, "field"], floor_env)}
        for _, name in benchlib.interleaved(args.runs, list(programs)):
            if name == "tarnwick-vpn":
                loads.append(benchlib.load1())
            argv, extra = programs[name]
            with benchlib.Launched(argv, desktop.display, shim, extra) as run:
                try:
                    results[name].append(type_into(run, sendkey, desktop.display))
                except RuntimeError as e:
                    sys.exit(f"{name}: {e}")

    print(f"key benchmark, {args.runs} interleaved rounds of {len(KEYS)} keys each, drawn with "
          f"{'OpenGL' if kind == 'gl' else 'the software renderer'}; {benchlib.load_text(loads)}")
    print(f"{'program':<14}{'key to frame ms (median)':>26}{'first key ms':>14}{'keys unseen':>13}")
    for name, runs in results.items():
        every = [ms for run in runs for ms in run]
        print(f"{name:<14}{benchlib.median(every):>26.1f}"
              f"{benchlib.median(run[0] for run in runs):>14.1f}"
              f"{sum(ms is None for ms in every):>13}")
    pairs = [(benchlib.median(c), benchlib.median(f))
             for c, f in zip(results["tarnwick-vpn"], results["floor"])]
    ratio = benchlib.paired_ratio(pairs)
    first = benchlib.paired_ratio((c[0], f[0]) for c, f in
                                  zip(results["tarnwick-vpn"], results["floor"]))
    print(f"first key: paired ratio {first:.2f}x (for information)")
    print(f"key in field: paired ratio {ratio:.2f}x (target within {TARGET_RATIO}x): "
          f"{benchlib.verdict(ratio, TARGET_RATIO)}")
    return 0


if __name__ == "__main__":
    benchlib.reexec_in_private_network()
    benchlib.reexec_with_session_bus()
    sys.exit(main())
