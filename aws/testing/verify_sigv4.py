#!/usr/bin/env python3
"""Checks one signed request with botocore's signer.

Reads a JSON object from stdin: method, url, headers ([[name, value], ...]),
body, access_key, secret_key, token (or null), region, service, required
(list of header names that must be signed). Prints "ok" or the reason the
signature does not verify, and exits 0 or 1.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigv4_check  # noqa: E402


def main():
    r = json.load(sys.stdin)
    ok, reason = sigv4_check.verify(
        r["method"], r["url"], [tuple(h) for h in r["headers"]], r["body"].encode(),
        r["access_key"], r["secret_key"], r.get("token"), r["region"], r["service"],
        required=tuple(r.get("required", ("host", "x-amz-date"))))
    print("ok" if ok else reason)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
