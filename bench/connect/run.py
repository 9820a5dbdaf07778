#!/usr/bin/env python3
"""Connect benchmark: the client's connect against raw OpenVPN, and its disconnect.

    sudo python3 bench/connect/run.py [BUILD_DIR] [--runs N]

As root, in the network-namespace bed (tests/support/netns/bed.py with its OpenVPN servers), as the
bed's test user: for UDP and TCP, raw OpenVPN through sudo from exec to "Initialization
Sequence Completed" with the session configuration the client writes, and from its stop (as the
client stops it) to its exit, beside the client's connect request to connected() (kill switch
off, in mode "start" over its base rules and in mode "connect") and its Disable to the window's
state (disconnected(), on which the root view shows "disconnected") and to no OpenVPN process.
Each round runs raw OpenVPN and the client in each mode one after the other; the ratios are the
medians of the rounds' pairs, printed with the machine's 1-minute load. Targets: connect within
raw + 500 ms; disconnect with the kill switch off within raw OpenVPN's exit + 100 ms, with the
kill switch on within 1000 ms.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BED = os.path.join(HERE, "..", "..", "tests", "support", "netns", "bed.py")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    driver = os.path.join(os.path.abspath(args.build), "bench", "connect", "bench-connect")
    if not os.path.exists(driver):
        sys.exit("no %s: build the project first" % driver)
    if os.geteuid() != 0:
        sys.exit("run as root: the bed makes network namespaces and a test user")
    return subprocess.run([sys.executable, BED, "run", "--tag", "bconn", "--timeout", "600",
                           "--fixture", "openvpn_server.py", "--", driver,
                           "--runs", str(args.runs)]).returncode


if __name__ == "__main__":
    sys.exit(main())
