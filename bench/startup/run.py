#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the first frame of the main window, and resident
memory once it is shown, for tarnwick-vpn beside a minimal QML window program (the floor).

    python3 bench/startup/run.py [BUILD_DIR] [--runs N]

Runs everything under its own Xvfb, in a private network namespace when one can be made, with a
fresh TMPDIR/HOME/XDG_CONFIG_HOME/XDG_RUNTIME_DIR per run, and like a desktop session with a
session bus and a running secret service (the client looks up kept credentials at start). The first frame is the program's first
glXSwapBuffers or QBackingStore::flush (Qt Quick's software renderer), stamped by a preloaded
shim (libframestamp.so). Prints the medians and ratios.

Where the only OpenGL is a software rasteriser (as under Xvfb), the client draws with Qt Quick's
software renderer; the row "tarnwick-vpn/gl" is the client made to draw through OpenGL anyway
(QT_QUICK_BACKEND=none), for information. The target holds for the client as it starts.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_S = 1.0
FRAME_TIMEOUT_S = 30.0
TARGET_RATIO = 1.5


def reexec_in_private_network():
    if os.environ.get("TARNWICK_BENCH_NETNS") == "1" or shutil.which("unshare") is None:
        return
    flags = ["--net"] if os.geteuid() == 0 else ["-r", "-n"]
    if subprocess.run(["unshare", *flags, "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("note: no private network namespace; running in the machine's own", file=sys.stderr)
        return
    env = dict(os.environ, TARNWICK_BENCH_NETNS="1")
    cmd = ["unshare", *flags, "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
           sys.executable, *sys.argv]
    sys.exit(subprocess.run(cmd, env=env).returncode)


def reexec_with_session_bus():
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS") or shutil.which("dbus-run-session") is None:
        return
    sys.exit(subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv]).returncode)


def start_secret_service(home):
    """A desktop session's keyring daemon, already running before the programs start."""
    if shutil.which("gnome-keyring-daemon") is None:
        return None
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(b"bench\n")
    daemon.stdin.close()
    time.sleep(1.0)
    return daemon


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                             "-screen", "0", "1280x1024x24"], pass_fds=(write_fd,),
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(program, display, shim, extra_env=None):
    home = tempfile.mkdtemp(prefix=f"tarnwick-bench-{os.getpid()}-")
    try:
        for sub in ("tmp", "home", "config", "runtime"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        stamp = os.path.join(home, "frame")
        env = dict(os.environ, DISPLAY=display, LD_PRELOAD=shim,
                   TARNWICK_BENCH_FRAME_FILE=stamp,
                   TMPDIR=os.path.join(home, "tmp"), HOME=os.path.join(home, "home"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
        for key in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QT_LOGGING_RULES"):
            env.pop(key, None)
        env.update(extra_env or {})
        start = time.monotonic_ns()
        proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + FRAME_TIMEOUT_S
            while not (os.path.exists(stamp) and os.path.getsize(stamp) > 0):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{program}: no frame (exit status {proc.poll()})")
                time.sleep(0.002)
            with open(stamp) as f:
                frame_ms = (int(f.read().strip()) - start) / 1e6
            time.sleep(SETTLE_S)
            rss = rss_kb(proc.pid)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
        return frame_ms, rss
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    client = os.path.join(build, "tarnwick-vpn")
    programs = {"tarnwick-vpn": (client, None),
                "tarnwick-vpn/gl": (client, {"QT_QUICK_BACKEND": "none"}),
                "floor": (os.path.join(build, "bench/startup/bench-startup-floor"), None)}
    shim = os.path.join(build, "bench/startup/libframestamp.so")
    for path in (*(p for p, _ in programs.values()), shim):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build first (cmake --build {args.build})")

    keyring_home = tempfile.mkdtemp(prefix=f"tarnwick-bench-keyring-{os.getpid()}-")
    keyring = start_secret_service(keyring_home)
    xvfb, display = start_xvfb()
    try:
        results = {name: [] for name in programs}
        measure(programs["floor"][0], display, shim)  # warm the file cache once
        for _ in range(args.runs):
            for name, (path, extra) in programs.items():  # interleaved, so drift hits all alike
                results[name].append(measure(path, display, shim, extra))
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
        if keyring:
            keyring.terminate()
            keyring.wait(timeout=10)
        shutil.rmtree(keyring_home, ignore_errors=True)

    med = {name: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
           for name, runs in results.items()}
    print(f"start-up benchmark, median of {args.runs} runs (first frame after exec; RSS "
          f"{SETTLE_S:.0f} s after it)")
    print(f"{'program':<16}{'first frame ms':>16}{'RSS MiB':>10}")
    for name, (ms, kb) in med.items():
        print(f"{name:<16}{ms:>16.1f}{kb / 1024:>10.1f}")
    print(f"tarnwick-vpn/gl: ratio time {med['tarnwick-vpn/gl'][0] / med['floor'][0]:.2f}x, "
          f"memory {med['tarnwick-vpn/gl'][1] / med['floor'][1]:.2f}x (for information)")
    time_ratio = med["tarnwick-vpn"][0] / med["floor"][0]
    rss_ratio = med["tarnwick-vpn"][1] / med["floor"][1]
    print(f"ratio time {time_ratio:.2f}x, memory {rss_ratio:.2f}x (target within "
          f"{TARGET_RATIO}x each): {'met' if max(time_ratio, rss_ratio) <= TARGET_RATIO else 'NOT met'}")


if __name__ == "__main__":
    reexec_in_private_network()
    reexec_with_session_bus()
    main()
