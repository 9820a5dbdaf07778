"""Bed fixture: real OpenVPN servers in the services namespace.

    --fixture openvpn_server.py

Makes a CA, a server and a client certificate with easy-rsa (batch mode, EC keys) under the
bed's root folder, and starts Debian's OpenVPN twice in the services namespace on the server
address: over UDP (port 1195, tunnel 198.18.0.0/24) and over TCP (port 1196, tunnel
198.18.1.0/24), both "dev tap" and "dh none". Pid files and logs stay in the bed's folder;
nothing goes under /etc/openvpn. The echo stand-ins listen on every services address, so a
driver reaches 198.18.0.1 / 198.18.1.1 port 80 only through a working tunnel.

The driver gets:
    TARNWICK_OVPN_OBFUSCATE  a root-owned copy of the "openvpn-obfuscate" stand-in beside this file
    TARNWICK_OVPN_MATERIAL   folder (readable by the test user) with ca.crt, client.crt, client.key
    TARNWICK_OVPN_SERVER     the server address
    TARNWICK_OVPN_UDP_PORT, TARNWICK_OVPN_TCP_PORT
    TARNWICK_OVPN_UDP_PEER, TARNWICK_OVPN_TCP_PEER   the servers' tunnel addresses
"""
import os
import shutil
import subprocess
import sys

OPENVPN = "/usr/sbin/openvpn"
EASYRSA = "/usr/share/easy-rsa"
SERVERS = (
    # name, proto directive, port, tunnel network, server's tunnel address
    ("udp", "udp4", 1195, "198.18.0.0", "198.18.0.1"),
    ("tcp", "tcp4-server", 1196, "198.18.1.0", "198.18.1.1"),
)


def _easyrsa(bedmodule, pki_home, *args):
    env = dict(os.environ)
    env.update({"EASYRSA_BATCH": "1", "EASYRSA_ALGO": "ec", "EASYRSA_CURVE": "prime256v1",
                "EASYRSA_PKI": os.path.join(pki_home, "pki")})
    res = subprocess.run([os.path.join(pki_home, "easyrsa")] + list(args), cwd=pki_home,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if res.returncode != 0:
        raise bedmodule.BedError("easyrsa %s failed: %s" % (" ".join(args),
                                                     res.stdout.decode(errors="replace")))


def make_certificates(bedmodule, home):
    shutil.copytree(EASYRSA, home, symlinks=True)
    _easyrsa(bedmodule, home, "init-pki")
    _easyrsa(bedmodule, home, "--req-cn=Tarnwick bed CA", "build-ca", "nopass")
    _easyrsa(bedmodule, home, "build-server-full", "server", "nopass")
    _easyrsa(bedmodule, home, "build-client-full", "client", "nopass")
    pki = os.path.join(home, "pki")
    return {"ca": os.path.join(pki, "ca.crt"),
            "server_cert": os.path.join(pki, "issued", "server.crt"),
            "server_key": os.path.join(pki, "private", "server.key"),
            "client_cert": os.path.join(pki, "issued", "client.crt"),
            "client_key": os.path.join(pki, "private", "client.key")}


def server_config(folder, certs, address, name, proto, port, network):
    return "\n".join([
        "mode server", "tls-server",
        "local %s" % address, "port %d" % port, "proto %s" % proto,
        "dev tap", "dev-type tap",
        "server %s 255.255.255.0" % network,
        "dh none",
        "ca %s" % certs["ca"], "cert %s" % certs["server_cert"], "key %s" % certs["server_key"],
        "keepalive 2 10",
        "writepid %s" % os.path.join(folder, "openvpn-%s.pid" % name),
        "log %s" % os.path.join(folder, "openvpn-%s.log" % name),
        "verb 3", ""])


def setup(bed, arg):
    bedmodule = sys.modules[type(bed).__module__]  # the bed's own module

    folder = os.path.join(bed.root_dir, "openvpn")
    os.makedirs(folder, mode=0o700)
    certs = make_certificates(bedmodule, os.path.join(folder, "easy-rsa"))

    material = os.path.join(bed.user_dir, "openvpn-material")
    os.makedirs(material, mode=0o700)
    for src, dst in ((certs["ca"], "ca.crt"), (certs["client_cert"], "client.crt"),
                     (certs["client_key"], "client.key")):
        shutil.copyfile(src, os.path.join(material, dst))
        os.chown(os.path.join(material, dst), bed.uid, bed.gid)
        os.chmod(os.path.join(material, dst), 0o600)
    os.chown(material, bed.uid, bed.gid)

    address = bedmodule.SERVER_V4
    for name, proto, port, network, peer in SERVERS:
        conf = os.path.join(folder, "server-%s.conf" % name)
        with open(conf, "w") as f:
            f.write(server_config(folder, certs, address, name, proto, port, network))
        bed.spawn(bed.services, [OPENVPN, "--config", conf], "openvpn-" + name)
        bed.driver_env["TARNWICK_OVPN_%s_PORT" % name.upper()] = str(port)
        bed.driver_env["TARNWICK_OVPN_%s_PEER" % name.upper()] = peer

    def ready(name):
        try:
            with open(os.path.join(folder, "openvpn-%s.log" % name), errors="replace") as f:
                return "Initialization Sequence Completed" in f.read()
        except FileNotFoundError:
            return False

    for name, *_ in SERVERS:
        bed.wait_for("OpenVPN server " + name,
                     lambda name=name: ready(name) or bed._dead_standin(), timeout=30)
    dead = bed._dead_standin()
    if dead:
        raise bedmodule.BedError("%s ended early, see %s" % (dead, folder))

    # The obfuscating build's stand-in, owned by root: sudo runs it as root.
    wrapper = os.path.join(bed.tmp, "openvpn-obfuscate")
    shutil.copyfile(os.path.join(os.path.dirname(os.path.abspath(__file__)), "openvpn-obfuscate"),
                    wrapper)
    os.chmod(wrapper, 0o755)
    bed.driver_env["TARNWICK_OVPN_OBFUSCATE"] = wrapper
    bed.driver_env["TARNWICK_OVPN_MATERIAL"] = material
    bed.driver_env["TARNWICK_OVPN_SERVER"] = address
