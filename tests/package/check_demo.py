#!/usr/bin/env python3
"""The demonstration by hand against the stand-in service, run as a user would run it.

  check_demo.py BUILD_DIR

tests/fixtures/demo.sh runs as a user who is not root (as root this drops to "nobody"), on a
private X server: the client comes up, the code 12345678 typed into it brings the server window,
and Ctrl-C ends the demonstration with status 0, nothing on standard error and no folder left
behind. Without a display it says how to run it and ends at once. Exits 77 where no user
namespace can be made.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SKIP = 77
NOBODY = 65534
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def as_user(argv):
    """ARGV as the user the demonstration runs as."""
    if os.geteuid() != 0:
        return argv
    return ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
            "--"] + argv


def wait_for(what, predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.2)
    check(predicate(), "waited %ds for %s" % (timeout, what))
    return False


def window_of_size(display, size):
    """The X window of the client's of this size, or None."""
    env = dict(os.environ, DISPLAY=display)
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Tarnwick VPN"],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=10).stdout.split()
    for wid in ids:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env,
                                  stdout=subprocess.PIPE, text=True, timeout=10).stdout
        if re.search(r"Geometry: %dx%d\b" % size, geometry):
            return wid
    return None


def xdotool(display, *args):
    subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display),
                   check=True, timeout=10)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "unshare", "setpriv", "dbus-run-session",
                 "gnome-keyring-daemon"):
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (tools/install-deps.sh --test)" % tool)
            return 1
    if subprocess.run(as_user(["unshare", "--map-root-user", "--net", "--mount", "true"]),
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP: no user namespace can be made here")
        return SKIP

    # The script, the stand-in and the client where the user can read them (the build tree
    # may be closed to other users).
    tree = tempfile.mkdtemp(prefix="tarnwick-demo-check-", dir="/tmp")
    os.chmod(tree, 0o755)
    for folder in ("fixtures", "build"):
        os.mkdir(os.path.join(tree, folder), 0o755)
    for source, target in ((os.path.join(SOURCE, "tests/fixtures/demo.sh"), "fixtures"),
                           (os.path.join(SOURCE, "tests/fixtures/standin.py"), "fixtures"),
                           (os.path.join(build, "tarnwick-vpn"), "build")):
        shutil.copy(source, os.path.join(tree, target))
        os.chmod(os.path.join(tree, target, os.path.basename(source)), 0o755)
    demo = [os.path.join(tree, "fixtures/demo.sh"), os.path.join(tree, "build")]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "HOME": "/nonexistent" if os.geteuid() == 0 else os.environ.get("HOME", "/")}
    leftovers_before = set(glob.glob("/tmp/tarnwick-demo-[0-9]*"))

    xvfb = None
    try:
        # No display: a hint, at once.
        result = subprocess.run(as_user(demo), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=30)
        print("without a display: status %d, %r" % (result.returncode, result.stderr))
        check(result.returncode == 2, "without a display the status is %d" % result.returncode)
        check("run it from a desktop session" in result.stderr and "tools/demo/run"
              in result.stderr, "without a display it does not say how to run it")

        # A private X server that the user may use (no cookie).
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-ac", "-nolisten", "tcp",
                                 "-screen", "0", "1024x768x24"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
        env["DISPLAY"] = display

        run = subprocess.Popen(as_user(demo), env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
        try:
            if wait_for("the code window", lambda: window_of_size(display, (290, 474)), 60):
                time.sleep(1)
                # The code field, as a user clicks it.
                xdotool(display, "mousemove", "--window", window_of_size(display, (290, 474)),
                        "148", "170", "click", "1")
                time.sleep(0.5)
                xdotool(display, "type", "--delay", "30", "12345678")
                xdotool(display, "key", "Return")
                wait_for("the server window", lambda: window_of_size(display, (290, 414)), 60)
            # Ctrl-C: the terminal signals the whole foreground process group.
            os.killpg(run.pid, signal.SIGINT)
            out, err = run.communicate(timeout=30)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.communicate(timeout=10)
        print("stdout:\n%s\nstderr:\n%s" % (out, err))
        check(run.returncode == 0, "Ctrl-C ended the demonstration with status %d"
              % run.returncode)
        check(err == "", "the demonstration wrote to standard error")
        check("12345678" in out, "the demonstration does not name the code")
        left = set(glob.glob("/tmp/tarnwick-demo-[0-9]*")) - leftovers_before
        check(not left, "left behind: %s" % sorted(left))
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait(timeout=10)
        shutil.rmtree(tree, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
