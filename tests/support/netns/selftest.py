#!/usr/bin/python3
"""Self-test of bed.py: the driver's status comes through, and nothing is left behind after a
failing driver, a SIGTERM or a SIGKILL (then `bed.py cleanup`). Run as root; 77 otherwise."""
import os
import pwd
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BED = [sys.executable if os.path.exists(sys.executable) else "/usr/bin/python3",
       os.path.join(HERE, "bed.py")]
TAG = "self"
failures = []
passes = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    else:
        passes.append(what)
        print("ok:", what, flush=True)


def leftovers(pid):
    base = "tw%s%d" % (TAG, pid)
    found = []
    for suffix in "crs":
        if os.path.exists("/run/netns/" + base + suffix):
            found.append("namespace " + base + suffix)
        if os.path.exists("/etc/netns/" + base + suffix):
            found.append("/etc/netns/" + base + suffix)
    user = "twk%s%d" % (TAG, pid)
    try:
        pwd.getpwnam(user)
        found.append("user " + user)
    except KeyError:
        pass
    if os.path.exists("/etc/sudoers.d/" + user):
        found.append("drop-in " + user)
    if os.path.exists("/run/tarnwick-netns-bed/%d.json" % pid):
        found.append("state file")
    found += ["temp dir " + d for d in os.listdir("/tmp")
              if d.startswith("tarnwick-bed-%d-" % pid)]
    return found


def driver(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def bed(args, **kw):
    return subprocess.Popen(BED + ["run", "--tag", TAG, "--timeout", "60"] + args,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def wait_file(path, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def main():
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun"):
        print("SKIP: needs root and /dev/net/tun")
        return 77
    # In /tmp: the bed's test user writes into it.
    with tempfile.TemporaryDirectory(prefix="tarnwick-bed-selftest-%d-" % os.getpid(),
                                     dir="/tmp") as tmp:
        os.chmod(tmp, 0o755)
        signals = os.path.join(tmp, "signals")
        os.mkdir(signals)
        os.chmod(signals, 0o1777)

        for status in (0, 3):
            p = bed(["--", driver(tmp, "exit%d" % status, "exit %d" % status)])
            out = p.communicate(timeout=90)[0]
            check(p.returncode == status, "driver status %d comes through (got %d)"
                  % (status, p.returncode))
            check(not leftovers(p.pid), "nothing left after status %d: %s"
                  % (status, leftovers(p.pid)))

        p = bed(["--", driver(tmp, "canary", 'touch "$TARNWICK_NETNS_CANARY"')])
        p.communicate(timeout=90)
        check(p.returncode == 1, "a created password canary fails the run")

        # Without root: skipped.
        p = subprocess.run(["setpriv", "--reuid", "nobody", "--regid", "nogroup",
                            "--clear-groups"] + BED + ["run", "--", "/bin/true"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        check(p.returncode == 77, "without root the bed skips (77), got %d" % p.returncode)

        for sig in (signal.SIGTERM, signal.SIGKILL):
            ready = os.path.join(signals, "ready-%d" % sig)
            p = bed(["--", driver(tmp, "wait%d" % sig,
                                  'echo $$ > "%s"; exec sleep 60' % ready)])
            check(wait_file(ready), "driver started (signal %d)" % sig)
            time.sleep(0.2)
            sleeper = int(open(ready).read().strip() or 0)
            p.send_signal(sig)
            p.communicate(timeout=60)
            if sig == signal.SIGKILL:
                check(bool(leftovers(p.pid)), "a killed bed leaves its resources")
                subprocess.run(BED + ["cleanup"], timeout=60)
            else:
                check(p.returncode == 1, "a signalled bed fails (got %d)" % p.returncode)
            check(not leftovers(p.pid), "nothing left after signal %d: %s"
                  % (sig, leftovers(p.pid)))
            gone = False
            for _ in range(100):
                try:
                    os.kill(sleeper, 0)
                except ProcessLookupError:
                    gone = True
                    break
                time.sleep(0.05)
            check(gone, "the driver's process is gone after signal %d" % sig)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
