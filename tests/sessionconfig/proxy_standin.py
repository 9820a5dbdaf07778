#!/usr/bin/python3
"""Stand-in proxy on loopback for the proxy check: speaks HTTP proxy and SOCKS5 on one port.

It never connects anywhere: every request that arrives through it, whatever its target, is
answered by the stand-in itself with a small HTML page. It prints its port on the first line of
standard output and ends when standard input closes. Each request's proxy credentials are
printed as one line "auth <kind> <user>:<password>" (tests only; fixed test values).
"""
import base64
import socket
import sys
import threading

PAGE = b"<HTML><BODY>stand-in</BODY></HTML>"


def reply_http(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                 + str(len(PAGE)).encode() + b"\r\nConnection: close\r\n\r\n" + PAGE)


def read_head(conn, first=b""):
    data = first
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("short read")
        data += chunk
    return data


def serve_socks(conn):
    nmethods = recv_exact(conn, 1)[0]
    methods = recv_exact(conn, nmethods)
    if 2 in methods:
        conn.sendall(b"\x05\x02")
        recv_exact(conn, 1)  # sub-negotiation version
        user = recv_exact(conn, recv_exact(conn, 1)[0])
        password = recv_exact(conn, recv_exact(conn, 1)[0])
        print("auth socks5 %s:%s" % (user.decode(), password.decode()), flush=True)
        conn.sendall(b"\x01\x00")
    else:
        conn.sendall(b"\x05\x00")
    ver, cmd, _, atyp = recv_exact(conn, 4)
    if atyp == 1:
        recv_exact(conn, 4)
    elif atyp == 3:
        recv_exact(conn, recv_exact(conn, 1)[0])
    elif atyp == 4:
        recv_exact(conn, 16)
    recv_exact(conn, 2)
    conn.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
    read_head(conn)
    reply_http(conn)


def serve_http(conn, first):
    head = read_head(conn, first).decode("latin-1")
    for line in head.split("\r\n"):
        if line.lower().startswith("proxy-authorization: basic "):
            creds = base64.b64decode(line.split(" ", 2)[2]).decode()
            print("auth http %s" % creds, flush=True)
    reply_http(conn)


def serve(conn):
    try:
        with conn:
            conn.settimeout(10)
            first = conn.recv(1)
            if first == b"\x05":
                serve_socks(conn)
            elif first:
                serve_http(conn, first)
    except (OSError, ConnectionError):
        pass


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
