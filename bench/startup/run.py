#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the first frame of the main window, and resident
memory once it is shown, for tarnwick-vpn beside a minimal QML window program (the floor)
drawn the same way.

    python3 bench/startup/run.py [BUILD_DIR] [--runs N]

Runs everything under its own Xvfb, in a private network namespace when one can be made, with a
fresh TMPDIR/HOME/XDG_CONFIG_HOME/XDG_RUNTIME_DIR per run, and like a desktop session with a
session bus and a running secret service (the client looks up kept credentials at start). The
first frame is the program's first glXSwapBuffers (OpenGL) or QBackingStore::flush (Qt Quick's
software renderer), stamped by a preloaded shim (libframestamp.so), which also tells which of
the two drew it. Resident memory is read 1 s after the first frame.

Four programs run in each round, in an order that reverses every other round: the client as it
starts, the client made to draw through OpenGL (QT_QUICK_BACKEND=none), the floor with Qt
Quick's software renderer and the floor through OpenGL. Each client run is paired with the
floor run of the same round that drew the same way; the ratios are the medians of the pairs'
ratios. The target (within 1.5x, time and memory) holds for the client as it starts, against
the floor drawn as the client drew; the other pair is printed for information.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

SETTLE_S = 1.0
TARGET_RATIO = 1.5


def main():
    args = benchlib.arguments(__doc__, 9)
    client, floor, shim = benchlib.built(args, "tarnwick-vpn", "bench/startup/bench-startup-floor",
                                         "bench/startup/libframestamp.so")
    programs = {"tarnwick-vpn": ([client], None),
                "tarnwick-vpn/gl": ([client], {"QT_QUICK_BACKEND": "none"}),
                "floor/software": ([floor], {"QT_QUICK_BACKEND": "software"}),
                "floor/gl": ([floor], None)}

    results = {name: [] for name in programs}  # per round: (ms, kind, KiB)
    loads = []
    with benchlib.Desktop() as desktop:
        with benchlib.Launched([floor], desktop.display, shim) as warm:  # the file cache
            warm.first_frame()
        for round_no, name in benchlib.interleaved(args.runs, list(programs)):
            if name == "tarnwick-vpn":
                loads.append(benchlib.load1())
            argv, extra = programs[name]
            with benchlib.Launched(argv, desktop.display, shim, extra) as run:
                try:
                    ms, kind = run.first_frame()
                except RuntimeError as e:
                    sys.exit(f"{name}: {e}")
                time.sleep(SETTLE_S)
                results[name].append((ms, kind, run.rss_kib()))

    kinds = {name: sorted({r[1] for r in runs}) for name, runs in results.items()}
    print(f"start-up benchmark, {args.runs} interleaved rounds (first frame after exec; RSS "
          f"{SETTLE_S:.0f} s after it); {benchlib.load_text(loads)}")
    print(f"{'program':<17}{'drawn with':>12}{'first frame ms':>16}{'RSS MiB':>10}")
    for name, runs in results.items():
        print(f"{name:<17}{'/'.join(kinds[name]):>12}"
              f"{benchlib.median(r[0] for r in runs):>16.1f}"
              f"{benchlib.median(r[2] for r in runs) / 1024:>10.1f}")

    def pair(client_name, round_no):
        c = results[client_name][round_no]
        f = results["floor/" + ("gl" if c[1] == "gl" else "software")][round_no]
        return c, f

    lines = {}
    for name in ("tarnwick-vpn", "tarnwick-vpn/gl"):
        pairs = [pair(name, i) for i in range(args.runs)]
        floors = sorted({f"floor/{'gl' if c[1] == 'gl' else 'software'}" for c, _ in pairs})
        t = benchlib.paired_ratio((c[0], f[0]) for c, f in pairs)
        m = benchlib.paired_ratio((c[2], f[2]) for c, f in pairs)
        lines[name] = (t, m, "/".join(floors))
    t, m, against = lines["tarnwick-vpn/gl"]
    print(f"tarnwick-vpn/gl against {against}: paired ratio time {t:.2f}x, memory {m:.2f}x "
          f"(for information)")
    t, m, against = lines["tarnwick-vpn"]
    ok = max(t, m) <= TARGET_RATIO
    print(f"tarnwick-vpn against {against}: paired ratio time {t:.2f}x, memory {m:.2f}x "
          f"(target within {TARGET_RATIO}x each): {'met' if ok else 'NOT met'}")
    return 0


if __name__ == "__main__":
    benchlib.reexec_in_private_network()
    benchlib.reexec_with_session_bus()
    sys.exit(main())
