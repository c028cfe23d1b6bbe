#!/usr/bin/env python3
"""Time of a Parameter Store read by bw-dump, binaries side by side.

Usage (as root): bench/ssm-requests/run.py [-n RUNS] BINARY [BINARY...]

Each BINARY runs RUNS times (200 by default) as `bw-dump -help
-parameter-store-prefix /bw` against the local fake Parameter Store from
aws/testing, inside a private network namespace made here, once over http
and once over https (a certificate made here, named by AWS_CA_BUNDLE): one
signed GetParametersByPath request per run, from the start of the process to
its end. The runs of the binaries are interleaved, so that a change of the
machine's load touches them alike. One table is printed: per binary and
scheme, the median, the 10th and the 90th percentile of a run in
milliseconds. Informative only: it exits 0 once the table is printed.
Nothing leaves the machine: the namespace has only its loopback.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FAKE_SSM = os.path.join(ROOT, "aws", "testing", "fake_ssm.py")
FAKE_HTTP = os.path.join(ROOT, "aws", "testing", "fake_http.py")
PAGE = {"Parameters": [{"Name": "/bw/i", "Value": "eth-bench", "Type": "String"}]}


def start(ns, args, port_file):
    proc = subprocess.Popen(["ip", "netns", "exec", ns, "python3"] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if os.path.exists(port_file):
            with open(port_file) as f:
                port = f.read().strip()
            if port:
                return proc, port
        time.sleep(0.05)
    proc.kill()
    sys.exit("a fake server did not start")


def one_run(ns, binary, env):
    start_ns = time.perf_counter_ns()
    p = subprocess.run(["ip", "netns", "exec", ns, binary, "-help", "-parameter-store-prefix", "/bw"],
                       env=env, stdin=subprocess.DEVNULL, capture_output=True)
    took = (time.perf_counter_ns() - start_ns) / 1e6
    if p.returncode != 0 or b"eth-bench" not in p.stdout:
        sys.exit("%s failed (%d): %s" % (binary, p.returncode, p.stderr.decode(errors="replace")))
    return took


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-n", type=int, default=200)
    ap.add_argument("binaries", nargs="+")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the fakes run in a network namespace made here")
    work = tempfile.mkdtemp(prefix="bw-ssm-bench-")
    ns = "bwbench-%d" % os.getpid()
    procs = []
    try:
        subprocess.run(["ip", "netns", "add", ns], check=True)
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        params = os.path.join(work, "params.json")
        with open(params, "w") as f:
            json.dump(PAGE["Parameters"], f)
        routes = os.path.join(work, "routes.json")
        with open(routes, "w") as f:
            json.dump({"routes": [{"method": "POST", "path": "/",
                                   "responses": [{"status": 200, "json": PAGE}]}]}, f)
        ssm, http_port = start(ns, [FAKE_SSM, os.path.join(work, "ssm.port"), params],
                               os.path.join(work, "ssm.port"))
        procs.append(ssm)
        tls, https_port = start(ns, [FAKE_HTTP, os.path.join(work, "tls.port"), routes, "--tls", cert, key],
                                os.path.join(work, "tls.port"))
        procs.append(tls)
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": work, "AWS_EC2_METADATA_DISABLED": "true",
                "AWS_CONFIG_FILE": os.path.join(work, "config"),
                "AWS_SHARED_CREDENTIALS_FILE": os.path.join(work, "credentials"),
                "AWS_REGION": "us-east-1", "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
                "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}
        schemes = {"http": dict(base, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:" + http_port),
                   "https": dict(base, AWS_ENDPOINT_URL_SSM="https://127.0.0.1:" + https_port,
                                 AWS_CA_BUNDLE=cert)}
        times = {(b, s): [] for b in args.binaries for s in schemes}
        for _ in range(args.n):
            for scheme, env in schemes.items():
                for binary in args.binaries:
                    times[(binary, scheme)].append(one_run(ns, binary, env))
        print("%-48s %-6s %9s %9s %9s" % ("binary", "scheme", "p10 ms", "median ms", "p90 ms"))
        for (binary, scheme), t in times.items():
            deciles = statistics.quantiles(t, n=10)
            print("%-48s %-6s %9.2f %9.2f %9.2f" % (binary[-48:], scheme, deciles[0],
                                                     statistics.median(t), deciles[-1]))
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        subprocess.run(["ip", "netns", "del", ns], check=False)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
