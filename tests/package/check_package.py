#!/usr/bin/env python3
"""Checks of what the client installs.

  check_package.py install BUILD_DIR   `cmake --install` into a scratch prefix: the file list,
                                       the desktop entry (desktop-file-validate), the icons
  check_package.py deb BUILD_DIR       `cpack -G DEB` into a scratch folder, unpacked into a
                                       scratch root: the file list, the Depends field, lintian

Nothing is installed into the machine's own root.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]

# Every file the installation holds, relative to the prefix.
INSTALLED = sorted(
    ["bin/tarnwick-vpn",
     "share/doc/tarnwick-vpn/changelog.gz",
     "share/doc/tarnwick-vpn/copyright",
     "share/applications/tarnwick-vpn.desktop",
     "share/icons/hicolor/scalable/apps/tarnwick-vpn.svg",
     "share/man/man1/tarnwick-vpn.1.gz"]
    + ["share/icons/hicolor/%dx%d/apps/tarnwick-vpn.png" % (s, s) for s in ICON_SIZES])

# The package holds exactly what `cmake --install` puts in place.
PACKAGED = INSTALLED

# What the client runs or loads besides the libraries it links: dpkg-shlibdeps does not see
# these, so the package must name them.
RUNTIME_PACKAGES = [
    "openvpn", "sudo", "iptables", "iproute2", "procps", "unzip", "curl", "iputils-ping",
    "pptp-linux", "ppp",
    "qml-module-qtqml", "qml-module-qtquick2", "qml-module-qtquick-window2",
    "qml-module-qtquick-controls", "qml-module-qtquick-controls2",
    "qml-module-qtquick-templates2", "qml-module-qtquick-layouts", "qml-module-qtquick-dialogs",
    "qml-module-qtquick-privatewidgets", "qml-module-qt-labs-platform",
]
# Libraries the binary links, found by dpkg-shlibdeps.
LINKED_PACKAGES = ["libc6", "libstdc++6", "libqt5core5a", "libqt5gui5", "libqt5widgets5",
                   "libqt5network5", "libqt5qml5", "libqt5xml5", "libsecret-1-0",
                   "libglib2.0-0"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(args, **kwargs):
    print("+ " + " ".join(args), flush=True)
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True, timeout=240,
                          **kwargs).stdout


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
    Exec= is exec_path and whose icon is there in every size."""
    check(files_under(prefix) == expected,
          "installed files:\n  %s\nexpected:\n  %s" % ("\n  ".join(files_under(prefix)),
                                                     "\n  ".join(expected)))
    binary = os.path.join(prefix, "bin/tarnwick-vpn")
    check(os.access(binary, os.X_OK), "the binary is not executable")

    entry = os.path.join(prefix, "share/applications/tarnwick-vpn.desktop")
    result = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0 and not result.stdout.strip(),
          "desktop-file-validate: " + result.stdout)
    with open(entry, encoding="utf-8") as f:
        fields = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    check(fields.get("Exec") == exec_path, "Exec=%s, expected %s" % (fields.get("Exec"),
                                                                     exec_path))
    check(fields.get("Icon") == "tarnwick-vpn", "Icon=%s" % fields.get("Icon"))
    for size in ICON_SIZES:
        icon = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/tarnwick-vpn.png" % (size,
                                                                                      size))
        if os.path.exists(icon):
            check(png_size(icon) == (size, size), "%s is %s" % (icon, png_size(icon)))

    man = os.path.join(prefix, "share/man/man1/tarnwick-vpn.1.gz")
    if os.path.exists(man):
        text = run(["gzip", "-dc", man])
        check(text.startswith(".TH TARNWICK-VPN 1"), "the manual page does not start with .TH")


def install(build, scratch):
    prefix = os.path.join(scratch, "usr")
    run(["cmake", "--install", build, "--prefix", prefix])
    check_tree(prefix, INSTALLED, os.path.join(prefix, "bin/tarnwick-vpn"))


def relation_names(field):
    """Package names of a Depends field, alternatives included."""
    names = []
    for relation in field.split(","):
        for alternative in relation.split("|"):
            names.append(re.sub(r"\s*\(.*\)", "", alternative).strip())
    return names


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

    root = os.path.join(scratch, "root")
    run(["dpkg-deb", "-x", package, root])
    check_tree(os.path.join(root, "usr"), PACKAGED, "/usr/bin/tarnwick-vpn")
    # Nothing outside /usr.
    check(sorted(os.listdir(root)) == ["usr"], "top-level folders " + str(os.listdir(root)))

    field = run(["dpkg-deb", "-f", package, "Depends"]).strip()
    print("Depends: " + field)
    names = relation_names(field)
    for name in RUNTIME_PACKAGES + LINKED_PACKAGES:
        check(name in names, "Depends lacks " + name)
    check(len(names) == len(set(names)), "Depends names a package twice")
    # Every package named exists in the archive this machine uses.
    known = run(["apt-cache", "policy"] + names)
    for name in names:
        check(re.search(r"^%s:\n" % re.escape(name), known, re.M) is not None
              or re.search(r"^%s:amd64:\n" % re.escape(name), known, re.M) is not None,
              "no package %s in the archive" % name)
    check(run(["dpkg-deb", "-f", package, "Package"]).strip() == "tarnwick-vpn", "Package")

    # The obfuscating OpenVPN build is not in Debian: the package carries no stand-in of it.
    contents = run(["dpkg-deb", "-c", package])
    check("openvpn-obfuscate" not in contents, "the package ships openvpn-obfuscate")

    lint = subprocess.run(["lintian", "--tag-display-limit", "0", package],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=240)
    print("lintian:\n" + lint.stdout)
    errors = [l for l in lint.stdout.splitlines() if l.startswith("E:")]
    check(not errors and lint.returncode == 0, "lintian reports errors:\n" + "\n".join(errors))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("install", "deb"):
        print(__doc__)
        return 2
    for tool in ["cmake", "desktop-file-validate"] + (
            ["cpack", "dpkg-deb", "lintian", "apt-cache"] if sys.argv[1] == "deb" else []):
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (tools/install-deps.sh)" % tool)
            return 1
    scratch = tempfile.mkdtemp(prefix="tarnwick-package-")
    try:
        {"install": install, "deb": deb}[sys.argv[1]](os.path.abspath(sys.argv[2]), scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
