#!/usr/bin/env python3
"""A small local proxy for the transport's tests: an HTTP proxy (CONNECT
tunnels for https and absolute-form requests for http) or a SOCKS5 proxy,
to 127.0.0.1 (or the name localhost) only.

Usage: fake_proxy.py PORT_FILE CONFIG_JSON [--log REQUESTS_JSONL] [--tls CERT KEY]

Listens on 127.0.0.1 on a free port, writes the port to PORT_FILE and serves
until killed; with --tls, the proxy itself is spoken to over TLS. CONFIG_JSON:
{"auth": "user:password"} makes every HTTP request without that Basic
Proxy-Authorization get 407 (for SOCKS5: the username/password method is
required and checked); {"refuse": 403} answers every request with that
status; {"socks5": true} speaks SOCKS5 (CONNECT only). With --log, one JSON
object per request: method ("SOCKS5" for a SOCKS5 connect), target (for
SOCKS5, host:port as the client sent it, and "name": true when that host
was a name) and the Proxy-Authorization header (or null; for SOCKS5 the
user:password it sent).
"""

import argparse
import base64
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_ssm import publish_and_serve  # noqa: E402


class Proxy(socketserver.StreamRequestHandler):
    config = {}
    log_path = None
    lock = threading.Lock()

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, status, reason):
        self.wfile.write(("HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                          % (status, reason)).encode())

    def handle(self):
        if self.config.get("socks5"):
            self.socks5()
            return
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.connection.recv(65536)
            if not data:
                return
            head += data
        head, rest = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        auth = headers.get("proxy-authorization")
        self.log({"method": method, "target": target, "proxy_authorization": auth,
                  "headers": headers})
        if "refuse" in self.config:
            self.reply(int(self.config["refuse"]), "Refused")
            return
        want = self.config.get("auth")
        if want and auth != "Basic " + base64.b64encode(want.encode()).decode():
            self.reply(407, "Proxy Authentication Required")
            return
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            if host != "127.0.0.1":
                self.reply(403, "Forbidden")
                return
            upstream = socket.create_connection((host, int(port)))
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
        else:
            url = urlsplit(target)
            if url.hostname != "127.0.0.1":
                self.reply(403, "Forbidden")
                return
            upstream = socket.create_connection((url.hostname, url.port or 80))
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            kept = [line for line in lines[1:] if not line.lower().startswith("proxy-authorization:")]
            upstream.sendall(("%s %s HTTP/1.1\r\n" % (method, path)).encode()
                             + "\r\n".join(kept).encode("latin-1") + b"\r\n\r\n" + rest)
        self.pipe(upstream)

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.connection.recv(n - len(data))
            if not chunk:
                raise ConnectionError("client went away")
            data += chunk
        return data

    def socks5(self):
        version, count = self.read_exact(2)
        methods = self.read_exact(count)
        want = self.config.get("auth")
        method = 2 if want else 0
        if version != 5 or method not in methods:
            self.connection.sendall(b"\x05\xff")
            return
        self.connection.sendall(bytes([5, method]))
        sent = None
        if want:
            _, ulen = self.read_exact(2)
            user = self.read_exact(ulen).decode()
            plen = self.read_exact(1)[0]
            sent = user + ":" + self.read_exact(plen).decode()
            ok = sent == want
            self.connection.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                self.log({"method": "SOCKS5", "target": None, "proxy_authorization": sent})
                return
        _, command, _, atyp = self.read_exact(4)
        if atyp == 1:
            host = socket.inet_ntoa(self.read_exact(4))
        elif atyp == 3:
            host = self.read_exact(self.read_exact(1)[0]).decode()
        else:
            host = socket.inet_ntop(socket.AF_INET6, self.read_exact(16))
        port, = struct.unpack(">H", self.read_exact(2))
        self.log({"method": "SOCKS5", "target": "%s:%d" % (host, port), "name": atyp == 3,
                  "proxy_authorization": sent})
        if command != 1 or host not in ("127.0.0.1", "localhost"):
            self.connection.sendall(b"\x05\x02\x00\x01" + bytes(6))
            return
        upstream = socket.create_connection(("127.0.0.1", port))
        self.connection.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1")
                                + struct.pack(">H", port))
        self.pipe(upstream)

    def pipe(self, upstream):
        def copy(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        t = threading.Thread(target=copy, args=(upstream, self.connection), daemon=True)
        t.start()
        copy(self.connection, upstream)
        t.join()
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("port_file")
    ap.add_argument("config")
    ap.add_argument("--log")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    with open(args.config) as f:
        Proxy.config = json.load(f)
    Proxy.log_path = args.log
    server = Server(("127.0.0.1", 0), Proxy)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    publish_and_serve(server, args.port_file)


if __name__ == "__main__":
    main()
