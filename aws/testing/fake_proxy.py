#!/usr/bin/env python3
"""A small local HTTP proxy for the transport's tests: CONNECT tunnels for
https and absolute-form requests for http, to 127.0.0.1 only.

Usage: fake_proxy.py PORT_FILE CONFIG_JSON [--log REQUESTS_JSONL]

Listens on 127.0.0.1 on a free port, writes the port to PORT_FILE and serves
until killed. CONFIG_JSON: {"auth": "user:password"} makes every request
without that Basic Proxy-Authorization get 407; {"refuse": 403} answers every
request with that status. With --log, one JSON object per request: method,
target and the Proxy-Authorization header (or null).
"""

import argparse
import base64
import json
import os
import socket
import socketserver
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
    args = ap.parse_args()
    with open(args.config) as f:
        Proxy.config = json.load(f)
    Proxy.log_path = args.log
    server = Server(("127.0.0.1", 0), Proxy)
    publish_and_serve(server, args.port_file)


if __name__ == "__main__":
    main()
