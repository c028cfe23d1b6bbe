"""End-to-end tests of the configuration sources through the binary: the
-help current-value table shows the final value of every option."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest

import harness as h

FATAL = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*)\n$")
FAKE_SSM = os.path.join(os.path.dirname(__file__), "..", "..", "aws", "testing", "fake_ssm.py")
FAKE_HTTP = os.path.join(os.path.dirname(__file__), "..", "..", "aws", "testing", "fake_http.py")
MAX_CONFIG_FILE = 64 << 20
_sanitizer = []


def sanitizer_options_variable():
    """ASAN_OPTIONS or TSAN_OPTIONS for a sanitizer build of the binary, else None."""
    if not _sanitizer:
        with open(h.BINARY, "rb") as f:
            data = f.read()
        found = None
        for symbol, variable in ((b"__asan_init", "ASAN_OPTIONS"), (b"__tsan_init", "TSAN_OPTIONS")):
            if symbol in data:
                found = variable
        _sanitizer.append(found)
    return _sanitizer[0]


def run_bounded(args, workdir, env=None):
    """Runs the binary with its memory capped so that a run that grows without
    end fails instead of exhausting the host: an address-space limit of
    512 MiB, or for a sanitizer build (whose shadow memory needs a huge
    address space) the sanitizer's own RSS limit. Returns the status, the
    standard output and error, and the peak resident size in KiB."""
    full = dict(h.BASE_ENV)
    full.update(env or {})
    cmd = h.in_root([h.BINARY]) + list(args)
    variable = sanitizer_options_variable()
    if variable:
        full[variable] = "hard_rss_limit_mb=768"
    else:
        cmd = ["prlimit", "--as=%d" % (512 << 20)] + cmd
    out_path, err_path = os.path.join(workdir, "stdout"), os.path.join(workdir, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        p = subprocess.Popen(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=full)
    watchdog = threading.Timer(120, p.kill)
    watchdog.start()
    try:
        _, status, usage = os.wait4(p.pid, 0)
    finally:
        watchdog.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return p.returncode, out.read(), err.read(), usage.ru_maxrss


class ConfigSourcesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bwdump-config-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w" if isinstance(content, str) else "wb") as f:
            f.write(content)
        return path

    def help_values(self, args, env=None):
        rc, out, err = h.run_plain(["-help"] + args, env=env)
        self.assertEqual((rc, err), (0, b""), err)
        return h.current_values(out)

    def test_precedence_across_command_line_environment_and_files(self):
        first = self.write("first.json", json.dumps({"i": "file-i", "f": "file-f", "s": 1500, "w": "first-w"}))
        second = self.write("second.json", json.dumps({"w": "second-w", "B": 8, "s": 9000}))
        cases = [
            ("files only", ["-config-file", first + "," + second], {},
             {"i": "file-i", "f": "file-f", "s": "1500", "w": "first-w", "B": "8"}),
            ("environment over files", ["-config-file", first + "," + second], {"BW_F": "env-f", "BW_W": "env-w"},
             {"i": "file-i", "f": "env-f", "s": "1500", "w": "env-w", "B": "8"}),
            ("command line over all", ["-config-file", first, "-i", "cmd-i"], {"BW_I": "env-i"},
             {"i": "cmd-i", "f": "file-f", "s": "1500", "w": "first-w", "B": "2"}),
            ("file list from the environment", [], {"BW_CONFIG_FILE": second},
             {"i": "", "s": "9000", "w": "second-w", "B": "8", "config-file": second}),
            ("environment cannot reach -B", [], {"BW_B": "64", "bw_i": "lower"}, {"B": "2", "i": ""}),
        ]
        for name, args, env, want in cases:
            with self.subTest(name):
                got = self.help_values(args, env)
                self.assertEqual({k: got[k] for k in want}, want)

    def test_bad_configuration_files_are_one_fatal_line(self):
        cases = [
            ("number that is no unsigned text", {"s": 1000000}, "parse error"),
            ("invalid JSON", "{\"i\": ", None),
            ("empty file", "", None),
            ("top-level array", "[1, 2]", None),
            ("deeply nested", "{\"i\": " + "[" * 200000 + "]" * 200000 + "}", None),
            ("binary", b"\x00\xff\xfe{", None),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                if isinstance(content, dict):
                    content = json.dumps(content)
                path = self.write("bad.json", content)
                rc, out, err = h.run_plain(["-config-file", path, "-help"])
                self.assertEqual((rc, out), (1, b""), err)
                m = FATAL.match(err.decode(errors="replace"))
                self.assertIsNotNone(m, err[:300])
                if message:
                    self.assertEqual(m.group(1), message)

    def test_a_missing_file_named_by_the_user_is_an_error(self):
        missing = os.path.join(self.dir, "nope.json")
        rc, out, err = h.run_plain(["-config-file", missing])
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(FATAL.match(err.decode()).group(1), "open %s: no such file or directory" % missing)

    def test_null_file_applies_nothing(self):
        self.assertEqual(self.help_values(["-config-file", self.write("null.json", "null")])["i"], "")

    def test_endless_and_huge_files_are_one_fatal_line_in_bounded_memory(self):
        huge = os.path.join(self.dir, "huge.json")
        with open(huge, "wb") as f:
            f.truncate(100 << 20)  # sparse
        message = "read %s: a configuration file may hold at most 67108864 bytes (64 MiB)"
        for path in ("/dev/zero", "/dev/urandom", huge):
            for first in ("-help", "-version"):
                with self.subTest(path=path, option=first):
                    rc, out, err, peak_kib = run_bounded([first, "-config-file", path], self.dir)
                    self.assertEqual((rc, out), (1, b""), err[:300])
                    self.assertNotIn(b"bad_alloc", err)
                    self.assertNotIn(b"terminate", err)
                    m = FATAL.match(err.decode(errors="replace"))
                    self.assertIsNotNone(m, err[:300])
                    self.assertEqual(m.group(1), message % path)
                    # At most the limit and one step of growth, whatever the source.
                    self.assertLess(peak_kib * 1024, 6 * MAX_CONFIG_FILE)

    def test_a_file_just_under_the_limit_is_read(self):
        content = '{"i": "big", "f": "' + "x" * (MAX_CONFIG_FILE - 40) + '"}'
        self.assertLessEqual(len(content), MAX_CONFIG_FILE)
        path = self.write("big.json", content)
        rc, out, err, _ = run_bounded(["-version", "-config-file", path], self.dir)
        self.assertEqual((rc, out, err), (0, b"bw-dump version 1.8.412\n", b""))

    def test_configuration_from_a_pipe(self):
        """-config-file <(...): the pipe gives its content once, and both passes
        of the parse use it."""
        content = json.dumps({"i": "from-pipe", "s": 1500})
        for option in ("-help", "-version"):
            with self.subTest(option):
                p = subprocess.run(["bash", "-c", 'exec "$@" -config-file <(printf %s "$CONTENT")', "bash"]
                                   + h.in_root([h.BINARY]) + [option],
                                   capture_output=True, env=dict(h.BASE_ENV, CONTENT=content),
                                   stdin=subprocess.DEVNULL,
                                   timeout=20)
                self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
                if option == "-help":
                    got = h.current_values(p.stdout)
                    self.assertEqual((got["i"], got["s"]), ("from-pipe", "1500"))
                else:
                    self.assertEqual(p.stdout, b"bw-dump version 1.8.412\n")

    def test_print_only_options_need_no_region(self):
        """The Parameter Store client is made before -version and -build-version
        print, but its settings are read at its first call: no region is no
        error until Parameter Store is read. -help shows the final values, so it
        reads Parameter Store first and a missing region is its error."""
        no_aws = {"HOME": self.dir, "AWS_CONFIG_FILE": os.path.join(self.dir, "none"),
                  "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.dir, "none")}
        for option in ("-version", "-build-version"):
            rc, want, err = h.run_plain([option], env=no_aws)
            self.assertEqual((rc, err), (0, b""))
            for name, args, env in [
                    ("option", [option, "-parameter-store-prefix", "/bw"], {}),
                    ("environment", [option], {"BW_PARAMETER_STORE_PREFIX": "/bw"}),
                    ("file", [option, "-config-file",
                              self.write("prefix.json", json.dumps({"parameter-store-prefix": "/bw"}))], {})]:
                with self.subTest(option=option, source=name):
                    self.assertEqual(h.run_plain(args, env=dict(no_aws, **env)), (0, want, b""))
        rc, out, err = h.run_plain(["-help", "-parameter-store-prefix", "/bw"], env=no_aws)
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(FATAL.match(err.decode()).group(1), "You must specify a region.")


@unittest.skipUnless(h.is_root(), "needs root for a private network namespace")
class ParameterStoreTest(unittest.TestCase):
    """bw-dump against a local fake Parameter Store, both inside a private
    network namespace, so nothing can reach a real AWS host."""

    PARAMS = [
        {"Name": "/bw/i", "Value": "eth9", "Type": "String"},
        {"Name": "/bw/f", "Value": "tcp port 5432", "Type": "SecureString"},
        {"Name": "/bw/s", "Value": "1500", "Type": "String"},
        {"Name": "/bw/B", "Value": "not-a-number", "Type": "String"},
        {"Name": "/bw/unknown", "Value": "ignored", "Type": "String"},
    ]

    def setUp(self):
        self.ns = h.Netns().__enter__()
        self.addCleanup(self.ns.__exit__, None, None, None)
        self.dir = tempfile.mkdtemp(prefix="bwdump-ssm-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.port = self.start_fake(FAKE_SSM, self.PARAMS)
        self.env = {
            "HOME": self.dir,
            "AWS_CONFIG_FILE": os.path.join(self.dir, "config"),
            "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.dir, "credentials"),
            "AWS_ENDPOINT_URL_SSM": "http://127.0.0.1:" + self.port,
            "AWS_REGION": "us-east-1",
            "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
            "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        }

    def start_fake(self, script, config, extra=()):
        """Starts a fake server from aws/testing in the namespace; its port."""
        name = "fake%d" % len(getattr(self, "fakes", []))
        config_path = os.path.join(self.dir, name + ".json")
        with open(config_path, "w") as f:
            json.dump(config, f)
        port_file = os.path.join(self.dir, name + ".port")
        self.fakes = getattr(self, "fakes", []) + [name]
        return h.start_fake_server(self, self.ns, [script, port_file, config_path] + list(extra), port_file)

    def run_in_ns(self, args, env):
        full = dict(h.BASE_ENV)
        full.update(env)
        return subprocess.run(self.ns.prefix() + h.in_root([h.BINARY]) + args, capture_output=True, env=full,
                              stdin=subprocess.DEVNULL, timeout=120)

    def test_parameters_fill_options_no_other_source_set(self):
        for name, args, extra in [("option", ["-parameter-store-prefix", "/bw"], {}),
                                  ("environment", [], {"BW_PARAMETER_STORE_PREFIX": "/bw/"})]:
            with self.subTest(name):
                env = dict(self.env, **extra)
                p = self.run_in_ns(["-help", "-s", "9000"] + args, env)
                self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
                got = h.current_values(p.stdout)
                # A SecureString value is a secret: the table masks it. A
                # rejected value is ignored, but leaves what its parse gave.
                self.assertEqual({k: got[k] for k in ("i", "f", "s", "B")},
                                 {"i": "eth9", "f": "<sensitive>", "s": "9000", "B": "0"})
                self.assertNotIn(b"tcp port 5432", p.stdout)

    def test_a_failing_store_is_one_fatal_line(self):
        cases = [
            ("wrong secret", {"AWS_SECRET_ACCESS_KEY": "wrong"},
             r"^An error occurred \(InvalidSignatureException\) when calling the GetParametersByPath operation: "),
            ("no region", {"AWS_REGION": ""}, r"^You must specify a region\.$"),
        ]
        for name, change, pattern in cases:
            with self.subTest(name):
                env = dict(self.env, **change)
                env = {k: v for k, v in env.items() if v != ""}
                p = self.run_in_ns(["-parameter-store-prefix", "/bw", "-i", "lo"], env)
                self.assertEqual((p.returncode, p.stdout), (1, b""), p.stderr)
                m = FATAL.match(p.stderr.decode())
                self.assertIsNotNone(m, p.stderr)
                self.assertRegex(m.group(1), pattern)
                self.assertNotIn(b"wrong", p.stderr)

    def test_server_texts_never_show_secrets(self):
        """A service that echoes the signed request (signature errors do) must
        not put the session token or the secret key into the FATAL line."""
        token = "IQoJb3JpZ2luX2VjEXAMPLESESSIONTOKEN+/=0123456789abcdef"
        secret = self.env["AWS_SECRET_ACCESS_KEY"]
        message = ("The request signature we calculated does not match. The canonical request was: "
                   "POST / content-type:application/x-amz-json-1.1 x-amz-security-token:%s "
                   "signed with %s" % (token, secret))
        # The service's text is cut to 512 bytes; in the second case the token
        # straddles that boundary.
        cases = [("whole", message),
                 ("across the cut", "x" * (502 - message.index(token)) + message)]
        for name, text in cases:
            with self.subTest(name):
                port = self.start_fake(FAKE_SSM, {
                    "parameters": self.PARAMS,
                    "credentials": {"access_key_id": "AKIDEXAMPLE", "secret_access_key": secret,
                                    "session_token": token},
                    "script": [{"status": 400, "json": {"__type": "InvalidSignatureException",
                                                        "message": text}}]})
                env = dict(self.env, AWS_SESSION_TOKEN=token, AWS_ENDPOINT_URL_SSM="http://127.0.0.1:" + port)
                p = self.run_in_ns(["-parameter-store-prefix", "/bw", "-i", "lo"], env)
                self.assertEqual((p.returncode, p.stdout), (1, b""), p.stderr)
                m = FATAL.match(p.stderr.decode())
                self.assertIsNotNone(m, p.stderr)
                self.assertRegex(m.group(1), r"^An error occurred \(InvalidSignatureException\) when calling "
                                              r"the GetParametersByPath operation: .*<sensit")
                for s in (token, secret):
                    self.assertNotIn(s[:8].encode(), p.stderr)

    def test_tls_keys_are_never_written_to_sslkeylogfile(self):
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                               "-keyout", key, "-out", cert], capture_output=True)
        if made.returncode != 0:
            self.skipTest("openssl could not make a certificate")
        page = {"Parameters": [{"Name": "/bw/i", "Value": "eth-tls", "Type": "String"}]}
        port = self.start_fake(FAKE_HTTP, {"routes": [{"method": "POST", "path": "/",
                                                       "responses": [{"status": 200, "json": page}]}]},
                               ["--tls", cert, key])
        keylog = os.path.join(self.dir, "tls-keys.log")
        env = dict(self.env, AWS_ENDPOINT_URL_SSM="https://127.0.0.1:" + port, AWS_CA_BUNDLE=cert,
                   SSLKEYLOGFILE=keylog)
        p = self.run_in_ns(["-help", "-parameter-store-prefix", "/bw"], env)
        self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
        self.assertEqual(h.current_values(p.stdout)["i"], "eth-tls")  # the TLS exchange happened
        self.assertFalse(os.path.exists(keylog), "bw-dump wrote TLS session keys to SSLKEYLOGFILE")

    def test_credentials_file_keys_come_before_credential_process(self):
        """The SDKs' order: keys in the shared credentials file win over a
        credential_process of the same profile in the config file; the process
        alone runs, and its failure is one FATAL line."""
        env = {k: v for k, v in self.env.items() if not k.startswith("AWS_ACCESS") and not k.startswith("AWS_SECRET")}
        process_error = 'the config profile (default): credential_process: "/bin/false" exited with status 1'
        keys = ("[default]\naws_access_key_id = AKIDEXAMPLE\n"
                "aws_secret_access_key = %s\n" % self.env["AWS_SECRET_ACCESS_KEY"])
        process = "[default]\nregion = us-east-1\ncredential_process = /bin/false\n"
        cases = [("keys and a process", keys, process, None),
                 ("a process alone", "", process, process_error)]
        for name, credentials, config, error in cases:
            with self.subTest(name):
                with open(env["AWS_SHARED_CREDENTIALS_FILE"], "w") as f:
                    f.write(credentials)
                with open(env["AWS_CONFIG_FILE"], "w") as f:
                    f.write(config)
                p = self.run_in_ns(["-help", "-parameter-store-prefix", "/bw"], env)
                if error is None:
                    self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
                    self.assertEqual(h.current_values(p.stdout)["i"], "eth9")
                else:
                    self.assertEqual((p.returncode, p.stdout), (1, b""), p.stderr)
                    self.assertEqual(FATAL.match(p.stderr.decode()).group(1), error)

    def test_an_assumed_role_signs_the_calls(self):
        """A profile's role is assumed at the STS endpoint with the source
        profile's keys, and the role's credentials sign the Parameter Store
        calls."""
        role = {"access_key_id": "ASIAROLE", "secret_access_key": "role-secret", "session_token": "role-token"}
        base = {"access_key_id": "AKIDEXAMPLE", "secret_access_key": self.env["AWS_SECRET_ACCESS_KEY"]}
        port = self.start_fake(FAKE_SSM, {
            "parameters": self.PARAMS, "credentials": role,
            "roles": {"arn:aws:iam::123456789012:role/reader": {"source": base, "grants": role}}},
            ["--log", os.path.join(self.dir, "requests.jsonl")])
        env = {k: v for k, v in self.env.items() if not k.startswith("AWS_ACCESS") and not k.startswith("AWS_SECRET")}
        env.update(AWS_ENDPOINT_URL_SSM="http://127.0.0.1:" + port, AWS_ENDPOINT_URL_STS="http://127.0.0.1:" + port)
        with open(env["AWS_CONFIG_FILE"], "w") as f:
            f.write("[default]\nrole_arn = arn:aws:iam::123456789012:role/reader\nsource_profile = base\n"
                    "role_session_name = e2e\n")
        with open(env["AWS_SHARED_CREDENTIALS_FILE"], "w") as f:
            f.write("[base]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = %s\n" % base["secret_access_key"])
        p = self.run_in_ns(["-help", "-parameter-store-prefix", "/bw"], env)
        self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
        self.assertEqual(h.current_values(p.stdout)["i"], "eth9")
        with open(os.path.join(self.dir, "requests.jsonl")) as f:
            seen = [json.loads(line) for line in f]
        self.assertEqual([(r["target"], r["signature"]) for r in seen],
                         [("sts:AssumeRole", "ok"), ("AmazonSSM.GetParametersByPath", "ok")])
        self.assertEqual(seen[0]["body"]["RoleSessionName"], "e2e")

    def test_a_credential_process_gets_none_of_the_capture_capabilities(self):
        """Run as a capture runs (its own user, the capture capabilities
        ambient), bw-dump hands no capability on to the credential process,
        whose keys then sign the calls, and has none effective itself."""
        if not h.is_root():
            self.skipTest("needs root for the test user and setpriv")
        user = h.User().__enter__()
        self.addCleanup(user.__exit__, None, None, None)
        install = h.Install(user).__enter__()
        self.addCleanup(install.__exit__, None, None, None)
        shared = tempfile.mkdtemp(prefix="bwdump-process-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o755)
        out = os.path.join(shared, "out")
        os.mkdir(out)
        os.chown(out, user.uid, user.gid)
        status = os.path.join(out, "status")
        script = os.path.join(shared, "creds.sh")
        threads = os.path.join(out, "threads")
        with open(script, "w") as f:
            # Its own sets, then those of every thread of bw-dump, which may
            # be a few parents up.
            f.write("#!/bin/sh\ngrep '^Cap' /proc/self/status > '%s'\n"
                    "p=$PPID\n"
                    "while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != bw-dump ]; do\n"
                    "  p=$(awk '/^PPid:/ {print $2}' /proc/$p/status)\n"
                    "done\n"
                    "for t in /proc/$p/task/*; do echo; grep '^Cap' $t/status; done > '%s'\n"
                    "echo '{\"Version\": 1, \"AccessKeyId\": \"AKIDEXAMPLE\", \"SecretAccessKey\": \"%s\"}'\n"
                    % (status, threads, self.env["AWS_SECRET_ACCESS_KEY"]))
        config = os.path.join(shared, "config")
        with open(config, "w") as f:
            f.write("[default]\ncredential_process = %s\n" % script)
        os.chmod(script, 0o755)
        os.chmod(config, 0o644)
        env = dict(h.BASE_ENV)
        env.update({k: v for k, v in self.env.items() if not k.startswith("AWS_ACCESS") and not k.startswith("AWS_SECRET")})
        env.update(HOME=shared, AWS_CONFIG_FILE=config, AWS_SHARED_CREDENTIALS_FILE=os.path.join(shared, "credentials"))
        p = subprocess.run(h.capture_cmd(self.ns, install, user, ["-help", "-parameter-store-prefix", "/bw"]),
                           capture_output=True, env=env, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
        self.assertEqual(h.current_values(p.stdout)["i"], "eth9")
        with open(status) as f:
            caps = dict(line.rstrip("\n").split(":\t") for line in f)
        self.assertEqual(caps, {"CapInh": "0" * 16, "CapPrm": "0" * 16, "CapEff": "0" * 16,
                                "CapBnd": caps["CapBnd"], "CapAmb": "0" * 16})
        # bw-dump itself holds no effective capability in any thread while it
        # reads its settings; only the permitted set is kept for the open.
        with open(threads) as f:
            blocks = [dict(line.split(":\t") for line in block.strip().splitlines())
                      for block in f.read().split("\n\n") if block.strip()]
        self.assertTrue(blocks)
        for sets in blocks:
            self.assertEqual((sets["CapEff"], sets["CapInh"], sets["CapAmb"]), ("0" * 16,) * 3, blocks)


if __name__ == "__main__":
    unittest.main()
