#!/usr/bin/env python3
"""Throughput benchmark: the throughput the speed-test tab shows for a 1 GiB file from a
loopback HTTP server, with a table of 300 servers, beside curl's on the same URL.

    python3 bench/speedtest/throughput.py [BUILD_DIR] [--runs N]

In a private network namespace (loopback only): tests/fixtures/speedtest_server.py serves
1 GiB on 127.0.0.1:80 (loopback carries a few GiB a second here: a file of 64 MiB was over in
25 to 40 ms, and its figure told the request's start rather than the rate). Each pair downloads
it once with curl and once with the client (the speed-test tab's Test, through the real views,
driver and request manager, the first of 300 rows selected), the order reversed every other
pair. The client's figure is the last speed text
the table shows; curl's is its average download speed. The client's resident memory is sampled
every 5 ms during its download. Each client run is a fresh process whose network stack has
already carried one download, as in the client, where the web API's requests come first: that
first download ("cold") is shown apart. Targets: the median of the pairs' ratios at least 0.9x
curl, the memory growth at most 8 MiB.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import benchlib  # noqa: E402

SIZE = 1024 * 1024 * 1024
ROWS = 300
RATIO = 0.9
GROWTH_MIB = 8
UNITS = {"bytes/sec": 1.0, "kB/s": 1024.0, "MB/s": 1048576.0}


def mib_s(bytes_per_second):
    return bytes_per_second / 1048576.0


def parse_client(text):
    shown = re.search(r"^shown ([\d.]+) (\S+)$", text, re.M)
    growth = re.search(r"rss-growth-kib (-?\d+)", text)
    if not shown or not growth:
        raise RuntimeError("no figure from the client:\n" + text)
    return float(shown.group(1)) * UNITS[shown.group(2)], int(growth.group(1))


def main():
    args = benchlib.arguments(__doc__, 7)
    driver, = benchlib.built(args, "bench/speedtest/bench-speedtest")
    url = "http://127.0.0.1/speedtest/speedtest/random4000x4000.jpg"
    tmp = tempfile.mkdtemp(prefix=f"tarnwick-bench-speed-{os.getpid()}-")
    ready = os.path.join(tmp, "ready")
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests/fixtures/speedtest_server.py"),
                               "--serve", f"127.0.0.1:80={SIZE}", "--ready", ready,
                               "--lifetime", "1800"])
    curl, client, cold, growth, loads = [], {}, {}, {}, []
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if time.monotonic() > deadline or server.poll() is not None:
                sys.exit("throughput: the server did not start")
            time.sleep(0.05)
        env = dict(os.environ, HOME=tmp, XDG_RUNTIME_DIR=tmp, XDG_CONFIG_HOME=tmp, TMPDIR=tmp)
        for i, side in benchlib.interleaved(args.runs, ["curl", "client"]):
            if side == "curl":
                loads.append(benchlib.load1())
                res = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}",
                                      url], stdout=subprocess.PIPE, text=True, check=True)
                curl.append(float(res.stdout))
                continue
            # Two downloads in one process: the first warms the network stack, the second counts.
            res = subprocess.run([driver, "throughput", "127.0.0.1", "2", str(ROWS)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            parts = res.stdout.split("stall-ms")
            cold[i] = parse_client(parts[0])
            client[i], growth[i] = parse_client(parts[1])
    finally:
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"throughput of a {SIZE >> 20} MiB file from 127.0.0.1:80 with {ROWS} rows, "
          f"{args.runs} pairs; {benchlib.load_text(loads)}")
    print(f"{'pair':>4}{'load':>6}{'curl MiB/s':>12}{'client MiB/s':>14}{'ratio':>8}"
          f"{'RSS growth KiB':>16}{'cold MiB/s':>12}{'cold growth KiB':>17}")
    for i in range(args.runs):
        print(f"{i + 1:>4}{loads[i]:>6.1f}{mib_s(curl[i]):>12.1f}{mib_s(client[i]):>14.1f}"
              f"{client[i] / curl[i]:>8.2f}{growth[i]:>16}{mib_s(cold[i][0]):>12.1f}"
              f"{cold[i][1]:>17}")
    ratio = benchlib.paired_ratio((client[i], curl[i]) for i in range(args.runs))
    worst = max(list(growth.values()) + [g for _, g in cold.values()]) / 1024
    print(f"throughput: paired ratio client/curl {ratio:.2f}x (target at least {RATIO}x): "
          f"{benchlib.verdict(ratio, RATIO, at_most=False)}")
    print(f"resident memory growth during the download: median "
          f"{benchlib.median(growth.values()) / 1024:.1f} MiB, worst {worst:.1f} MiB (cold runs "
          f"included; target at most {GROWTH_MIB} MiB): {benchlib.verdict(worst, GROWTH_MIB)}")
    return 0


if __name__ == "__main__":
    benchlib.reexec_in_private_network()
    sys.exit(main())
