#!/usr/bin/env python3
"""bw-dump's Parameter Store client beside Debian's AWS CLI, on the same set-ups.

Usage (as root): bench/aws-parity/run.py [--only TEXT] [--width N] [BINARY]

BINARY defaults to $BW_DUMP_BINARY, then build/agents/bw-dump/bw-dump. Each
set-up (endpoints from the environment and the shared config file, shared
credentials, assumed roles, credential_process, instance metadata and
container credentials, clock skew, retry modes) is replayed twice against
fresh local fakes from aws/testing inside a private network namespace made
here (--only keeps the set-ups whose name holds TEXT): once as `bw-dump -help -parameter-store-prefix /bw` (the value of -i is
read from the table of current values), once as `aws ssm
get-parameters-by-path --path /bw/ --recursive --with-decryption`, with the
same environment and shared files. One table is printed: the set-up, each
side's outcome (the value of /bw/i, or the first error line) and whether they
agree (outcomes are cut to N characters, 78 by default). Informative only: it always exits 0 once the table is printed, and
also (saying why) when the AWS CLI cannot be installed or run.

Inside the namespace the default service hosts (ssm.us-east-1.amazonaws.com
and STS's) resolve to 127.0.0.1, where a fake answers over TLS on port 443
with a certificate made here (AWS_CA_BUNDLE names it for both clients), so a
client that does not take a configured endpoint still reaches a local fake:
that fake serves /bw/i = "eth-default", the configured endpoints serve other
values, so the outcome shows which endpoint was used. Nothing can leave the
machine: the namespace has only its loopback. AWS_EC2_METADATA_DISABLED=true
is set except where a row points AWS_EC2_METADATA_SERVICE_ENDPOINT at the
fake metadata service in the namespace.

Brackets after an outcome give the number of GetParametersByPath calls when
a client made more than one, and which fake answered AssumeRole ("default"
for the default host, "ep-NAME" for a configured endpoint). The sides agree
when both give the same value, or both fail, after the same calls.
"""

import argparse
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
AWS_TESTING = os.path.join(REPO, "aws", "testing")
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness as h  # noqa: E402

AWS_CLI = "/usr/bin/aws"
PYTHON = "/usr/bin/python3"
DEFAULT_HOSTS = ("ssm.us-east-1.amazonaws.com", "sts.amazonaws.com", "sts.us-east-1.amazonaws.com")
FATAL = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*)$")
ROW = re.compile(r'^  -(\S+)\s+"(.*)"$')

KEYS = {"access_key_id": "AKIDEXAMPLE", "secret_access_key": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}
ROLE_A = {"access_key_id": "ASIAROLEA", "secret_access_key": "role-a-secret", "session_token": "role-a-token"}
ROLE_B = {"access_key_id": "ASIAROLEB", "secret_access_key": "role-b-secret", "session_token": "role-b-token"}
REMOTE = {"access_key_id": "ASIAREMOTE", "secret_access_key": "remote-secret", "session_token": "remote-token"}
ARN_A = "arn:aws:iam::123456789012:role/reader"
ARN_B = "arn:aws:iam::123456789012:role/hop"
ENV_KEYS = {"AWS_ACCESS_KEY_ID": KEYS["access_key_id"], "AWS_SECRET_ACCESS_KEY": KEYS["secret_access_key"]}
CRED_FILE_KEYS = "[default]\naws_access_key_id = %s\naws_secret_access_key = %s\n" % (
    KEYS["access_key_id"], KEYS["secret_access_key"])
BASE_KEYS = CRED_FILE_KEYS.replace("[default]", "[base]")
ROLES_A = {ARN_A: {"source": KEYS, "grants": ROLE_A}}
SERVER_ERROR = {"status": 500, "json": {"__type": "InternalServerError", "message": "scripted failure"}}
THROTTLED = {"status": 400, "json": {"__type": "ThrottlingException", "message": "Rate exceeded"}}


def metadata_routes(token_answer, require_token):
    """Routes of the fake instance metadata service granting REMOTE."""
    need = {"X-aws-ec2-metadata-token": "imds-token"} if require_token else {}
    doc = {"Code": "Success", "Type": "AWS-HMAC", "AccessKeyId": REMOTE["access_key_id"],
           "SecretAccessKey": REMOTE["secret_access_key"], "Token": REMOTE["session_token"],
           "Expiration": "2030-01-01T00:00:00Z", "LastUpdated": "2026-01-01T00:00:00Z"}
    base = "/latest/meta-data/iam/security-credentials/"
    return {"routes": [
        {"method": "PUT", "path": "/latest/api/token", "responses": [token_answer]},
        {"method": "GET", "path": base, "require_headers": need, "responses": [{"status": 200, "body": "reader"}]},
        {"method": "GET", "path": base + "reader", "require_headers": need,
         "responses": [{"status": 200, "json": doc}]}]}


IMDS_V2 = metadata_routes({"status": 200, "body": "imds-token"}, True)
IMDS_V1_ONLY = metadata_routes({"status": 403, "body": "Forbidden"}, False)
CONTAINER = {"routes": [{"method": "GET", "path": "/creds", "require_headers": {"Authorization": "container-auth"},
                         "responses": [{"status": 200, "json": {
                             "AccessKeyId": REMOTE["access_key_id"],
                             "SecretAccessKey": REMOTE["secret_access_key"],
                             "Token": REMOTE["session_token"], "Expiration": "2030-01-01T00:00:00Z"}}]}]}
NO_KEYS = {"AWS_ACCESS_KEY_ID": None, "AWS_SECRET_ACCESS_KEY": None}
METADATA_ON = {"AWS_EC2_METADATA_DISABLED": None, "AWS_EC2_METADATA_SERVICE_ENDPOINT": "{IMDS}/"}


def row(name, env=None, config="", credentials="", fake=None, endpoints=(), imds=None, container=None):
    """One set-up. env values may name {EP_x}, {IMDS}, {CONTAINER} or {HOME};
    None removes a variable. `fake` changes the scenario of the fake on the
    default host (and of every endpoint fake: same credentials, roles and
    script, other values). `endpoints` names extra Parameter Store fakes
    reached at http://127.0.0.1:PORT as {EP_name}; each serves eth-NAME."""
    return {"name": name, "env": env or {}, "config": config, "credentials": credentials, "fake": fake or {},
            "endpoints": list(endpoints), "imds": imds, "container": container}


ROWS = [
    # Endpoints.
    row("no endpoint set: the default host", ENV_KEYS),
    row("AWS_ENDPOINT_URL_SSM", dict(ENV_KEYS, AWS_ENDPOINT_URL_SSM="{EP_env}"), endpoints=["env"]),
    row("AWS_ENDPOINT_URL (every service)", dict(ENV_KEYS, AWS_ENDPOINT_URL="{EP_env}"), endpoints=["env"]),
    row("endpoint_url in the profile", ENV_KEYS, "[default]\nendpoint_url = {EP_config}\n", endpoints=["config"]),
    row("[services] section: ssm = endpoint_url", ENV_KEYS,
        "[default]\nservices = local\n[services local]\nssm =\n  endpoint_url = {EP_services}\n",
        endpoints=["services"]),
    row("AWS_ENDPOINT_URL_SSM over [services] ssm", dict(ENV_KEYS, AWS_ENDPOINT_URL_SSM="{EP_env}"),
        "[default]\nservices = local\n[services local]\nssm =\n  endpoint_url = {EP_services}\n",
        endpoints=["env", "services"]),
    row("AWS_ENDPOINT_URL_SSM over AWS_ENDPOINT_URL",
        dict(ENV_KEYS, AWS_ENDPOINT_URL_SSM="{EP_ssmvar}", AWS_ENDPOINT_URL="{EP_global}"),
        endpoints=["ssmvar", "global"]),
    row("[services] ssm over the profile's endpoint_url", ENV_KEYS,
        "[default]\nendpoint_url = {EP_config}\nservices = local\n[services local]\nssm =\n"
        "  endpoint_url = {EP_services}\n", endpoints=["config", "services"]),
    row("role via [services] sts only: ssm stays on the default", {},
        "[default]\nrole_arn = %s\nsource_profile = base\nservices = local\n[services local]\nsts =\n"
        "  endpoint_url = {EP_services}\n" % ARN_A, BASE_KEYS, {"credentials": ROLE_A, "roles": ROLES_A},
        endpoints=["services"]),
    row("ignore_configured_endpoint_urls = true", dict(ENV_KEYS, AWS_ENDPOINT_URL_SSM="{EP_env}"),
        "[default]\nendpoint_url = {EP_config}\nignore_configured_endpoint_urls = true\n",
        endpoints=["env", "config"]),
    row("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=true",
        dict(ENV_KEYS, AWS_ENDPOINT_URL_SSM="{EP_env}", AWS_IGNORE_CONFIGURED_ENDPOINT_URLS="true"),
        "[default]\nendpoint_url = {EP_config}\n", endpoints=["env", "config"]),
    # Credentials.
    row("keys in the shared credentials file", credentials=CRED_FILE_KEYS),
    row("AWS_PROFILE names a credentials-file profile", {"AWS_PROFILE": "base"}, credentials=BASE_KEYS),
    row("role_arn + source_profile (STS on its default host)", {},
        "[default]\nrole_arn = %s\nsource_profile = base\nrole_session_name = parity\n" % ARN_A,
        BASE_KEYS, {"credentials": ROLE_A, "roles": ROLES_A}),
    row("role_arn + source_profile, STS at AWS_ENDPOINT_URL_STS", {"AWS_ENDPOINT_URL_STS": "{EP_sts}"},
        "[default]\nrole_arn = %s\nsource_profile = base\n" % ARN_A, BASE_KEYS,
        {"credentials": ROLE_A, "roles": ROLES_A}, endpoints=["sts"]),
    row("two-role chain (source_profile of a role profile)", {},
        "[default]\nrole_arn = %s\nsource_profile = hop\n[profile hop]\nrole_arn = %s\nsource_profile = base\n"
        % (ARN_A, ARN_B), BASE_KEYS,
        {"credentials": ROLE_A, "roles": {ARN_B: {"source": KEYS, "grants": ROLE_B},
                                          ARN_A: {"source": ROLE_B, "grants": ROLE_A}}}),
    # The environment's keys come first in the chain: the role is not assumed.
    row("env keys + role_arn, credential_source = Environment", ENV_KEYS,
        "[default]\nrole_arn = %s\ncredential_source = Environment\n" % ARN_A, "", {"roles": ROLES_A}),
    row("env keys + AWS_PROFILE=reader (credential_source = Environment)", dict(ENV_KEYS, AWS_PROFILE="reader"),
        "[profile reader]\nrole_arn = %s\ncredential_source = Environment\n" % ARN_A, "", {"roles": ROLES_A}),
    row("role_arn + credential_source = Ec2InstanceMetadata", METADATA_ON,
        "[default]\nrole_arn = %s\ncredential_source = Ec2InstanceMetadata\n" % ARN_A, "",
        {"credentials": ROLE_A, "roles": {ARN_A: {"source": REMOTE, "grants": ROLE_A}}}, imds=IMDS_V2),
    row("role_arn + source_profile and credential_source", {},
        "[default]\nrole_arn = %s\nsource_profile = base\ncredential_source = Environment\n" % ARN_A,
        BASE_KEYS, {"credentials": ROLE_A, "roles": ROLES_A}),
    row("credential_process prints keys", {},
        "[default]\ncredential_process = {HOME}/creds.sh\n", fake={"process": True}),
    row("credential_process exits 1", {}, "[default]\ncredential_process = /bin/false\n"),
    row("credentials file keys before credential_process", {},
        "[default]\ncredential_process = /bin/false\n", CRED_FILE_KEYS),
    row("instance metadata, IMDSv2", METADATA_ON, fake={"credentials": REMOTE}, imds=IMDS_V2),
    row("instance metadata, endpoint without a trailing /",
        dict(METADATA_ON, AWS_EC2_METADATA_SERVICE_ENDPOINT="{IMDS}"), fake={"credentials": REMOTE}, imds=IMDS_V2),
    row("instance metadata, token refused: IMDSv1 fallback", METADATA_ON, fake={"credentials": REMOTE},
        imds=IMDS_V1_ONLY),
    row("IMDSv1 fallback off: AWS_EC2_METADATA_V1_DISABLED=true",
        dict(METADATA_ON, AWS_EC2_METADATA_V1_DISABLED="true"), fake={"credentials": REMOTE}, imds=IMDS_V1_ONLY),
    row("IMDSv1 fallback off: ec2_metadata_v1_disabled = true", METADATA_ON,
        "[default]\nec2_metadata_v1_disabled = true\n", fake={"credentials": REMOTE}, imds=IMDS_V1_ONLY),
    row("container credentials (FULL_URI + token)",
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI": "{CONTAINER}/creds", "AWS_CONTAINER_AUTHORIZATION_TOKEN":
         "container-auth"}, fake={"credentials": REMOTE}, container=CONTAINER),
    row("wrong secret key", dict(ENV_KEYS, AWS_SECRET_ACCESS_KEY="wrong")),
    row("no region anywhere", dict(ENV_KEYS, AWS_REGION=None)),
    row("region from the profile", dict(ENV_KEYS, AWS_REGION=None), "[default]\nregion = us-east-1\n"),
    # Clock skew.
    row("server clock 30 min ahead", ENV_KEYS, fake={"clock_offset": 1800}),
    row("server clock 30 min behind", ENV_KEYS, fake={"clock_offset": -1800}),
    row("clock 30 min ahead, RequestTimeTooSkewed", ENV_KEYS,
        fake={"clock_offset": 1800, "skew_error": "RequestTimeTooSkewed"}),
    # Retries.
    row("2 x HTTP 500, no retry mode set", ENV_KEYS, fake={"script": [SERVER_ERROR] * 2}),
    row("4 x HTTP 500, no retry mode set", ENV_KEYS, fake={"script": [SERVER_ERROR] * 4}),
    row("4 x HTTP 500, AWS_RETRY_MODE=legacy", dict(ENV_KEYS, AWS_RETRY_MODE="legacy"),
        fake={"script": [SERVER_ERROR] * 4}),
    row("4 x HTTP 500, AWS_RETRY_MODE=standard", dict(ENV_KEYS, AWS_RETRY_MODE="standard"),
        fake={"script": [SERVER_ERROR] * 4}),
    row("4 x HTTP 500, retry_mode = legacy (profile)", ENV_KEYS, "[default]\nretry_mode = legacy\n",
        fake={"script": [SERVER_ERROR] * 4}),
    row("4 x HTTP 500, standard + AWS_MAX_ATTEMPTS=5", dict(ENV_KEYS, AWS_RETRY_MODE="standard",
                                                            AWS_MAX_ATTEMPTS="5"),
        fake={"script": [SERVER_ERROR] * 4}),
    row("2 x throttled, AWS_RETRY_MODE=adaptive", dict(ENV_KEYS, AWS_RETRY_MODE="adaptive"),
        fake={"script": [THROTTLED] * 2}),
    row("AWS_RETRY_MODE=bogus", dict(ENV_KEYS, AWS_RETRY_MODE="bogus")),
]


class Lab:
    """The namespace, its host names, the certificate and every fake started;
    close() removes them all."""

    def __init__(self, binary):
        self.binary = binary
        self.tmp = tempfile.mkdtemp(prefix="bw-aws-parity-")
        os.chmod(self.tmp, 0o700)
        self.fakes = []
        self.ns = None
        self.etc = None

    def open(self):
        self.ns = h.Netns()
        self.ns.__enter__()
        # ip netns exec mounts these over /etc/hosts and /etc/resolv.conf.
        self.etc = os.path.join("/etc/netns", self.ns.name)
        os.makedirs(self.etc)
        with open(os.path.join(self.etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost %s\n" % " ".join(DEFAULT_HOSTS))
        with open(os.path.join(self.etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\n")
        self.cert, self.key = os.path.join(self.tmp, "cert.pem"), os.path.join(self.tmp, "key.pem")
        san = ",".join(["IP:127.0.0.1"] + ["DNS:" + n for n in DEFAULT_HOSTS])
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=" + DEFAULT_HOSTS[0], "-addext", "subjectAltName=" + san,
                        "-keyout", self.key, "-out", self.cert], check=True, capture_output=True)

    def close(self):
        for p in self.fakes:
            h.stop_process(p)
        self.fakes = []
        if self.ns is not None:
            self.ns.__exit__(None, None, None)
        if self.etc:
            shutil.rmtree(self.etc, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, dir_, name, args):
        """Runs python3 with args in the namespace until stop_all; its port."""
        port_file = os.path.join(dir_, name + ".port")
        with open(os.path.join(dir_, name + ".err"), "wb") as err:
            p = subprocess.Popen(self.ns.prefix() + [PYTHON] + list(args(port_file)), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
        self.fakes.append(p)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    return f.read().strip()
            if p.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("fake %s did not start (see %s.err)" % (name, name))

    def stop_all(self):
        for p in self.fakes:
            h.stop_process(p)
        self.fakes = []

    def run(self, r, client):
        """One client on one set-up: (outcome text, ok, GetParametersByPath calls,
        the fakes that answered AssumeRole calls)."""
        d = tempfile.mkdtemp(prefix=client + "-", dir=self.tmp)
        os.chmod(d, 0o700)
        scenario = {"parameters": [{"Name": "/bw/i", "Value": "eth-default", "Type": "String"}],
                    "credentials": KEYS}
        scenario.update({k: v for k, v in r["fake"].items() if k != "process"})
        logs = []

        def write_scenario(name, value):
            s = dict(scenario, parameters=[{"Name": "/bw/i", "Value": value, "Type": "String"}])
            path = os.path.join(d, name + ".json")
            with open(path, "w") as f:
                json.dump(s, f)
            logs.append(os.path.join(d, name + ".log"))
            return path, logs[-1]

        try:
            subst = {"{HOME}": d}
            path, log = write_scenario("default", "eth-default")
            self.start(d, "default", lambda pf: [os.path.abspath(__file__), "--serve-tls", pf, path, log,
                                                 self.cert, self.key])
            for ep in r["endpoints"]:
                path, log = write_scenario("ep-" + ep, "eth-" + ep)
                port = self.start(d, "ep-" + ep, lambda pf: [os.path.join(AWS_TESTING, "fake_ssm.py"), pf, path,
                                                             "--log", log])
                subst["{EP_%s}" % ep] = "http://127.0.0.1:" + port
            for key, routes in (("{IMDS}", r["imds"]), ("{CONTAINER}", r["container"])):
                if routes:
                    path = os.path.join(d, key.strip("{}") + ".json")
                    with open(path, "w") as f:
                        json.dump(routes, f)
                    port = self.start(d, key.strip("{}"), lambda pf: [os.path.join(AWS_TESTING, "fake_http.py"),
                                                                        pf, path])
                    subst[key] = "http://127.0.0.1:" + port

            def fill(text):
                for k, v in subst.items():
                    text = text.replace(k, v)
                return text

            if r["fake"].get("process"):
                script = os.path.join(d, "creds.sh")
                with open(script, "w") as f:
                    f.write("#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"%s\", \"SecretAccessKey\": \"%s\"}'\n"
                            % (KEYS["access_key_id"], KEYS["secret_access_key"]))
                os.chmod(script, 0o700)
            config, credentials = os.path.join(d, "config"), os.path.join(d, "credentials")
            with open(config, "w") as f:
                f.write(fill(r["config"]))
            with open(credentials, "w") as f:
                f.write(fill(r["credentials"]))
            env = dict(h.BASE_ENV)
            env.update({"HOME": d, "AWS_CONFIG_FILE": config, "AWS_SHARED_CREDENTIALS_FILE": credentials,
                        "AWS_CA_BUNDLE": self.cert, "AWS_REGION": "us-east-1", "AWS_PAGER": ""})
            for k, v in r["env"].items():
                if v is None:
                    env.pop(k, None)
                else:
                    env[k] = fill(v)
            if client == "bw-dump":
                cmd = [self.binary, "-help", "-parameter-store-prefix", "/bw"]
            else:
                cmd = [AWS_CLI, "ssm", "get-parameters-by-path", "--path", "/bw/", "--recursive",
                       "--with-decryption", "--output", "json"]
            try:
                p = subprocess.run(self.ns.prefix() + cmd, capture_output=True, env=env, stdin=subprocess.DEVNULL,
                                   timeout=120, cwd=d)
                outcome = (parse_bw_dump if client == "bw-dump" else parse_cli)(p)
            except subprocess.TimeoutExpired:
                outcome = ("no answer within 120 s", False)
        finally:
            self.stop_all()
        calls, sts = 0, []
        for log in logs:
            if os.path.exists(log):
                with open(log) as f:
                    targets = [json.loads(line).get("target") for line in f]
                calls += targets.count("AmazonSSM.GetParametersByPath")
                if "sts:AssumeRole" in targets:
                    sts.append(os.path.basename(log)[:-len(".log")])
        return outcome + (calls, ",".join(sts))


def first_line(data):
    for line in data.decode("utf-8", "replace").splitlines():
        if line.strip():
            return line.strip()
    return "(nothing on stderr)"


def parse_bw_dump(p):
    if p.returncode != 0:
        line = first_line(p.stderr)
        m = FATAL.match(line)
        return (m.group(1) if m else line), False
    text = p.stdout.decode("utf-8", "replace")
    parts = text.split("-" * 44 + "\n", 1)
    values = {m.group(1): m.group(2) for m in map(ROW.match, parts[-1].splitlines()) if m}
    return values.get("i", "(no -i in the -help table)"), True


def parse_cli(p):
    if p.returncode != 0:
        return first_line(p.stderr), False
    try:
        params = json.loads(p.stdout).get("Parameters", [])
    except ValueError:
        return "(output is not JSON)", False
    for param in params:
        if param.get("Name") == "/bw/i":
            return param.get("Value", ""), True
    return "(no /bw/i in the answer)", True


def serve_tls(port_file, scenario_path, log_path, cert, key):
    """The Parameter Store fake on 127.0.0.1:443 over TLS (the default hosts)."""
    sys.path.insert(0, AWS_TESTING)
    import fake_ssm
    from http.server import ThreadingHTTPServer
    with open(scenario_path) as f:
        fake_ssm.Handler.state = fake_ssm.State(json.load(f), log_path)
    fake_ssm.sigv4_check.preload()
    server = ThreadingHTTPServer(("127.0.0.1", 443), fake_ssm.Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    fake_ssm.publish_and_serve(server, port_file)


def shorten(text, width=78):
    return text if len(text) <= width else text[:width - 1] + "…"


def show(outcome, ok, calls, sts, width):
    text = outcome if ok else "ERROR " + outcome
    notes = (["%d calls" % calls] if calls > 1 else []) + (["STS at " + sts] if sts else [])
    return shorten(text, width) + ("".join(" [%s]" % n for n in notes))


def agreement(a, b):
    """yes when both give the same value, or both fail, after the same number
    of calls to the same fakes; else NO and what differs."""
    (va, oka, ca, sa), (vb, okb, cb, sb) = a, b
    if oka != okb:
        return "NO"
    why = [w for w, differs in (("value", oka and va != vb), ("calls %d/%d" % (ca, cb), ca != cb),
                                ("STS", sa != sb)) if differs]
    if why:
        return "NO: " + ", ".join(why)
    return "yes" if oka else "yes (both fail)"


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--serve-tls":
        serve_tls(*sys.argv[2:])
        return 0
    if os.geteuid() != 0:
        print("run.py needs root (a network namespace, port 443 in it); nothing compared")
        return 0
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", default="")
    ap.add_argument("--width", type=int, default=78)
    ap.add_argument("binary", nargs="?", default=os.environ.get("BW_DUMP_BINARY") or
                    os.path.join(REPO, "build", "agents", "bw-dump", "bw-dump"))
    args = ap.parse_args()
    binary = args.binary
    rows = [r for r in ROWS if args.only in r["name"]]
    if not os.access(binary, os.X_OK):
        print("no bw-dump binary at %s (build it, or name it as the argument); nothing compared" % binary)
        return 0
    if not os.path.exists(AWS_CLI):
        got = subprocess.run(["apt-get", "install", "-y", "awscli"], capture_output=True)
        if got.returncode != 0 or not os.path.exists(AWS_CLI):
            print("Debian's awscli is not installed and `apt-get install -y awscli` failed; nothing compared")
            return 0
    version = subprocess.run([AWS_CLI, "--version"], capture_output=True, env=dict(h.BASE_ENV))
    if version.returncode != 0:
        print("%s does not run (%s); nothing compared" % (AWS_CLI, first_line(version.stderr)))
        return 0

    lab = Lab(os.path.abspath(binary))

    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    table = []
    try:
        lab.open()
        for r in rows:
            a, b = lab.run(r, "bw-dump"), lab.run(r, "aws")
            table.append((r["name"], show(*a, width=args.width), show(*b, width=args.width), agreement(a, b)))
            print("  done: %s" % r["name"], file=sys.stderr, flush=True)
    finally:
        lab.close()
    cli = version.stdout.decode().split()[0] if version.stdout else "aws"
    heads = ("set-up", "bw-dump", cli, "agree")
    widths = [max(len(heads[i]), *(len(t[i]) for t in table)) for i in range(4)]
    print(" | ".join(heads[i].ljust(widths[i]) for i in range(4)).rstrip())
    print("-|-".join("-" * w for w in widths))
    for t in table:
        print(" | ".join(t[i].ljust(widths[i]) for i in range(4)).rstrip())
    print("%d set-ups, %d disagree" % (len(table), sum(1 for t in table if t[3].startswith("NO"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
