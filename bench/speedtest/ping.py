#!/usr/bin/env python3
"""Ping benchmark: a speed-test ping round over 300 servers in the network-namespace bed, beside
the same ping processes started at once from a small process (the floor).

    sudo python3 bench/speedtest/ping.py [BUILD_DIR] [--runs N]

As root, in the bed (tests/support/netns/bed.py with tests/fixtures/speedtest_hosts.py), as the
bed's test user: N pairs of rounds, the order reversed every other pair. The client's round runs
through the real views, driver and system manager (a ping test stopped after its first round);
the floor's is bench-pingfloor. Of 300 servers 250 answer and 50 never do (ping's 1 s deadline
ends those). Per round: the time from its start to the last report ("round") and to the last
answered report ("answered"), the GUI thread's longest stall (a 5 ms heartbeat timer) and its
processor time per probe (starting it and taking its report; the whole round's, with the views'
drawing, for information). Targets: the round within 1.3x the floor's (median of the pairs'
ratios), the longest stall at most 50 ms at a 1-minute load up to 5, the GUI thread's time per
probe well under 1 ms.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import benchlib  # noqa: E402

SERVERS = 300
ROUND_RATIO = 1.3
STALL_MS = 50
PROBE_CPU_MS = 1.0

NUMBER = r"(-?[\d.]+)"


def main():
    args = benchlib.arguments(__doc__, 7)
    driver, floor = benchlib.built(args, "bench/speedtest/bench-speedtest",
                                   "bench/speedtest/bench-pingfloor")
    if os.geteuid() != 0:
        print("ping: needs root for the network-namespace bed; skipped")
        return 0
    cmd = [sys.executable, os.path.join(SOURCE, "tests/support/netns/bed.py"), "run",
           "--tag", "spdbench", "--timeout", str(120 + args.runs * 20),
           "--fixture", os.path.join(SOURCE, "tests/fixtures/speedtest_hosts.py"),
           "--copy", floor, "--", driver, "ping", str(SERVERS), str(args.runs)]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    loads, clients, floors = [], [], []
    for line in out.stdout.splitlines():
        if line.startswith("load "):
            loads.append(float(line.split()[1]))
        m = re.match(rf"client round-ms {NUMBER} answered-ms {NUMBER} answered (\d+) reports "
                     rf"(\d+) of (\d+) counted-ms {NUMBER} stall-ms (\d+) stalls-over-50ms (\d+) "
                     rf"gui-cpu-us-per-probe {NUMBER} gui-cpu-round-ms {NUMBER}", line)
        if m:
            clients.append([float(x) for x in m.groups()])
        m = re.match(rf"floor round-ms {NUMBER} answered-ms {NUMBER} answered (\d+) of (\d+)",
                     line)
        if m:
            floors.append([float(x) for x in m.groups()])
    if not clients or len(clients) != len(floors):
        print(out.stdout + out.stderr)
        print("ping: the rounds did not complete")
        return 1

    print(f"ping rounds over {SERVERS} servers (250 answering, 50 silent), {len(clients)} pairs; "
          f"{benchlib.load_text(loads)}")
    print(f"{'pair':>4}{'load':>6}{'client ms':>11}{'floor ms':>10}{'ratio':>7}"
          f"{'answered in, client / floor ms':>32}{'reports':>9}{'stall ms':>10}"
          f"{'GUI us/probe':>14}")
    for i, (c, f) in enumerate(zip(clients, floors)):
        print(f"{i + 1:>4}{loads[i] if i < len(loads) else 0:>6.1f}{c[0]:>11.0f}{f[0]:>10.0f}"
              f"{c[0] / f[0]:>7.2f}{f'{c[1]:.0f} / {f[1]:.0f}':>32}"
              f"{f'{int(c[3])}/{int(c[4])}':>9}{int(c[6]):>10}{c[8]:>14.1f}")
    round_ratio = benchlib.paired_ratio((c[0], f[0]) for c, f in zip(clients, floors))
    answered_ratio = benchlib.paired_ratio((c[1], f[1]) for c, f in zip(clients, floors))
    stall = max(c[6] for c in clients)
    cpu = benchlib.median(c[8] for c in clients) / 1000
    print(f"every probe reported: {'yes' if all(c[3] == c[4] for c in clients) else 'NO'}")
    print(f"answered probes in: paired ratio {answered_ratio:.2f}x (for information)")
    print(f"ping round: paired ratio {round_ratio:.2f}x (target at most {ROUND_RATIO}x): "
          f"{benchlib.verdict(round_ratio, ROUND_RATIO)}")
    print(f"longest GUI-thread stall: worst {stall:.0f} ms (target at most {STALL_MS} ms at a "
          f"1-minute load up to 5; load here up to {max(loads):.1f}): "
          f"{benchlib.verdict(stall, STALL_MS)}")
    print(f"GUI-thread processor time in a round: median "
          f"{benchlib.median(c[9] for c in clients):.0f} ms (for information)")
    print(f"GUI-thread processor time per probe: median {cpu:.3f} ms (target well under "
          f"{PROBE_CPU_MS:.0f} ms): {benchlib.verdict(cpu, PROBE_CPU_MS)}")
    return 0 if all(c[3] == c[4] for c in clients) else 1


if __name__ == "__main__":
    sys.exit(main())
