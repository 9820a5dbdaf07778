#!/usr/bin/env python3
"""Speed-test benchmark: a ping round over 300 servers in the network-namespace bed, and the
throughput the client shows for a 64 MiB file from a loopback HTTP server beside curl's.

    python3 bench/speedtest/run.py [BUILD_DIR] [--runs N] [--rounds R] [--only ping|throughput]

Ping (root; tests/support/netns/bed.py with tests/fixtures/speedtest_hosts.py): a ping test over 300
servers (250 answering in the services namespace, 50 that never answer) through the real views,
driver and system manager, R rounds. Per round: how many of the round's probes reported before
the round was counted (target: all), and the GUI thread's longest stall, measured by a 5 ms
heartbeat timer (target: at most 100 ms).

Throughput (in a private network namespace, loopback only): tests/fixtures/speedtest_server.py
serves 64 MiB on 127.0.0.1:80; each run downloads it once with curl and once with the client
(the speed-test tab's Test, through the real views, driver and request manager), alternately.
The client's figure is the last speed text the table shows; curl's is its average download
speed. The client's resident memory is sampled every 5 ms during its download (target: at most
8 MiB growth); the ratio target is at least 0.8x curl. Each client run is a fresh process whose
network stack has already carried one request, as in the client, where the web API's requests
come first: the first download of a process is reported apart ("cold").

Prints the figures, their medians and the ratios. Timings are noisy on a busy machine.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SIZE = 64 * 1024 * 1024
SERVERS = 300
UNITS = {"bytes/sec": 1.0, "kB/s": 1024.0, "MB/s": 1048576.0}


def mib_s(bytes_per_second):
    return bytes_per_second / 1048576.0


def bench_ping(build, rounds):
    if os.geteuid() != 0:
        print("ping: needs root for the network-namespace bed; skipped")
        return True
    driver = os.path.join(build, "bench/speedtest/bench-speedtest")
    cmd = [sys.executable, os.path.join(SOURCE, "tests/support/netns/bed.py"), "run", "--tag", "spdbench",
           "--timeout", str(120 + rounds * 40),
           "--fixture", os.path.join(SOURCE, "tests/fixtures/speedtest_hosts.py"),
           "--", driver, "ping", str(SERVERS), str(rounds)]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rows = []
    for line in out.stdout.splitlines():
        m = re.match(r"round (\d+) ms (\d+) reports-within (\d+) of (\d+) answered (\d+) "
                     r"stall-ms (\d+) stalls-over-100ms (\d+)", line)
        if m:
            rows.append([int(x) for x in m.groups()])
    total = re.search(r"reports-total (\d+) of (\d+)", out.stdout)
    if not rows:
        print(out.stdout + out.stderr)
        print("ping: no rounds")
        return False
    print(f"ping round over {SERVERS} servers (250 answering, 50 silent), {len(rows)} rounds")
    print(f"{'round':>5}{'length ms':>11}{'reported in round':>19}{'answered':>10}"
          f"{'longest stall ms':>18}{'stalls >100 ms':>16}")
    for r in rows:
        print(f"{r[0]:>5}{r[1]:>11}{f'{r[2]}/{r[3]}':>19}{r[4]:>10}{r[5]:>18}{r[6]:>16}")
    all_in = all(r[2] == r[3] for r in rows)
    stall_median = statistics.median(r[5] for r in rows)
    stall_max = max(r[5] for r in rows)
    print(f"every probe reported within its round: {'yes' if all_in else 'NO'}"
          + (f" ({total.group(1)}/{total.group(2)} reports in all)" if total else ""))
    print(f"longest GUI-thread stall: median {stall_median:.0f} ms, worst {stall_max} ms "
          f"(target at most 100 ms): {'met' if stall_max <= 100 else 'NOT met'}")
    print(f"round length: median {statistics.median(r[1] for r in rows):.0f} ms "
          f"(1100 ms after the last probe has started)")
    return all_in


def reexec_in_private_network():
    if os.environ.get("TARNWICK_BENCH_NETNS") == "1":
        return
    flags = ["--net"] if os.geteuid() == 0 else ["-r", "-n"]
    if subprocess.run(["unshare", *flags, "true"], stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("throughput: no private network namespace can be made here")
    env = dict(os.environ, TARNWICK_BENCH_NETNS="1")
    cmd = ["unshare", *flags, "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
           sys.executable, *sys.argv, "--only", "throughput"]
    sys.exit(subprocess.run(cmd, env=env).returncode)


def parse_client(text):
    shown = re.search(r"^shown ([\d.]+) (\S+)$", text, re.M)
    growth = re.search(r"rss-growth-kib (-?\d+)", text)
    if not shown or not growth:
        raise RuntimeError("no figure from the client:\n" + text)
    return float(shown.group(1)) * UNITS[shown.group(2)], int(growth.group(1))


def bench_throughput(build, runs):
    driver = os.path.join(build, "bench/speedtest/bench-speedtest")
    url = "http://127.0.0.1/speedtest/speedtest/random4000x4000.jpg"
    tmp = tempfile.mkdtemp(prefix=f"tarnwick-bench-speed-{os.getpid()}-")
    ready = os.path.join(tmp, "ready")
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests/fixtures/speedtest_server.py"),
                               "--serve", f"127.0.0.1:80={SIZE}", "--ready", ready,
                               "--lifetime", "1800"])
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if time.monotonic() > deadline or server.poll() is not None:
                sys.exit("throughput: the server did not start")
            time.sleep(0.05)
        env = dict(os.environ, HOME=tmp, XDG_RUNTIME_DIR=tmp, XDG_CONFIG_HOME=tmp, TMPDIR=tmp)
        curl, client, cold, growth = [], [], [], []
        for _ in range(runs):
            res = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}", url],
                                 stdout=subprocess.PIPE, text=True, check=True)
            curl.append(float(res.stdout))
            # Two downloads in one process: the first warms the network stack, the second counts.
            res = subprocess.run([driver, "throughput", "127.0.0.1", "2"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            parts = res.stdout.split("stall-ms")
            first, first_growth = parse_client(parts[0])
            second, second_growth = parse_client(parts[1])
            cold.append((first, first_growth))
            client.append(second)
            growth.append(second_growth)
    finally:
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"throughput of a {SIZE >> 20} MiB file from 127.0.0.1:80, {runs} runs")
    print(f"{'run':>4}{'curl MiB/s':>12}{'client MiB/s':>14}{'ratio':>8}{'RSS growth KiB':>16}"
          f"{'cold MiB/s':>12}{'cold growth KiB':>17}")
    for i in range(runs):
        print(f"{i + 1:>4}{mib_s(curl[i]):>12.1f}{mib_s(client[i]):>14.1f}"
              f"{client[i] / curl[i]:>8.2f}{growth[i]:>16}{mib_s(cold[i][0]):>12.1f}{cold[i][1]:>17}")
    ratio = statistics.median(c / k for c, k in zip(client, curl))
    worst_growth = max(growth + [g for _, g in cold])
    print(f"median: curl {mib_s(statistics.median(curl)):.1f} MiB/s, client "
          f"{mib_s(statistics.median(client)):.1f} MiB/s (cold {mib_s(statistics.median(c for c, _ in cold)):.1f})")
    print(f"ratio client/curl: median {ratio:.2f}x (target at least 0.8x): "
          f"{'met' if ratio >= 0.8 else 'NOT met'}")
    print(f"resident memory growth during the download: median "
          f"{statistics.median(growth) / 1024:.1f} MiB, worst {worst_growth / 1024:.1f} MiB "
          f"(cold runs included; target at most 8 MiB): "
          f"{'met' if worst_growth <= 8 * 1024 else 'NOT met'}")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["ping", "throughput"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "bench/speedtest/bench-speedtest")):
        sys.exit(f"missing bench-speedtest: build first (cmake --build {args.build})")
    ok = True
    if args.only in (None, "ping") and os.environ.get("TARNWICK_BENCH_NETNS") != "1":
        ok = bench_ping(build, args.rounds) and ok
        print()
    if args.only in (None, "throughput"):
        reexec_in_private_network()
        ok = bench_throughput(build, args.runs) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
