#!/usr/bin/python3
"""Stand-in servers for the network-namespace test bed (standard library only).

    standins.py dns --address ADDR --map FILE.json [--ready FILE] [--tcp] [--log FILE]
        A DNS server on UDP port 53 (and TCP port 53 with --tcp) that answers A queries for the
        names in the map (name -> IPv4 address), NXDOMAIN for others and an empty answer for
        other types. With --log every query is appended to FILE as one line: "udp" or "tcp",
        the sender's address and the name asked for.
    standins.py echo [--address ADDR]... [--tcp PORT]... [--udp PORT]... [--peer-tcp PORT]...
                     [--ready FILE]
        Echo servers on every address of the namespace: TCP (each connection echoes until
        closed) and UDP (each datagram is sent back; the given addresses get sockets of their
        own so that the reply comes from the address asked). A peer port answers each TCP
        connection with the address it came from and a line end, then closes it.
The ready file is created once every socket listens.
"""
import argparse
import json
import selectors
import socket
import struct
import sys


def touch(path):
    if path:
        open(path, "w").close()


def bind(kind, address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind((address, port))
    if kind == socket.SOCK_STREAM:
        s.listen(64)
    s.setblocking(False)
    return s


def dns_answer(query, names):
    if len(query) < 12:
        return None
    qid, flags, qd = struct.unpack("!HHH", query[:6])
    if flags & 0x8000 or qd != 1:
        return None
    pos, labels = 12, []
    while pos < len(query) and query[pos] != 0:
        n = query[pos]
        labels.append(query[pos + 1:pos + 1 + n].decode("ascii", "replace"))
        pos += 1 + n
    pos += 1
    if pos + 4 > len(query):
        return None
    qtype, qclass = struct.unpack("!HH", query[pos:pos + 4])
    question = query[12:pos + 4]
    name = ".".join(labels).lower().rstrip(".")
    address = names.get(name)
    rd = flags & 0x0100
    if address is None:
        return struct.pack("!HHHHHH", qid, 0x8480 | rd | 3, 1, 0, 0, 0) + question
    answers = b""
    count = 0
    if qtype == 1 and qclass == 1:
        answers = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address)
        count = 1
    return struct.pack("!HHHHHH", qid, 0x8480 | rd, 1, count, 0, 0) + question + answers


def query_name(query):
    pos, labels = 12, []
    while pos < len(query) and query[pos] != 0:
        n = query[pos]
        labels.append(query[pos + 1:pos + 1 + n].decode("ascii", "replace"))
        pos += 1 + n
    return ".".join(labels) or "."


def serve_dns(args):
    with open(args.map) as f:
        names = {k.lower(): v for k, v in json.load(f).items()}

    def log(kind, peer, query):
        if args.log:
            with open(args.log, "a") as f:
                f.write("%s %s %s\n" % (kind, peer[0], query_name(query)))

    sel = selectors.DefaultSelector()
    sel.register(bind(socket.SOCK_DGRAM, args.address, 53), selectors.EVENT_READ, "udp")
    if args.tcp:
        sel.register(bind(socket.SOCK_STREAM, args.address, 53), selectors.EVENT_READ, "listen")
    buffers = {}
    touch(args.ready)
    while True:
        for key, _ in sel.select():
            s = key.fileobj
            if key.data == "udp":
                try:
                    data, peer = s.recvfrom(4096)
                except OSError:
                    continue
                log("udp", peer, data)
                reply = dns_answer(data, names)
                if reply:
                    s.sendto(reply, peer)
            elif key.data == "listen":
                try:
                    conn, peer = s.accept()
                except OSError:
                    continue
                conn.setblocking(False)
                buffers[conn] = (peer, b"")
                sel.register(conn, selectors.EVENT_READ, "conn")
            else:
                peer, buf = buffers[s]
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                buf += data
                # Each message over TCP carries its length in two bytes before it.
                while len(buf) >= 2 and len(buf) >= 2 + struct.unpack("!H", buf[:2])[0]:
                    n = struct.unpack("!H", buf[:2])[0]
                    query, buf = buf[2:2 + n], buf[2 + n:]
                    log("tcp", peer, query)
                    reply = dns_answer(query, names)
                    if reply:
                        try:
                            s.setblocking(True)
                            s.sendall(struct.pack("!H", len(reply)) + reply)
                            s.setblocking(False)
                        except OSError:
                            data = b""
                buffers[s] = (peer, buf)
                if not data:
                    sel.unregister(s)
                    del buffers[s]
                    s.close()


def serve_echo(args):
    sel = selectors.DefaultSelector()
    # TCP listens on every address of the namespace (also addresses that appear later, such as
    # a tunnel's); UDP is bound to each given address too, so that replies leave from the
    # address the datagram was sent to.
    wildcard = "::" if socket.has_ipv6 else "0.0.0.0"
    for port in args.tcp:
        sel.register(bind(socket.SOCK_STREAM, wildcard, port), selectors.EVENT_READ, "listen")
    for port in args.peer_tcp:
        sel.register(bind(socket.SOCK_STREAM, wildcard, port), selectors.EVENT_READ, "peer")
    for port in args.udp:
        sel.register(bind(socket.SOCK_DGRAM, wildcard, port), selectors.EVENT_READ, "udp")
        for address in args.address:
            sel.register(bind(socket.SOCK_DGRAM, address, port), selectors.EVENT_READ, "udp")
    touch(args.ready)
    while True:
        for key, _ in sel.select():
            s = key.fileobj
            if key.data == "listen":
                try:
                    conn, _ = s.accept()
                except OSError:
                    continue
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ, "conn")
            elif key.data == "peer":
                try:
                    conn, peer = s.accept()
                except OSError:
                    continue
                host = peer[0]
                if host.startswith("::ffff:"):
                    host = host[7:]
                try:
                    conn.sendall((host + "\n").encode())
                except OSError:
                    pass
                conn.close()
            elif key.data == "udp":
                try:
                    data, peer = s.recvfrom(65535)
                    s.sendto(data, peer)
                except OSError:
                    pass
            else:
                try:
                    data = s.recv(65535)
                except OSError:
                    data = b""
                if data:
                    try:
                        s.sendall(data)
                    except OSError:
                        data = b""
                if not data:
                    sel.unregister(s)
                    s.close()


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dns")
    d.add_argument("--address", required=True)
    d.add_argument("--map", required=True)
    d.add_argument("--ready")
    d.add_argument("--tcp", action="store_true")
    d.add_argument("--log")
    e = sub.add_parser("echo")
    e.add_argument("--address", action="append", default=[])
    e.add_argument("--tcp", type=int, action="append", default=[])
    e.add_argument("--udp", type=int, action="append", default=[])
    e.add_argument("--peer-tcp", type=int, action="append", default=[])
    e.add_argument("--ready")
    args = ap.parse_args()
    {"dns": serve_dns, "echo": serve_echo}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
