"""What the benchmarks share: the machine's load, paired ratios, medians, and the private
display, network and desktop session that the start-up and key benchmarks run in.

A figure is trusted only as a ratio against its floor taken side by side: each run of the
program is paired with a run of its floor taken right before or after it (the order alternates),
and the ratio printed is the median of the pairs' ratios. The machine's 1-minute load is taken
with every pair and printed with the figure."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def arguments(doc, runs):
    """The command line every benchmark takes: BUILD_DIR (default "build") and --runs."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=runs)
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build)
    return args


def built(args, *paths):
    """The build's files at paths (relative to the build folder); ends the run when one is
    missing."""
    full = [os.path.join(args.build_dir, p) for p in paths]
    for path in full:
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build first (cmake --build {args.build})")
    return full


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def load_text(loads):
    if not loads:
        return "load -"
    return (f"1-minute load {min(loads):.1f} to {max(loads):.1f} (median "
            f"{statistics.median(loads):.1f}, {os.cpu_count()} CPUs)")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def paired_ratio(pairs):
    """The median of figure / floor over pairs whose both sides were measured."""
    ratios = [a / b for a, b in pairs if a is not None and b]
    return statistics.median(ratios) if ratios else None


def verdict(ratio, target, at_most=True):
    if ratio is None:
        return "no figure"
    return "met" if (ratio <= target if at_most else ratio >= target) else "NOT met"


def interleaved(runs, sides):
    """Yields (round, side) for `runs` rounds over the sides, the order reversed every other
    round, so that a drift of the machine's speed hits every side alike."""
    for i in range(runs):
        order = sides if i % 2 == 0 else list(reversed(sides))
        for side in order:
            yield i, side


def reexec_in_private_network():
    """Runs this script again inside a network namespace of its own (loop-back only)."""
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


class Desktop:
    """A private Xvfb and a running secret service, as a desktop session has them."""

    def __enter__(self):
        self.keyring_home = tempfile.mkdtemp(prefix=f"tarnwick-bench-keyring-{os.getpid()}-")
        self.keyring = None
        if shutil.which("gnome-keyring-daemon"):
            env = dict(os.environ, HOME=self.keyring_home,
                       XDG_DATA_HOME=os.path.join(self.keyring_home, "data"))
            self.keyring = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            self.keyring.stdin.write(b"bench\n")
            self.keyring.stdin.close()
            time.sleep(1.0)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                      "-screen", "0", "1280x1024x24"], pass_fds=(write_fd,),
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.__exit__(None, None, None)
            sys.exit("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        for proc in (self.xvfb, self.keyring):
            if proc:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        shutil.rmtree(self.keyring_home, ignore_errors=True)


class Launched:
    """One program on the desktop's display with the frame shim preloaded, in a fresh home
    (TMPDIR, HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR); ended with SIGTERM on leaving."""

    FRAME_TIMEOUT_S = 60.0

    def __init__(self, argv, display, shim, extra_env=None):
        self.home = tempfile.mkdtemp(prefix=f"tarnwick-bench-{os.getpid()}-")
        for sub in ("tmp", "home", "config", "runtime"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700)
        self.stamps = os.path.join(self.home, "frames")
        env = dict(os.environ, DISPLAY=display, LD_PRELOAD=shim,
                   TARNWICK_BENCH_FRAME_FILE=self.stamps,
                   TMPDIR=os.path.join(self.home, "tmp"), HOME=os.path.join(self.home, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"))
        for key in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QT_LOGGING_RULES"):
            env.pop(key, None)
        env.update(extra_env or {})
        self.start_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def frames(self):
        """(monotonic ns, kind) of every frame so far."""
        try:
            with open(self.stamps) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            parts = line.split()
            if len(parts) == 2:
                out.append((int(parts[0]), parts[1]))
        return out

    def first_frame(self):
        """(ms after exec, kind) of the first frame; waits for it, bounded."""
        deadline = time.monotonic() + self.FRAME_TIMEOUT_S
        while True:
            frames = self.frames()
            if frames:
                return (frames[0][0] - self.start_ns) / 1e6, frames[0][1]
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"no frame (exit status {self.proc.poll()})")
            time.sleep(0.002)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(15)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)
