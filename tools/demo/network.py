"""Bed fixture of the demonstration (tools/demo/run): the service as a user meets it, every part
of it reached through the demonstration's tunnel.

    --fixture openvpn_server.py --fixture webapi_server.py --fixture gateway_server.py:tunnel
    --fixture /path/to/tools/demo/network.py

- The server list names five servers in five countries, each connecting to the bed's OpenVPN
  servers (UDP and TCP) with its own configuration in the archive of the code 12345678. Their public addresses, in the web API's namespace, answer ping and
  serve the speed-test file (tests/fixtures/speedtest_server.py), 32 MiB at 4 MiB/s.
- The OpenVPN servers' namespace forwards what their tunnels carry and the router sends the
  answers back, so with all traffic through the tunnel the web API, the servers and the
  gateway (on the UDP server's tunnel address) are reached through it.
- The web API stand-in answers the public-address request with the address it sees: the
  client's own before a connection, the tunnel's while connected, the exit address once the
  gateway took one. Its location answer is the country of the server whose address it is; the
  client's own network is in Germany, and the tunnels and the gateway's exit addresses are in
  the Netherlands.
"""
import base64
import importlib.util
import io
import json
import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TUNNELS = "198.18.0.0/23"
HOME_NETWORK = "192.0.2.0/24"
# id, country code, English and Russian names, public address
SERVERS = [
    (4, "NL", "Netherlands", "Нидерланды", "198.51.100.101"),
    (5, "DE", "Germany", "Германия", "198.51.100.102"),
    (6, "SE", "Sweden", "Швеция", "198.51.100.103"),
    (7, "US", "United States", "США", "198.51.100.104"),
    (8, "JP", "Japan", "Япония", "198.51.100.105"),
]
SPEEDTEST_BYTES = 32 << 20
SPEEDTEST_RATE = 4 << 20


def server_list(address, udp_port, tcp_port):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<servers>"]
    for sid, code, en, ru, public in SERVERS:
        out += ["  <server>",
                "    <id>%d</id><country_code>%s</country_code><lat>50.0</lat><lon>10.0</lon>"
                % (sid, code),
                "    <name_en>%s</name_en><name_ru>%s</name_ru><lan_ip>10.0.%d.1</lan_ip>"
                % (en, ru, sid),
                "    <public_ips><ip>%s</ip></public_ips>" % public,
                "    <services>",
                "      <ovpn_udp><ip>%s</ip><vpn_subnet>198.18.0.0/24</vpn_subnet>"
                "<service_id>%d</service_id><port>%d</port></ovpn_udp>"
                % (address, 10 * sid, udp_port),
                "      <ovpn_tcp><ip>%s</ip><vpn_subnet>198.18.1.0/24</vpn_subnet>"
                "<service_id>%d</service_id><port>%d</port></ovpn_tcp>"
                % (address, 10 * sid + 1, tcp_port),
                "    </services>",
                "  </server>"]
    return "\n".join(out + ["</servers>", ""])


def fixture_module(bedmodule, name):
    """A module of tests/fixtures, for what it defines."""
    found = importlib.util.spec_from_file_location(
        "demo_" + name, os.path.join(bedmodule.FIXTURES, name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def archive(bedmodule, material):
    """The configuration archive: one OpenVPN configuration per server, named after it, as
    webapi_server.py writes its one."""
    config = fixture_module(bedmodule, "webapi_server").client_config(material)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for _, _, en, _, _ in SERVERS:
            z.writestr("other os/%s.ovpn" % en, config)
    return buf.getvalue()


def setup(bed, arg):
    bedmodule = sys.modules[type(bed).__module__]
    env = bed.driver_env
    if env.get("TARNWICK_GATEWAY_ADDRESS") != env.get("TARNWICK_OVPN_UDP_PEER"):
        raise bedmodule.BedError("network.py needs openvpn_server.py, webapi_server.py and "
                                 "gateway_server.py:tunnel loaded before it")
    web = "tw%s%dw" % (bed.tag, bed.pid)

    # Through the tunnels to every address of the bed, and back.
    bed.sysctl(bed.services, "net.ipv4.ip_forward", 1)
    bed.ip(bed.router, "route", "add", TUNNELS, "via", bedmodule.SERVICES_V4)

    folder = os.path.join(bed.root_dir, "demo")
    os.makedirs(folder, mode=0o700)
    serve = []
    for _, _, _, _, public in SERVERS:
        bed.ip(web, "addr", "add", public + "/32", "dev", "eth0")
        serve += ["--serve", "%s:80=%d@%d" % (public, SPEEDTEST_BYTES, SPEEDTEST_RATE)]
    ready = os.path.join(folder, "speedtest-ready")
    bed.spawn(web, [bedmodule.PYTHON, os.path.join(bedmodule.FIXTURES, "speedtest_server.py")]
              + serve + ["--log", os.path.join(folder, "speedtest.jsonl"), "--ready", ready,
                         "--lifetime", "3600"],
              "speedtest")
    bed.wait_for("the speed-test servers",
                 lambda: os.path.exists(ready) or bed._dead_standin(), timeout=30)
    if bed._dead_standin():
        raise bedmodule.BedError("%s ended early, see %s" % (bed._dead_standin(), folder))

    countries = {TUNNELS: "NL;Netherlands", HOME_NETWORK: "DE;Germany"}
    for _, code, en, _, public in SERVERS:
        countries[public + "/32"] = "%s;%s" % (code, en)
    # The gateway's own exit addresses are the Dutch server's.
    for exit_address in fixture_module(bedmodule, "gateway").DEFAULT_EXITS:
        countries[exit_address + "/32"] = "NL;Netherlands"
    scenario = {
        "config:12345678": {"body_base64": base64.b64encode(
            archive(bedmodule, env["TARNWICK_OVPN_MATERIAL"])).decode()},
        "serverlist": {"body": server_list(bedmodule.SERVER_V4, int(env["TARNWICK_OVPN_UDP_PORT"]),
                                           int(env["TARNWICK_OVPN_TCP_PORT"]))},
        "myip": {"seen": [TUNNELS]},
        "geoip": {"countries": countries},
    }
    path = os.path.join(folder, "scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    # The stand-in's control endpoint answers in the web API's own namespace.
    subprocess.run(["ip", "netns", "exec", web, "curl", "-sSf", "-o", "/dev/null",
                    "--max-time", "10", "--data-binary", "@" + path,
                    env["TARNWICK_WEBAPI_CONTROL"] + "/scenario"], check=True, timeout=30)
