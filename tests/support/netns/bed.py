#!/usr/bin/python3
"""Network-namespace test bed.

Creates a client, a router and a services namespace (documentation addresses only, no
interface in the machine's own namespace), a test user with an awkward password and a
sudoers drop-in, runs a test driver as that user inside the client namespace and removes
everything again, also when the driver fails, times out or the bed is signalled.

Use as a ctest wrapper:

    bed.py run [options] -- DRIVER [ARGS...]

or from Python:

    with Bed(tag="mytest") as bed:
        bed.run_driver([...])

See README.md beside this file for the topology, the environment a driver gets and how
to add stand-in servers (fixtures).
"""

import argparse
import importlib.util
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The stand-in servers that --fixture names by a relative path.
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "..", "fixtures"))
PYTHON = "/usr/bin/python3"
STATE_DIR = "/run/tarnwick-netns-bed"
BED_TMP = "/tmp"
SKIP = 77

# Topology. The router keeps the services outside the client's local subnet.
CLIENT_IF = "eth0"
CLIENT_V4 = "192.0.2.2"
ROUTER_CLIENT_V4 = "192.0.2.1"
CLIENT_V6 = "2001:db8:2::2"
ROUTER_CLIENT_V6 = "2001:db8:2::1"
ROUTER_SERVICES_V4 = "203.0.113.1"
SERVICES_V4 = "203.0.113.2"
ROUTER_SERVICES_V6 = "2001:db8:3::1"
SERVICES_V6 = "2001:db8:3::2"
# Extra addresses of the services namespace, each standing for one remote party.
WEB_API_V4 = "203.0.113.10"
SERVER_V4 = "203.0.113.20"
OUTSIDE_V4 = "203.0.113.30"
DNS_V4 = "203.0.113.53"
SERVICE_ADDRESSES = [WEB_API_V4, SERVER_V4, OUTSIDE_V4, DNS_V4]
# Echo ports served on every services address (IPv4 and IPv6) and on the router's client side.
ECHO_TCP_PORTS = [80, 443, 1194]
ECHO_UDP_PORTS = [1194]
ROUTER_ECHO_TCP_PORT = 7007
# Answers each TCP connection with the address it came from (every services address).
PEER_TCP_PORT = 8008


class BedError(Exception):
    pass


class Interrupted(BaseException):
    """Raised by the signal handlers so that teardown runs."""


def log(*parts):
    print("[bed]", *parts, file=sys.stderr, flush=True)


def run(argv, check=True, timeout=30, **kw):
    """Run a short command as root with a time limit; returns CompletedProcess."""
    try:
        res = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=timeout, **kw)
    except subprocess.TimeoutExpired:
        raise BedError("timed out: %s" % " ".join(argv))
    if check and res.returncode != 0:
        raise BedError("failed (%d): %s: %s" % (res.returncode, " ".join(argv),
                                                res.stderr.decode(errors="replace").strip()))
    return res


def netns_inode(name):
    st = os.stat("/run/netns/" + name)
    return (st.st_dev, st.st_ino)


def own_netns_inode():
    st = os.stat("/proc/self/ns/net")
    return (st.st_dev, st.st_ino)


def normalised_tables(text):
    """iptables-save output without comments and packet counters."""
    lines = []
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        lines.append(re.sub(r" \[\d+:\d+\]$", "", line))
    return "\n".join(lines) + "\n"


def machine_tables():
    """The machine's own rule sets (read only), normalised."""
    out = {}
    for tool in ("iptables-save", "ip6tables-save"):
        path = shutil.which(tool, path="/usr/sbin:/sbin")
        if not path:
            out[tool] = "(missing)"
            continue
        res = run([path], check=False)
        out[tool] = normalised_tables(res.stdout.decode(errors="replace")) \
            + ("exit %d\n" % res.returncode if res.returncode else "")
    return out


def nasty_password(canary):
    # Blanks, both quotes, a command substitution that must never run, a backslash and
    # non-ASCII letters. No line end: sudo reads one line.
    return "p w \"d\" 'q' $(touch %s) \\ ö €" % canary


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


class Bed:
    """One test bed: namespaces, per-namespace files, the test user and stand-ins.

    Everything created is recorded (also in a state file under /run, so that a bed killed
    with SIGKILL is cleaned by the next one) and removed by teardown()."""

    def __init__(self, tag="bed", user=True, without_iptables=False, timeout=240):
        if not re.fullmatch(r"[a-z0-9]{1,8}", tag):
            raise BedError("tag must be 1-8 lower-case letters or digits")
        self.pid = os.getpid()
        self.tag = tag
        self.want_user = user
        self.without_iptables = without_iptables
        # A password of the caller's choice instead of the awkward one (a demonstration by hand).
        self.chosen_password = None
        self.timeout = timeout
        self.deadline = time.monotonic() + timeout
        base = "tw%s%d" % (tag, self.pid)
        self.client = base + "c"
        self.router = base + "r"
        self.services = base + "s"
        self.namespaces = []
        self.etc_dirs = []
        self.procs = []          # (name, Popen) started by the bed
        self.cleanups = []       # callables run first at teardown, newest first
        self.user = None
        # A second test user (no sudo rights), for tests of what one user can do to another's.
        self.want_second_user = False
        self.user2 = None
        self.password = None
        self.dropin = None
        self.hosts = {}          # per client namespace /etc/hosts entries
        self.dns = {}            # names answered by the DNS stand-in
        self.driver_env = {}
        self.driver_binds = []   # (source, target): bind mounts in the driver's mount namespace
        self.overlays = {}       # folder -> [(name, source)]: files only the driver sees
        self.artifacts = None    # folder the driver's artifacts are copied to at teardown
        self.copies = []         # programs copied beside the driver (the user may not read the tree)
        self.launcher = []       # a program and its options run in front of the driver
        self.state_file = os.path.join(STATE_DIR, "%d.json" % self.pid)
        self.saved_tables = None
        self.torn_down = False
        self.tmp = None

    # ----- set-up -----------------------------------------------------------------------
    def __enter__(self):
        try:
            self.setup()
        except BaseException:
            self.teardown()
            raise
        return self

    def __exit__(self, *exc):
        problems = self.teardown()
        if problems and exc[0] is None:
            raise BedError("teardown: " + "; ".join(problems))
        return False

    def remaining(self):
        return max(1.0, self.deadline - time.monotonic())

    def record(self):
        os.makedirs(STATE_DIR, mode=0o700, exist_ok=True)
        state = {"pid": self.pid, "namespaces": self.namespaces, "etc_dirs": self.etc_dirs,
                 "user": self.user, "user2": self.user2, "dropin": self.dropin, "tmp": self.tmp}
        with open(self.state_file + ".new", "w") as f:
            json.dump(state, f)
        os.replace(self.state_file + ".new", self.state_file)

    def setup(self):
        cleanup_stale()
        self.saved_tables = machine_tables()
        # In the machine's /tmp, whatever TMPDIR says: the test user must reach its folder, and
        # a private TMPDIR of the caller is its own alone.
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-bed-%d-" % self.pid, dir=BED_TMP)
        os.chmod(self.tmp, 0o711)
        self.root_dir = os.path.join(self.tmp, "root")
        os.mkdir(self.root_dir, 0o700)
        self.user_dir = os.path.join(self.tmp, "user")
        os.mkdir(self.user_dir, 0o700)
        self.record()
        for ns in (self.client, self.router, self.services):
            self.add_namespace(ns)
        self._wire()
        self.add_dns(WEB_API_V4, "api.tarnwick.test")
        if self.want_user:
            self._create_user()
        if self.want_second_user:
            self._create_second_user()
        self.write_client_resolver()

    def add_namespace(self, ns):
        run(["ip", "netns", "add", ns])
        self.namespaces.append(ns)
        self.record()
        self.ip(ns, "link", "set", "lo", "up")

    def ip(self, ns, *args):
        return run(["ip", "-n", ns] + list(args))

    def sysctl(self, ns, key, value):
        run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "%s=%s" % (key, value)])

    def _wire(self):
        c, r, s = self.client, self.router, self.services
        # Both veth ends are created inside the namespaces: none ever exists in the machine's own.
        self.ip(c, "link", "add", CLIENT_IF, "type", "veth", "peer", "name", "c0", "netns", r)
        self.ip(s, "link", "add", "eth0", "type", "veth", "peer", "name", "s0", "netns", r)
        self.sysctl(r, "net.ipv4.ip_forward", 1)
        self.sysctl(r, "net.ipv6.conf.all.forwarding", 1)
        for ns, dev, v4, v6 in ((c, CLIENT_IF, CLIENT_V4, CLIENT_V6),
                                (r, "c0", ROUTER_CLIENT_V4, ROUTER_CLIENT_V6),
                                (r, "s0", ROUTER_SERVICES_V4, ROUTER_SERVICES_V6),
                                (s, "eth0", SERVICES_V4, SERVICES_V6)):
            prefix = 24
            self.ip(ns, "addr", "add", "%s/%d" % (v4, prefix), "dev", dev)
            self.ip(ns, "-6", "addr", "add", "%s/64" % v6, "dev", dev, "nodad")
            self.ip(ns, "link", "set", dev, "up")
        for a in SERVICE_ADDRESSES:
            self.ip(s, "addr", "add", "%s/32" % a, "dev", "eth0")
        self.ip(c, "route", "add", "default", "via", ROUTER_CLIENT_V4)
        self.ip(c, "-6", "route", "add", "default", "via", ROUTER_CLIENT_V6)
        self.ip(s, "route", "add", "default", "via", ROUTER_SERVICES_V4)
        self.ip(s, "-6", "route", "add", "default", "via", ROUTER_SERVICES_V6)

    def netns_file(self, ns, relpath, text, mode=0o644):
        """Write /etc/netns/NS/RELPATH: `ip netns exec NS` shows it as /etc/RELPATH."""
        d = "/etc/netns/" + ns
        if d not in self.etc_dirs:
            self.etc_dirs.append(d)
            self.record()
        path = os.path.join(d, relpath)
        for attempt in range(5):
            try:
                # /etc/netns itself may be removed by another bed's teardown meanwhile
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
                break
            except FileNotFoundError:
                if attempt == 4:
                    raise
        os.chmod(path, mode)
        return path

    def netns_dir(self, ns, relpath):
        """The folder /etc/netns/NS/RELPATH (created; removed at teardown): `ip netns exec NS`
        shows it as /etc/RELPATH."""
        d = "/etc/netns/" + ns
        if d not in self.etc_dirs:
            self.etc_dirs.append(d)
            self.record()
        path = os.path.join(d, relpath)
        os.makedirs(path, exist_ok=True)
        return path

    def add_host(self, address, name):
        """An /etc/hosts entry of the client namespace."""
        self.hosts[name] = address
        self.write_client_resolver()

    def add_dns(self, address, name):
        """A name that the DNS stand-in answers (read when the stand-ins start)."""
        self.dns[name] = address

    def write_client_resolver(self):
        # sudo looks up the machine's own name: answer it here, not through DNS.
        hosts = "127.0.0.1\tlocalhost\n127.0.1.1\t%s\n" % socket.gethostname()
        hosts += "::1\tlocalhost ip6-localhost ip6-loopback\n"
        for name, address in sorted(self.hosts.items()):
            hosts += "%s\t%s\n" % (address, name)
        self.netns_file(self.client, "hosts", hosts)
        self.netns_file(self.client, "resolv.conf",
                        "nameserver %s\noptions timeout:1 attempts:2\n" % DNS_V4)

    def _create_user(self):
        name = "twk%s%d" % (self.tag, self.pid)
        home = os.path.join(self.user_dir, "home")
        run(["useradd", "--no-create-home", "--home-dir", home, "--shell", "/bin/sh",
             "--user-group", name])
        self.user = name
        self.record()
        pw = pwd.getpwnam(name)
        self.uid, self.gid = pw.pw_uid, pw.pw_gid
        self.canary = os.path.join(self.user_dir, "tmp", "password-was-run-by-a-shell")
        self.password = self.chosen_password or nasty_password(self.canary)
        # SHA-512 rather than the default yescrypt: the same checks, at a fraction of the cost
        # per sudo call (the suites run hundreds).
        run(["chpasswd", "--crypt-method", "SHA512"], input=("%s:%s\n" % (name, self.password)).encode())
        dropin = "/etc/sudoers.d/" + name
        content = "%s ALL=(ALL:ALL) ALL\n" % name
        fd = os.open(dropin + ".new", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o440)
        with os.fdopen(fd, "w") as f:
            f.write(content)
        self.dropin = dropin
        self.record()
        run(["visudo", "-cf", dropin + ".new"])
        os.replace(dropin + ".new", dropin)
        for sub in ("home", "tmp", "config", "data", "cache", "run", "bin"):
            d = os.path.join(self.user_dir, sub)
            os.makedirs(d, mode=0o700, exist_ok=True)
            os.chown(d, self.uid, self.gid)
        os.chown(self.user_dir, self.uid, self.gid)
        self.password_file = os.path.join(self.user_dir, "password")
        fd = os.open(self.password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(self.password.encode())
        os.chown(self.password_file, self.uid, self.gid)

    def _create_second_user(self):
        """A second test user without sudo rights and with folders of its own (user2/ in the
        bed's temporary folder: home, tmp, config, data, cache, run, bin)."""
        name = "twk%s%db" % (self.tag, self.pid)
        run(["useradd", "--no-create-home", "--home-dir",
             os.path.join(self.tmp, "user2", "home"), "--shell", "/bin/sh", "--user-group", name])
        self.user2 = name
        self.record()
        pw = pwd.getpwnam(name)
        self.uid2, self.gid2 = pw.pw_uid, pw.pw_gid
        self.user2_dir = os.path.join(self.tmp, "user2")
        os.mkdir(self.user2_dir, 0o700)
        for sub in ("home", "tmp", "config", "data", "cache", "run", "bin"):
            d = os.path.join(self.user2_dir, sub)
            os.makedirs(d, mode=0o700, exist_ok=True)
            os.chown(d, self.uid2, self.gid2)
        os.chown(self.user2_dir, self.uid2, self.gid2)
        self.driver_env["TARNWICK_NETNS_USER2"] = name
        self.driver_env["TARNWICK_NETNS_USER2_DIR"] = self.user2_dir

    # ----- processes --------------------------------------------------------------------
    def spawn(self, ns, argv, name, log_name=None, **kw):
        """Start a long-running process (a stand-in) in namespace NS; stopped at teardown."""
        logf = open(os.path.join(self.root_dir, (log_name or name) + ".log"), "ab")
        p = subprocess.Popen(["ip", "netns", "exec", ns] + argv, stdout=logf,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True, **kw)
        logf.close()
        self.procs.append((name, p))
        return p

    def wait_for(self, what, predicate, timeout=10.0, interval=0.05):
        end = time.monotonic() + min(timeout, self.remaining())
        while time.monotonic() < end:
            if predicate():
                return
            time.sleep(interval)
        raise BedError("timed out waiting for " + what)

    def start_standins(self):
        """DNS and echo stand-ins in the services namespace, an echo server on the router."""
        ready = os.path.join(self.root_dir, "ready")
        os.makedirs(ready, exist_ok=True)
        standins = os.path.join(HERE, "standins.py")
        dns_map = os.path.join(self.root_dir, "dns.json")
        with open(dns_map, "w") as f:
            json.dump(self.dns, f)
        self.spawn(self.services, [PYTHON, standins, "dns", "--address", DNS_V4,
                                   "--map", dns_map, "--ready", ready + "/dns"], "dns")
        args = [PYTHON, standins, "echo", "--ready", ready + "/echo"]
        for address in [SERVICES_V4, SERVICES_V6] + SERVICE_ADDRESSES:
            args += ["--address", address]
        for port in ECHO_TCP_PORTS:
            args += ["--tcp", str(port)]
        for port in ECHO_UDP_PORTS:
            args += ["--udp", str(port)]
        args += ["--peer-tcp", str(PEER_TCP_PORT)]
        self.spawn(self.services, args, "echo")
        self.spawn(self.router, [PYTHON, standins, "echo", "--tcp", str(ROUTER_ECHO_TCP_PORT),
                                 "--ready", ready + "/router-echo"], "router-echo")
        for f in ("dns", "echo", "router-echo"):
            self.wait_for("stand-in " + f, lambda f=f: os.path.exists(os.path.join(ready, f))
                          or self._dead_standin())

        dead = self._dead_standin()
        if dead:
            raise BedError("stand-in %s ended early, see %s" % (dead, self.root_dir))

    def _dead_standin(self):
        for name, p in self.procs:
            if p.poll() is not None:
                return name
        return None

    def load_fixture(self, fixture):
        """A fixture is a Python file with setup(bed, arg); it may call spawn(), add_dns(),
        add_host(), netns_file(), add_cleanup() and set driver_env entries."""
        path, _, arg = fixture.partition(":")
        if not os.path.isabs(path):
            path = os.path.join(FIXTURES, path)
        modname = "bed_fixture_%d" % len(self.cleanups)
        mspec = importlib.util.spec_from_file_location(modname, path)
        mod = importlib.util.module_from_spec(mspec)
        mspec.loader.exec_module(mod)
        mod.setup(self, arg)

    def add_cleanup(self, fn):
        self.cleanups.append(fn)

    def overlay_file(self, dest, source):
        """File SOURCE appears at DEST (for example /usr/bin/NAME, a program the machine does
        not have) for the driver and its children only: an overlay over DEST's folder inside
        the driver's own mount namespace. Nothing changes outside it."""
        folder, name = os.path.split(dest)
        if not os.path.isabs(folder) or not name:
            raise BedError("overlay_file needs an absolute file path: " + dest)
        self.overlays.setdefault(folder, []).append((name, source))


    def guard(self, ns):
        """Refuse unless this process runs in namespace NS (for code that a fixture runs
        itself after setns; `ip netns exec` children are inside by construction)."""
        if own_netns_inode() != netns_inode(ns):
            raise BedError("refusing: not inside network namespace " + ns)

    def driver_environment(self):
        u = self.user_dir
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin",
            "HOME": os.path.join(u, "home"),
            "TARNWICK_TEST_HOME": os.path.join(u, "home"),
            "TMPDIR": os.path.join(u, "tmp"),
            "XDG_CONFIG_HOME": os.path.join(u, "config"),
            "XDG_DATA_HOME": os.path.join(u, "data"),
            "XDG_CACHE_HOME": os.path.join(u, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(u, "run"),
            "USER": self.user,
            "LOGNAME": self.user,
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "offscreen",
            "TARNWICK_NETNS_CLIENT": self.client,
            "TARNWICK_NETNS_ROUTER": self.router,
            "TARNWICK_NETNS_SERVICES": self.services,
            "TARNWICK_NETNS_USER": self.user,
            "TARNWICK_NETNS_PASSWORD_FILE": self.password_file,
            "TARNWICK_NETNS_CANARY": self.canary,
            "TARNWICK_NETNS_WITHOUT_IPTABLES": "1" if self.without_iptables else "0",
        }
        for k in ("TARNWICK_SOURCE_DIR", "TARNWICK_BINARY_DIR", "QT_LOGGING_RULES"):
            if k in os.environ:
                env[k] = os.environ[k]
        env.update(self.driver_env)
        return env

    def run_driver(self, argv, as_root=False):
        """Run ARGV as the test user (or, with as_root, as root with the test user's
        environment) inside the client namespace; returns its exit status. The program is
        copied into the user's folder first, so that it runs wherever the build tree lies."""
        if not self.user:
            raise BedError("the bed has no test user")
        prog = argv[0]
        copy = os.path.join(self.user_dir, "bin", os.path.basename(prog))
        for source in [prog] + self.copies + self.launcher[:1]:
            target = os.path.join(self.user_dir, "bin", os.path.basename(source))
            shutil.copy2(source, target)
            os.chown(target, self.uid, self.gid)
            os.chmod(target, 0o700)
        if self.user2:
            for source in self.copies:
                target = os.path.join(self.user2_dir, "bin", os.path.basename(source))
                shutil.copy2(source, target)
                os.chown(target, self.uid2, self.gid2)
                os.chmod(target, 0o700)
        inner = ["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid),
                 "--init-groups", "--", copy] + list(argv[1:])
        if self.launcher:
            # The tests' launcher in front of the driver (a display, a secret store); the bed's
            # home is already the private one.
            launcher = os.path.join(self.user_dir, "bin", os.path.basename(self.launcher[0]))
            wrapped = [launcher] + self.launcher[1:] + ["--", copy] + list(argv[1:])
            inner = inner[:inner.index("--") + 1] + wrapped
        else:
            wrapped = [copy] + list(argv[1:])
        if as_root:
            inner = wrapped
        steps = []
        if self.without_iptables:
            steps += self._hide_iptables()
        steps += self._overlay_steps()
        steps += ["mount --bind %s %s" % (shlex.quote(src), shlex.quote(dst))
                  for src, dst in self.driver_binds]
        if steps:
            # Run as root inside the driver's own mount namespace (made by `ip netns exec`).
            inner = ["sh", "-c", "set -e; %s; exec \"$@\"" % "; ".join(steps), "sh"] + inner
        if self.artifacts:
            d = os.path.join(self.user_dir, "artifacts")
            os.makedirs(d, mode=0o700, exist_ok=True)
            os.chown(d, self.uid, self.gid)
            self.driver_env["TARNWICK_ARTIFACTS_DIR"] = d
        env = self.driver_environment()
        p = subprocess.Popen(["ip", "netns", "exec", self.client] + inner, env=env,
                             cwd=env["HOME"], stdin=subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append(("driver", p))
        try:
            return p.wait(timeout=self.remaining())
        except subprocess.TimeoutExpired:
            log("driver timed out after the bed's limit of %ds" % self.timeout)
            return 1

    def _overlay_steps(self):
        steps = []
        for n, (folder, files) in enumerate(sorted(self.overlays.items())):
            base = os.path.join(self.tmp, "overlay-%d" % n)
            upper, work = os.path.join(base, "upper"), os.path.join(base, "work")
            os.makedirs(upper)
            os.makedirs(work)
            for name, source in files:
                shutil.copyfile(source, os.path.join(upper, name))
                os.chmod(os.path.join(upper, name), 0o755)
            steps.append("mount -t overlay overlay -o %s %s" % (
                shlex.quote("lowerdir=%s,upperdir=%s,workdir=%s" % (folder, upper, work)),
                shlex.quote(folder)))
        return steps

    def _hide_iptables(self):
        """A machine without iptables: inside the driver's own mount namespace (made by `ip
        netns exec`), /etc/alternatives is replaced by a copy without the iptables links."""
        alt = os.path.join(self.root_dir, "alternatives")
        os.mkdir(alt)
        for entry in os.listdir("/etc/alternatives"):
            if entry.startswith(("iptables", "ip6tables", "ebtables", "arptables")):
                continue
            src = os.path.join("/etc/alternatives", entry)
            if os.path.islink(src):
                os.symlink(os.readlink(src), os.path.join(alt, entry))
        os.chmod(self.root_dir, 0o711)
        return ["mount --bind %s /etc/alternatives" % shlex.quote(alt),
                'if command -v iptables >/dev/null; then echo "iptables still there" >&2; exit 1; fi']

    # ----- teardown ---------------------------------------------------------------------
    def _stop(self, name, p):
        if p.poll() is not None:
            return
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(timeout=5)

    def teardown(self):
        """Remove everything; returns a list of problems (empty when all is well)."""
        if self.torn_down:
            return []
        self.torn_down = True
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        problems = []

        def attempt(what, fn):
            try:
                fn()
            except Exception as e:  # keep going: every resource must still be removed
                problems.append("%s: %s" % (what, e))

        for fn in reversed(self.cleanups):
            attempt("fixture cleanup", fn)
        if self.artifacts and self.tmp:
            attempt("artifacts", self._copy_artifacts)
        for name, p in reversed(self.procs):
            attempt("stop " + name, lambda p=p, name=name: self._stop(name, p))
        for ns in reversed(self.namespaces):
            attempt("namespace " + ns, lambda ns=ns: remove_namespace(ns))
        for d in self.etc_dirs:
            attempt(d, lambda d=d: remove_etc_dir(d))
        if self.user:
            attempt("user", lambda: remove_user(self.user))
        if self.user2:
            attempt("second user", lambda: remove_user(self.user2))
        if self.dropin:
            attempt("drop-in", lambda: remove_file(self.dropin))
            attempt("drop-in", lambda: remove_file(self.dropin + ".new"))
        if self.want_user and getattr(self, "canary", None) and os.path.exists(self.canary):
            problems.append("the password was run by a shell: %s exists" % self.canary)
        if self.tmp:
            if os.environ.get("TARNWICK_BED_KEEP"):
                log("kept", self.tmp)
            else:
                attempt("temp dir", lambda: shutil.rmtree(self.tmp, ignore_errors=True))
        attempt("state", lambda: remove_file(self.state_file))
        if self.saved_tables is not None:
            now = machine_tables()
            for tool in sorted(now):
                if now[tool] != self.saved_tables[tool]:
                    problems.append("the machine's own %s output changed:\nbefore:\n%s\nafter:\n%s"
                                    % (tool, self.saved_tables[tool], now[tool]))
        return problems


    def _copy_artifacts(self):
        src = os.path.join(self.user_dir, "artifacts")
        if not os.path.isdir(src):
            return
        os.makedirs(self.artifacts, exist_ok=True)
        for entry in os.listdir(src):
            path = os.path.join(src, entry)
            if os.path.isfile(path) and not os.path.islink(path):
                shutil.copyfile(path, os.path.join(self.artifacts, entry))


def remove_file(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def remove_etc_dir(d):
    shutil.rmtree(d, ignore_errors=True)
    try:
        os.rmdir("/etc/netns")  # only when no other bed uses it
    except OSError:
        pass


def remove_namespace(ns):
    if not os.path.exists("/run/netns/" + ns):
        return
    # Whatever still runs in our namespace was started by this bed (or by its driver).
    for _ in range(50):
        res = run(["ip", "netns", "pids", ns], check=False)
        pids = [int(x) for x in res.stdout.split()]
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    run(["ip", "netns", "del", ns])


def remove_user(name):
    try:
        pwd.getpwnam(name)
    except KeyError:
        return
    run(["userdel", name], check=False)
    try:
        pwd.getpwnam(name)
        raise BedError("userdel %s failed" % name)
    except KeyError:
        pass
    # sudo's credential cache for the user
    for d in ("/run/sudo/ts", "/var/run/sudo/ts"):
        remove_file(os.path.join(d, name))


def cleanup_stale():
    """Remove what beds killed without a teardown (SIGKILL) left behind."""
    if not os.path.isdir(STATE_DIR):
        return
    for entry in os.listdir(STATE_DIR):
        if not entry.endswith(".json"):
            continue
        try:
            pid = int(entry[:-5])
        except ValueError:
            continue
        if alive(pid):
            continue
        path = os.path.join(STATE_DIR, entry)
        try:
            with open(path) as f:
                state = json.load(f)
        except (OSError, ValueError):
            remove_file(path)
            continue
        log("removing what bed %d left behind" % pid)
        for ns in state.get("namespaces") or []:
            try:
                remove_namespace(ns)
            except BedError as e:
                log(e)
        for d in state.get("etc_dirs") or []:
            remove_etc_dir(d)
        if state.get("user"):
            remove_user(state["user"])
        if state.get("user2"):
            remove_user(state["user2"])
        if state.get("dropin"):
            remove_file(state["dropin"])
            remove_file(state["dropin"] + ".new")
        if state.get("tmp"):
            shutil.rmtree(state["tmp"], ignore_errors=True)
        remove_file(path)


def can_run():
    if os.geteuid() != 0:
        return "not root"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    for tool in ("ip", "setpriv", "useradd", "chpasswd", "visudo", "sudo"):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            return "no " + tool
    return None


def install_signal_handlers():
    def handler(signum, frame):
        raise Interrupted("signal %d" % signum)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, handler)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run", help="set up, run a driver as the test user in the client namespace, tear down")
    r.add_argument("--tag", default="bed", help="1-8 letters/digits in every name")
    r.add_argument("--timeout", type=float, default=240, help="seconds for the whole run")
    r.add_argument("--without-iptables", action="store_true",
                   help="the driver sees a machine without iptables/ip6tables")
    r.add_argument("--host", action="append", default=[], metavar="NAME=ADDR",
                   help="an /etc/hosts entry of the client namespace")
    r.add_argument("--dns", action="append", default=[], metavar="NAME=ADDR",
                   help="a name that the DNS stand-in answers")
    r.add_argument("--fixture", action="append", default=[], metavar="FILE[:ARG]",
                   help="a Python file whose setup(bed, arg) adds stand-ins")
    r.add_argument("--env", action="append", default=[], metavar="K=V",
                   help="an environment variable for the driver")
    r.add_argument("--second-user", action="store_true",
                   help="a second test user (no sudo rights) with folders of its own")
    r.add_argument("--as-root", action="store_true",
                   help="run the driver as root (with the test user's environment)")
    r.add_argument("--launcher", metavar="PROGRAM",
                   help="run the driver through PROGRAM [LAUNCHER_ARGS] -- DRIVER (the tests' launcher)")
    r.add_argument("--launcher-arg", action="append", default=[], metavar="ARG",
                   help="an option for the launcher")
    r.add_argument("--copy", action="append", default=[], metavar="FILE",
                   help="a program copied beside the driver, into the test user's folder")
    r.add_argument("--artifacts", metavar="DIR",
                   help="copy what the driver writes to $TARNWICK_ARTIFACTS_DIR into DIR")
    r.add_argument("--password", metavar="TEXT",
                   help="the test user's password instead of the awkward one (for a demonstration)")
    r.add_argument("--interrupt-ends", action="store_true",
                   help="SIGINT, SIGTERM or SIGHUP end the run as a success (a demonstration "
                        "that a person stops)")
    r.add_argument("driver", nargs=argparse.REMAINDER)
    sub.add_parser("cleanup", help="remove what killed beds left behind")
    args = ap.parse_args(argv)

    if args.cmd == "cleanup":
        if os.geteuid() != 0:
            return SKIP
        cleanup_stale()
        return 0

    driver = args.driver[1:] if args.driver[:1] == ["--"] else args.driver
    if not driver:
        ap.error("no driver given")
    why = can_run()
    if why:
        print("SKIP: netns test bed cannot run: " + why, flush=True)
        return SKIP

    install_signal_handlers()
    bed = Bed(tag=args.tag, without_iptables=args.without_iptables, timeout=args.timeout)
    bed.artifacts = os.path.abspath(args.artifacts) if args.artifacts else None
    bed.chosen_password = args.password
    bed.want_second_user = args.second_user
    bed.copies = [os.path.abspath(c) for c in args.copy]
    if args.launcher:
        bed.launcher = [os.path.abspath(args.launcher)] + args.launcher_arg
    status = 1
    try:
        bed.setup()
        for item in args.host:
            name, _, addr = item.partition("=")
            bed.add_host(addr, name)
        for item in args.dns:
            name, _, addr = item.partition("=")
            bed.add_dns(addr, name)
        for k, _, v in (e.partition("=") for e in args.env):
            bed.driver_env[k] = v
        for fixture in args.fixture:
            bed.load_fixture(fixture)
        bed.start_standins()
        status = bed.run_driver(driver, as_root=args.as_root)
        if status < 0:
            log("driver ended by signal %d" % -status)
            status = 1
    except Interrupted as e:
        if args.interrupt_ends:
            status = 0
        else:
            log("error:", e)
            status = 1
    except BedError as e:
        log("error:", e)
        status = 1
    finally:
        problems = bed.teardown()
        for p in problems:
            log("teardown:", p)
        if problems and status in (0, SKIP):
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
