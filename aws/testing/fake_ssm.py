#!/usr/bin/env python3
"""A local fake of AWS Systems Manager Parameter Store (GetParametersByPath),
with STS AssumeRole beside it.

Usage: fake_ssm.py PORT_FILE SCENARIO_JSON [--log REQUESTS_JSONL]

Listens on 127.0.0.1 on a free port, writes the port number to PORT_FILE
once it accepts connections, and serves until killed. Every request's SigV4
signature is checked with botocore; a bad one gets InvalidSignatureException,
as the service answers.

SCENARIO_JSON is either a list of parameters or an object:
  {
    "parameters": [{"Name": "/app/i", "Value": "eth0", "Type": "String"}, ...],
    "credentials": {"access_key_id": "...", "secret_access_key": "...",
                    "session_token": "..." (optional)},
    "region": "us-east-1",
    "page_size": 10,
    "paging": "normal" | "repeat-token",
    "clock_offset": 0,  seconds the fake's clock (its Date header and its
                        15-minute signing window) is ahead of the machine's
    "skew_error": "InvalidSignatureException" | "RequestTimeTooSkewed" |
                  "SignatureDoesNotMatch"  how a request outside the window is
                  refused (Parameter Store's own answer by default)
    "script": [ responses served first, one per correctly signed request:
      {"status": 400, "json": {...}, "headers": {...}}
      {"status": 500, "body": "text"}          {"body_bytes": 9000000}
      {"hang": 30}  (say nothing for 30 s)     {"close": true} ],
    "roles": {ROLE_ARN: {"source": {credentials that must sign the call},
                         "grants": {credentials answered},
                         "expiration": "2030-01-01T00:00:00Z" (optional)}},
    "sts_script": [ answers to correctly signed AssumeRole calls, first:
      {"status": 403, "code": "AccessDenied", "message": "..."} ]
  }
Defaults: the credentials AKIDEXAMPLE / wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY,
region us-east-1, page size 10. Parameters are listed non-recursively (only
names directly below the requested path), in file order.

A POST with a form body is an STS Query API call: Action=AssumeRole of a
role in "roles", signed for service "sts" by that role's source
credentials, answers with the role's credentials in STS's XML; anything
else gets STS's XML error.

With --log, one JSON object per request is appended: target, body (parsed),
headers, signature ("ok" or the reason it failed) and what was answered.
"""

import argparse
import email.utils
import json
import urllib.parse
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigv4_check  # noqa: E402

DEFAULT_CREDENTIALS = {
    "access_key_id": "AKIDEXAMPLE",
    "secret_access_key": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
}
SIGNED = ("content-type", "host", "x-amz-date", "x-amz-target")
REPEAT_TOKEN = "REPEAT-TOKEN"


class State:
    def __init__(self, scenario, log_path):
        if isinstance(scenario, list):
            scenario = {"parameters": scenario}
        self.parameters = scenario.get("parameters", [])
        self.credentials = scenario.get("credentials", DEFAULT_CREDENTIALS)
        self.region = scenario.get("region", "us-east-1")
        self.page_size = int(scenario.get("page_size", 10))
        self.paging = scenario.get("paging", "normal")
        self.script = list(scenario.get("script", []))
        self.roles = scenario.get("roles", {})
        self.sts_script = list(scenario.get("sts_script", []))
        self.clock_offset = float(scenario.get("clock_offset", 0))
        self.skew_error = scenario.get("skew_error", "InvalidSignatureException")
        self.log_path = log_path
        self.lock = threading.Lock()

    def next_scripted(self):
        with self.lock:
            return self.script.pop(0) if self.script else None

    def next_sts_scripted(self):
        with self.lock:
            return self.sts_script.pop(0) if self.sts_script else None

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def error(code, message, status=400):
    return {"status": status, "json": {"__type": code, "message": message}}


def sts_error(code, message, status=400):
    return {"status": status, "body": (
        "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
        "<Code>%s</Code><Message>%s</Message></Error><RequestId>0</RequestId></ErrorResponse>"
        % (escape(code), escape(message)))}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def assume_role(state, host, path, headers, body, form):
    """The answer to one STS call and the signature check's verdict."""
    if form.get("Action") != "AssumeRole" or form.get("Version") != "2011-06-15":
        return sts_error("InvalidAction", "Could not find operation %s" % form.get("Action")), "not checked"
    role = state.roles.get(form.get("RoleArn", ""))
    if role is None:
        return sts_error("AccessDenied", "no such role in this fake", 403), "not checked"
    src = role["source"]
    ok, reason = sigv4_check.verify(
        "POST", "http://%s%s" % (host, path), headers, body, src["access_key_id"],
        src["secret_access_key"], src.get("session_token"), state.region, "sts",
        required=("content-type", "host", "x-amz-date"), max_skew=900)
    if not ok:
        if reason == "unknown access key":
            return sts_error("InvalidClientTokenId", "The security token included in the request is invalid.",
                             403), reason
        return sts_error("SignatureDoesNotMatch",
                         "The request signature we calculated does not match the signature you provided.",
                         403), reason
    scripted = state.next_sts_scripted()
    if scripted is not None:
        return sts_error(scripted["code"], scripted["message"], int(scripted.get("status", 400))), "ok"
    g = role["grants"]
    return {"status": 200, "body": (
        "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult>"
        "<AssumedRoleUser><Arn>%s/%s</Arn><AssumedRoleId>AROA:%s</AssumedRoleId></AssumedRoleUser>"
        "<Credentials><AccessKeyId>%s</AccessKeyId><SecretAccessKey>%s</SecretAccessKey>"
        "<SessionToken>%s</SessionToken><Expiration>%s</Expiration></Credentials>"
        "</AssumeRoleResult></AssumeRoleResponse>" % (
            escape(form["RoleArn"]), escape(form.get("RoleSessionName", "")),
            escape(form.get("RoleSessionName", "")), escape(g["access_key_id"]),
            escape(g["secret_access_key"]), escape(g.get("session_token", "")),
            role.get("expiration", "2030-01-01T00:00:00Z")))}, "ok"


def skew_answer(state, reason, amz_date):
    now = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(time.time() + state.clock_offset))
    if state.skew_error == "RequestTimeTooSkewed":
        return error("RequestTimeTooSkewed",
                     "The difference between the request time and the current time is too large.",
                     403)
    if state.skew_error == "SignatureDoesNotMatch":
        return error("SignatureDoesNotMatch",
                     "Signature not yet current or expired: the difference between the request "
                     "time and the current time is too large.", 403)
    if reason == "Signature expired":
        return error("InvalidSignatureException",
                     "Signature expired: %s is now earlier than %s - 15 min." % (amz_date, now))
    return error("InvalidSignatureException",
                 "Signature not yet current: %s is still later than %s + 15 min." % (amz_date, now))


def list_page(state, req):
    path = req.get("Path")
    if not isinstance(path, str) or not path.startswith("/"):
        return error("ValidationException", "Path must start with /")
    decrypt = req.get("WithDecryption") is True
    below = []
    for p in state.parameters:
        name = p["Name"]
        rest = name[len(path):] if name.startswith(path) else None
        if rest and "/" not in rest:
            below.append(p)
    token = req.get("NextToken")
    size = int(req.get("MaxResults", state.page_size))
    if token is None:
        offset = 0
    elif token == REPEAT_TOKEN:
        offset = size
    elif isinstance(token, str) and token.startswith("tok-"):
        offset = int(token[4:])
    else:
        return error("InvalidNextToken", "The specified token is not valid.")
    page = below[offset:offset + size]
    out = {"Parameters": []}
    for p in page:
        typ = p.get("Type", "String")
        value = p["Value"]
        if typ == "SecureString" and not decrypt:
            value = "AQICAHhENCRYPTED=="
        out["Parameters"].append({
            "Name": p["Name"], "Type": typ, "Value": value, "Version": 1,
            "LastModifiedDate": 1.7e9, "DataType": "text",
            "ARN": "arn:aws:ssm:%s:123456789012:parameter%s" % (state.region, p["Name"]),
        })
    if state.paging == "repeat-token":
        out["NextToken"] = REPEAT_TOKEN
    elif offset + size < len(below):
        out["NextToken"] = "tok-%d" % (offset + size)
    return {"status": 200, "json": out}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    state = None

    def log_message(self, *args):
        pass

    def date_time_string(self, timestamp=None):
        if timestamp is None:
            timestamp = time.time() + (self.state.clock_offset if self.state else 0)
        return email.utils.formatdate(timestamp, usegmt=True)

    def do_POST(self):
        st = self.state
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        headers = list(self.headers.items())
        if (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
            resp, verdict = assume_role(st, self.headers.get("Host", ""), self.path, headers, body, form)
            st.log({"target": "sts:" + form.get("Action", ""), "body": form,
                    "headers": {k.lower(): v for k, v in headers}, "signature": verdict,
                    "answer": {"status": resp["status"]}})
            self.answer(resp)
            return
        creds = st.credentials
        ok, reason = sigv4_check.verify(
            "POST", "http://%s%s" % (self.headers.get("Host", ""), self.path), headers, body,
            creds["access_key_id"], creds["secret_access_key"], creds.get("session_token"),
            st.region, "ssm", required=SIGNED, max_skew=900, clock_offset=st.clock_offset)
        try:
            parsed = json.loads(body)
        except ValueError:
            parsed = None
        entry = {"target": self.headers.get("X-Amz-Target"), "body": parsed,
                 "raw_body": body.decode("utf-8", "replace"),
                 "headers": {k.lower(): v for k, v in headers},
                 "signature": "ok" if ok else reason}
        if not ok:
            if reason == "unknown access key":
                resp = error("UnrecognizedClientException",
                             "The security token included in the request is invalid.")
            elif reason in ("Signature expired", "Signature not yet current"):
                resp = skew_answer(st, reason, self.headers.get("X-Amz-Date"))
            else:
                resp = error("InvalidSignatureException",
                             "The request signature we calculated does not match the signature "
                             "you provided. Check your AWS Secret Access Key and signing method. "
                             "Consult the service documentation for details.")
        else:
            resp = st.next_scripted()
            if resp is None:
                if self.headers.get("X-Amz-Target") != "AmazonSSM.GetParametersByPath":
                    resp = error("UnknownOperationException", "Unknown operation")
                elif self.headers.get("Content-Type") != "application/x-amz-json-1.1":
                    resp = error("SerializationException", "Wrong content type")
                elif not isinstance(parsed, dict):
                    resp = error("SerializationException", "Body is not a JSON object")
                else:
                    resp = list_page(st, parsed)
        entry["answer"] = {k: v for k, v in resp.items() if k != "body_bytes"}
        st.log(entry)
        self.answer(resp)

    def answer(self, resp):
        if "hang" in resp:
            time.sleep(float(resp["hang"]))
            self.close_connection = True
            return
        if resp.get("close"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        status = int(resp.get("status", 200))
        headers = {"x-amzn-RequestId": "00000000-0000-0000-0000-000000000000"}
        if "json" in resp:
            data = json.dumps(resp["json"]).encode()
            headers["Content-Type"] = "application/x-amz-json-1.1"
        elif "body_bytes" in resp:
            data = b"x" * int(resp["body_bytes"])
            headers["Content-Type"] = "application/x-amz-json-1.1"
        else:
            data = resp.get("body", "").encode()
        headers.update(resp.get("headers", {}))
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


def publish_and_serve(server, port_file):
    """Writes the server's port to port_file in one step (tests wait for the
    file), then serves until killed."""
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


def serve(handler_class, port_file):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    publish_and_serve(server, port_file)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("port_file")
    ap.add_argument("scenario")
    ap.add_argument("--log")
    args = ap.parse_args()
    with open(args.scenario) as f:
        scenario = json.load(f)
    Handler.state = State(scenario, args.log)
    sigv4_check.preload()
    serve(Handler, args.port_file)


if __name__ == "__main__":
    main()
