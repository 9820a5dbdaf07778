#!/usr/bin/env python3
"""Checks of what the client installs.

  check_package.py install BUILD_DIR   `cmake --install` into a scratch prefix: the file list,
                                       the desktop entry (desktop-file-validate), the AppStream
                                       metadata (appstreamcli), the icons, the manual page
  check_package.py deb BUILD_DIR       `cpack -G DEB` into a scratch folder, installed with
                                       `dpkg --root` into a scratch root: the file list, lintian
                                       (pedantic, experimental and info tags too), the Depends,
                                       Recommends and Homepage fields, and every program that
                                       the root-run scripts and the client run against them
  check_package.py makefiles BUILD_DIR the client and its installed files configured, built
                                       from scratch and installed with CMake's "Unix
                                       Makefiles" generator in a scratch folder

Nothing is installed into the machine's own root.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
METAINFO = "share/metainfo/com.tarnwick_vpn.client.metainfo.xml"

# Every file the installation holds, relative to the prefix.
INSTALLED = sorted(
    ["bin/tarnwick-vpn",
     "share/doc/tarnwick-vpn/changelog.gz",
     "share/doc/tarnwick-vpn/copyright",
     "share/applications/tarnwick-vpn.desktop",
     "share/icons/hicolor/scalable/apps/tarnwick-vpn.svg",
     "share/lintian/overrides/tarnwick-vpn",
     "share/man/man1/tarnwick-vpn.1.gz",
     METAINFO]
    + ["share/icons/hicolor/%dx%d/apps/tarnwick-vpn.png" % (s, s) for s in ICON_SIZES])

# The package holds exactly what `cmake --install` puts in place.
PACKAGED = INSTALLED

# The QML modules the views load: dpkg-shlibdeps does not see them, so the package names them.
QML_PACKAGES = [
    "qml-module-qtqml", "qml-module-qtquick2", "qml-module-qtquick-window2",
    "qml-module-qtquick-controls", "qml-module-qtquick-controls2",
    "qml-module-qtquick-templates2", "qml-module-qtquick-layouts", "qml-module-qtquick-dialogs",
    "qml-module-qtquick-privatewidgets", "qml-module-qt-labs-platform",
]
# Libraries the binary links, found by dpkg-shlibdeps.
LINKED_PACKAGES = ["libc6", "libstdc++6", "libqt5core5a", "libqt5gui5", "libqt5widgets5",
                   "libqt5network5", "libqt5qml5", "libqt5xml5", "libqt5dbus5"]
# A Secret Service provider: without one no password can be saved.
RECOMMENDED = ["gnome-keyring", "fonts-liberation", "qttranslations5-l10n"]

# The programs the client itself starts, as it names them (the root-run scripts are read from
# scripts/ instead). The obfuscating OpenVPN build is not in Debian and not in the package.
CLIENT_PROGRAMS = ["sudo", "whoami", "/bin/kill", "/usr/bin/unzip", "date", "openvpn", "curl",
                   "ping", "bash", "/bin/bash", "ip", "pptpsetup", "pon", "poff", "cp",
                   "touch", "truncate"]
# Commands of the scripts whose name is made at run time, with what they can be.
DYNAMIC_COMMANDS = {"$tool-restore": ["iptables-restore", "ip6tables-restore"]}
# The PATH the scripts run with as root (sudo's secure_path, pppd's hooks).
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(args, timeout=240, **kwargs):
    print("+ " + " ".join(args), flush=True)
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True, timeout=timeout,
                          **kwargs).stdout


def output_of(args, timeout=240):
    """Exit status and output (both streams) of a checker."""
    print("+ " + " ".join(args), flush=True)
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout)
    return result.returncode, result.stdout


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_tree(prefix, expected, exec_path):
    """The installed tree under prefix: exactly the expected files, a valid desktop entry whose
    Exec= and TryExec= are exec_path and whose icon is there in every size, AppStream metadata
    that appstreamcli accepts, and a manual page with its sections."""
    check(files_under(prefix) == expected,
          "installed files:\n  %s\nexpected:\n  %s" % ("\n  ".join(files_under(prefix)),
                                                     "\n  ".join(expected)))
    binary = os.path.join(prefix, "bin/tarnwick-vpn")
    check(os.access(binary, os.X_OK), "the binary is not executable")

    entry = os.path.join(prefix, "share/applications/tarnwick-vpn.desktop")
    status, text = output_of(["desktop-file-validate", entry])
    check(status == 0 and not text.strip(), "desktop-file-validate: " + text)
    with open(entry, encoding="utf-8") as f:
        fields = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    for key in ("Exec", "TryExec"):
        check(fields.get(key) == exec_path, "%s=%s, expected %s" % (key, fields.get(key),
                                                                  exec_path))
    check(fields.get("Icon") == "tarnwick-vpn", "Icon=%s" % fields.get("Icon"))
    for key in ("GenericName", "Name[ru]", "Comment[ru]", "GenericName[ru]"):
        check(fields.get(key, "").strip() != "", "the desktop entry has no %s" % key)
    for size in ICON_SIZES:
        icon = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/tarnwick-vpn.png" % (size,
                                                                                      size))
        if os.path.exists(icon):
            check(png_size(icon) == (size, size), "%s is %s" % (icon, png_size(icon)))

    metainfo = os.path.join(prefix, METAINFO)
    if os.path.exists(metainfo):
        status, text = output_of(["appstreamcli", "validate", "--no-net", "--pedantic",
                                  metainfo])
        print(text)
        check(status == 0 and not re.search(r"^[EWIP]: ", text, re.M),
              "appstreamcli validate: " + text)
        with open(metainfo, encoding="utf-8") as f:
            launchable = re.search(r'<launchable type="desktop-id">([^<]*)<', f.read())
        check(launchable and launchable.group(1) == os.path.basename(entry),
              "the metadata's launchable is not the desktop entry")

    man = os.path.join(prefix, "share/man/man1/tarnwick-vpn.1.gz")
    if os.path.exists(man):
        text = run(["gzip", "-dc", man])
        check(text.startswith(".TH TARNWICK-VPN 1"), "the manual page does not start with .TH")
        sections = re.findall(r'^\.SH "?([^"\n]*)"?$', text, re.M)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                        "ENVIRONMENT", "FILES", "SEE ALSO"):
            check(section in sections, "the manual page has no %s section" % section)


def install(build, scratch):
    prefix = os.path.join(scratch, "usr")
    run(["cmake", "--install", build, "--prefix", prefix])
    check_tree(prefix, INSTALLED, os.path.join(prefix, "bin/tarnwick-vpn"))


def relation_names(field):
    """Package names of a Depends or Recommends field, alternatives included."""
    names = []
    for relation in field.split(","):
        for alternative in relation.split("|"):
            name = re.sub(r"\s*\(.*\)", "", alternative).strip()
            if name:
                names.append(name)
    return names


def list_packages(path):
    """The packages of one of tools/debian-packages*.txt."""
    with open(path) as f:
        return [w for line in f for w in line.split("#", 1)[0].split()]


# -- the commands of the root-run scripts --------------------------------------------------

def word_values(word, bindings):
    """The texts a word of the shell syntax tree can have, and False when part of it is only
    known at run time (then the text names the variable, "$NAME"). A variable of an enclosing
    `for NAME in WORDS` loop over fixed words takes each of them."""
    values, literal = [""], True
    for part in word.get("Parts", []):
        kind = part.get("Type")
        if kind in ("Lit", "SglQuoted"):
            choices = [part.get("Value", "")]
        elif kind == "DblQuoted":
            choices, inner_literal = word_values(part, bindings)
            literal = literal and inner_literal
        elif (kind == "ParamExp" and part["Param"]["Value"] in bindings
              and not set(part) & {"Exp", "Slice", "Repl", "Index", "Length", "Excl", "Width"}):
            choices = bindings[part["Param"]["Value"]]
        elif kind == "ParamExp":
            choices = ["$" + part["Param"]["Value"]]
            literal = False
        else:
            choices = ["$(...)"]
            literal = False
        values = [v + c for v in values for c in choices]
    return values, literal


def walk(node, function, bindings, visit):
    """Calls visit(node, function, bindings) for every function declaration and every simple
    command, with the function it is in and the fixed values of the loop variables around it."""
    if isinstance(node, list):
        for item in node:
            walk(item, function, bindings, visit)
        return
    if not isinstance(node, dict):
        return
    kind = node.get("Type")
    if kind == "FuncDecl":
        visit(node, function, bindings)
        walk(node.get("Body"), node["Name"]["Value"], bindings, visit)
        return
    if kind == "CallExpr" and node.get("Args"):
        visit(node, function, bindings)
    if kind == "ForClause" and node["Loop"].get("Type") == "WordIter":
        items = [word_values(w, bindings) for w in node["Loop"].get("Items", [])]
        if items and all(literal for _, literal in items):
            bindings = dict(bindings)
            bindings[node["Loop"]["Name"]["Value"]] = [v for values, _ in items for v in values]
    for key, value in node.items():
        if key not in ("Pos", "End"):
            walk(value, function, bindings, visit)


def script_commands(path):
    """The commands a shell script runs: {command: where} for those it needs, and the set of
    those it looks for first (`command -v NAME`) and runs only when they are there."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # shfmt's parser takes no blank in an unquoted array subscript (bash's ${a[$b $c]}); the
    # quoted form means the same.
    text = re.sub(r"\b([A-Za-z_]\w*)\[([^]\"' ]+ [^]\"']*)\]", r'\1["\2"]', text)
    tree = json.loads(run(["shfmt", "--to-json", "-ln", "bash"], input=text, timeout=60))
    calls, functions = [], set()

    def visit(node, function, bindings):
        if node["Type"] == "FuncDecl":
            functions.add(node["Name"]["Value"])
        else:
            calls.append(([word_values(w, bindings) for w in node["Args"]], function,
                          node["Pos"]["Line"]))
    walk(tree, None, {}, visit)
    # Functions that run their arguments as a command ("$@"): their first argument is one.
    runners = {fn for words, fn, _ in calls if fn and words[0] == (["$@"], False)}
    builtins = set(run(["bash", "-c", "compgen -b; compgen -k"]).split()) | {"[", "[["}

    needed, optional, unknown = {}, set(), []
    for words, _, line in calls:
        where = "%s:%d" % (os.path.basename(path), line)
        names, literal = words[0]
        if names[0] in runners and len(words) > 1:
            names, literal = words[1]
        if names == ["command"] and len(words) > 2 and words[1] == (["-v"], True):
            optional.update(words[2][0])
            continue
        if not literal:
            if names == ["$@"]:
                continue
            if names[0] in DYNAMIC_COMMANDS:
                names = DYNAMIC_COMMANDS[names[0]]
            else:
                unknown.append("%s %s" % (where, names[0]))
                continue
        for name in names:
            if name not in builtins and name not in functions:
                needed.setdefault(name, where)
    for entry in unknown:
        check(False, "%s: a command made at run time; name what it can be in DYNAMIC_COMMANDS"
              % entry)
    for name in optional:
        needed.pop(name, None)
    return needed, optional


def package_of(command):
    """The Debian package that holds a command as root finds it, or None."""
    path = command if command.startswith("/") else shutil.which(command, path=ROOT_PATH)
    if not path:
        return None
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/"):
            candidates.append(p[4:])
        else:
            candidates.append("/usr" + p)
    for p in candidates:
        result = subprocess.run(["dpkg-query", "-S", p], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        for line in result.stdout.splitlines():
            if line.startswith("diversion "):
                continue
            owners, _, owned = line.rpartition(": ")
            if owned == p:
                return owners.split(", ")[0].split(":")[0]
    return None


def essential(package):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Essential}", package],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout.strip() == "yes"


def check_commands(depends):
    """Every program that a root-run script or the client runs comes with the package: its
    Debian package is in Depends or is essential. Every program package in Depends is needed by
    one of them."""
    needed = {}
    scripts = os.path.join(SOURCE, "scripts")
    for name in sorted(os.listdir(scripts)):
        commands, optional = script_commands(os.path.join(scripts, name))
        print("%s runs %s; only when there: %s" % (name, " ".join(sorted(commands)),
                                                   " ".join(sorted(optional)) or "-"))
        for command, where in commands.items():
            needed.setdefault(command, where)
    for program in CLIENT_PROGRAMS:
        needed.setdefault(program, "the client")

    used = set()
    for command, where in sorted(needed.items()):
        package = package_of(command)
        check(package is not None,
              "%s (%s): not installed here, so its package is unknown" % (command, where))
        if package is None:
            continue
        used.add(package)
        check(package in depends or essential(package),
              "%s (%s) is in package %s, which Depends lacks" % (command, where, package))
    programs = [p for p in depends if p not in QML_PACKAGES and p not in LINKED_PACKAGES
                and not p.startswith("lib")]
    for package in programs:
        check(package in used, "Depends names %s, which no script or program of the client "
                               "needs" % package)


def dpkg_root_install(package, scratch):
    """The package installed with dpkg into an empty scratch root. The root holds no other
    package, so the dependencies are taken as met."""
    root = os.path.join(scratch, "dpkg-root")
    admin = os.path.join(root, "var/lib/dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()
    # dpkg installs files as root's: a user who is not root runs it as root of a user
    # namespace of its own.
    as_root = [] if os.geteuid() == 0 else ["unshare", "--map-root-user"]
    status, text = output_of(as_root + ["dpkg", "--root", root, "--log", "/dev/null",
                                        "--force-depends", "--install", package])
    print(text)
    check(status == 0, "dpkg --root --install failed")
    state = run(["dpkg-query", "--admindir", admin, "-W", "-f", "${Status}", "tarnwick-vpn"])
    check(state == "install ok installed", "installed state: " + state)
    listed = run(["dpkg-query", "--admindir", admin, "-L", "tarnwick-vpn"]).split()
    files = sorted(os.path.relpath(p, "/usr") for p in listed
                   if os.path.isfile(os.path.join(root, p.lstrip("/"))))
    check(files == PACKAGED, "dpkg lists %s" % files)
    status, text = output_of(as_root + ["dpkg", "--root", root, "--verify", "tarnwick-vpn"])
    check(status == 0 and not text.strip(), "dpkg --verify: " + text)
    return root


def deb(build, scratch):
    out = os.path.join(scratch, "out")
    run(["cpack", "-G", "DEB", "-B", out], cwd=build)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    check(len(debs) == 1, "cpack wrote %s" % debs)
    if len(debs) != 1:
        return
    package = os.path.join(out, debs[0])
    check(re.fullmatch(r"tarnwick-vpn_[0-9.]+(-[0-9]+)?_amd64\.deb", debs[0]) is not None,
          "package file name " + debs[0])

    root = dpkg_root_install(package, scratch)
    check_tree(os.path.join(root, "usr"), PACKAGED, "/usr/bin/tarnwick-vpn")
    # Nothing outside /usr but dpkg's own database.
    check(sorted(os.listdir(root)) == ["usr", "var"], "top-level folders " + str(os.listdir(root)))
    check(run(["dpkg-deb", "-f", package, "Package"]).strip() == "tarnwick-vpn", "Package")
    control = os.path.join(scratch, "control")
    run(["dpkg-deb", "-e", package, control])
    check(sorted(os.listdir(control)) == ["control", "md5sums"],
          "the package's control files: %s" % os.listdir(control))

    depends = relation_names(run(["dpkg-deb", "-f", package, "Depends"]).strip())
    recommends = relation_names(run(["dpkg-deb", "-f", package, "Recommends"]).strip())
    print("Depends: %s\nRecommends: %s" % (", ".join(depends), ", ".join(recommends)))
    for name in QML_PACKAGES + LINKED_PACKAGES:
        check(name in depends, "Depends lacks " + name)
    for name in RECOMMENDED:
        check(name in recommends, "Recommends lacks " + name)
    names = depends + recommends
    check(len(names) == len(set(names)), "Depends and Recommends name a package twice")
    # Every package named exists in the archive this machine uses.
    known = run(["apt-cache", "policy"] + names)
    for name in names:
        check(re.search(r"^%s(:amd64)?:\n" % re.escape(name), known, re.M) is not None,
              "no package %s in the archive" % name)
    # The README's run command installs what the package needs at run time (the libraries
    # come with the development packages the build needs).
    setup = list_packages(os.path.join(SOURCE, "tools/debian-packages.txt"))
    for name in names:
        check(name in setup or name.startswith("lib"),
              "tools/debian-packages.txt lacks %s, which the package needs" % name)
    homepage = run(["dpkg-deb", "-f", package, "Homepage"]).strip()
    check(homepage.startswith("https://"), "Homepage: " + homepage)
    check_commands(depends)

    # The obfuscating OpenVPN build is not in Debian: the package carries no stand-in of it.
    contents = run(["dpkg-deb", "-c", package])
    check("openvpn-obfuscate" not in contents, "the package ships openvpn-obfuscate")

    status, text = output_of(["lintian", "-EviIL", "+pedantic", "--tag-display-limit", "0",
                              package])
    print("lintian:\n" + text)
    tags = [line for line in text.splitlines() if re.match(r"[EWIPX]: ", line)]
    check(status == 0 and not tags, "lintian reports:\n" + "\n".join(tags))


def makefiles(build, scratch):
    """The client and everything it installs (what the README's run command builds, without the
    tests) configured and built from scratch with the Makefiles generator, with the flag icons
    the set-up fetched and the compiler launcher of the build that runs this."""
    cache = run(["cmake", "-L", "-N", build])
    launcher = re.search(r"^CMAKE_CXX_COMPILER_LAUNCHER:\w+=(.*)$", cache, re.M)
    tree = os.path.join(scratch, "makefiles")
    args = ["cmake", "-S", SOURCE, "-B", tree, "-G", "Unix Makefiles", "-DBUILD_TESTING=OFF"]
    if launcher and launcher.group(1):
        args.append("-DCMAKE_CXX_COMPILER_LAUNCHER=" + launcher.group(1))
    run(args, timeout=300)
    # As many jobs as ctest counts for this test (PROCESSORS in tests/package/CMakeLists.txt).
    status, text = output_of(["cmake", "--build", tree, "--", "-j4"], timeout=840)
    check(status == 0, "make failed:\n" + "\n".join(text.splitlines()[-60:]))
    if status == 0:
        check(os.access(os.path.join(tree, "tarnwick-vpn"), os.X_OK), "no tarnwick-vpn built")
        prefix = os.path.join(scratch, "usr")
        run(["cmake", "--install", tree, "--prefix", prefix])
        check_tree(prefix, INSTALLED, os.path.join(prefix, "bin/tarnwick-vpn"))


def main():
    modes = {"install": install, "deb": deb, "makefiles": makefiles}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__)
        return 2
    tools = {"install": ["cmake", "desktop-file-validate", "appstreamcli"],
             "deb": ["cpack", "dpkg", "dpkg-deb", "lintian", "apt-cache", "desktop-file-validate",
                     "appstreamcli", "shfmt"],
             "makefiles": ["cmake", "make"]}[sys.argv[1]]
    for tool in tools:
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (tools/install-deps.sh --test)" % tool)
            return 1
    scratch = tempfile.mkdtemp(prefix="tarnwick-package-")
    try:
        modes[sys.argv[1]](os.path.abspath(sys.argv[2]), scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
