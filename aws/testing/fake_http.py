#!/usr/bin/env python3
"""A scripted local HTTP(S) server for the client's tests: STS, the container
credentials endpoint, instance metadata, and transport edge cases.

Usage: fake_http.py PORT_FILE ROUTES_JSON [--log REQUESTS_JSONL] [--tls CERT KEY]

Listens on 127.0.0.1 on a free port, writes the port to PORT_FILE and serves
until killed. ROUTES_JSON:
  {"routes": [{"method": "PUT", "path": "/latest/api/token",
               "require_headers": {"X-aws-ec2-metadata-token-ttl-seconds": "21600"},
               "responses": [<response>, ...]}]}
A route's responses are served in order; the last one repeats. A response is
{"status": 200, "headers": {...}, "body": "text" | "json": {...} |
 "body_bytes": N, "hang": SECONDS, "close": true} or one of
  {"chunked": ["part", ...]}  the parts as chunks of a chunked body
  {"trickle": SECONDS}        a 1000-byte body, one byte every SECONDS
  {"endless_chunks": N}       1-byte chunks without end, each with an N-byte
                              chunk extension
  {"raw": "text"}             the text as it is, then the connection closes
A route with "ignore_body": true answers without reading the request body.
A request that matches no route gets 404; one that lacks a required header
gets 400.
With --log every request is appended as one JSON object (method, path,
headers, body).
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_ssm import Handler as SsmHandler, publish_and_serve  # noqa: E402
from http.server import ThreadingHTTPServer  # noqa: E402


class Routes:
    def __init__(self, table, log_path):
        self.routes = table.get("routes", [])
        self.next = [0] * len(self.routes)
        self.log_path = log_path
        self.lock = threading.Lock()

    def pick(self, method, path, headers):
        with self.lock:
            for i, r in enumerate(self.routes):
                if r.get("method", "GET") != method or r["path"] != path:
                    continue
                for k, v in r.get("require_headers", {}).items():
                    if headers.get(k) != v:
                        return {"status": 400, "body": "missing or wrong header %s" % k}
                responses = r["responses"]
                resp = responses[min(self.next[i], len(responses) - 1)]
                self.next[i] += 1
                return resp
        return {"status": 404, "body": "no such route"}

    def ignores_body(self, method, path):
        return any(r.get("method", "GET") == method and r["path"] == path and r.get("ignore_body")
                   for r in self.routes)

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(SsmHandler):
    routes = None

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.routes.ignores_body(self.command, self.path):
            length = 0
        body = self.rfile.read(length) if length > 0 else b""
        self.routes.log({"method": self.command, "path": self.path,
                         "headers": {k.lower(): v for k, v in self.headers.items()},
                         "body": body.decode("utf-8", "replace")})
        self.answer(self.routes.pick(self.command, self.path, self.headers))

    do_GET = do_PUT = do_POST = do_HEAD = handle_any

    def answer(self, resp):
        try:
            if "chunked" in resp:
                self.send_response(int(resp.get("status", 200)))
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for part in resp["chunked"]:
                    data = part.encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.write(b"0\r\n\r\n")
            elif "trickle" in resp:
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                for _ in range(1000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(float(resp["trickle"]))
            elif "endless_chunks" in resp:
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = b"1;" + b"e" * int(resp["endless_chunks"]) + b"\r\nx\r\n"
                while True:
                    self.wfile.write(chunk)
            elif "raw" in resp:
                self.wfile.write(resp["raw"].encode("latin-1"))
                self.wfile.flush()
                self.close_connection = True
            else:
                super().answer(resp)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("port_file")
    ap.add_argument("routes")
    ap.add_argument("--log")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    with open(args.routes) as f:
        Handler.routes = Routes(json.load(f), args.log)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    publish_and_serve(server, args.port_file)


if __name__ == "__main__":
    main()
