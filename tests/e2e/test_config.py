"""End-to-end tests of the configuration sources through the binary: the
-help current-value table shows the final value of every option."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness as h

ROW = re.compile(r'^  -(\S+)\s+"(.*)"$')
FATAL = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*)\n$")
FAKE_SSM = os.path.join(os.path.dirname(__file__), "..", "..", "aws", "testing", "fake_ssm.py")


def current_values(out):
    text = out.decode()
    table = text.split("-" * 44 + "\n", 1)[1]
    return {m.group(1): m.group(2) for m in map(ROW.match, table.splitlines())}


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
        return current_values(out)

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


# A static executable cannot load libcurl, which the AWS client's HTTP layer
# loads at run time; until that layer is linked in, its Parameter Store
# requests fail with one clear line.
STATIC = h.is_static_executable(h.BINARY)
NO_HTTP_WHEN_STATIC = "a static executable has no HTTP client for Parameter Store yet"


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
        scenario = os.path.join(self.dir, "params.json")
        with open(scenario, "w") as f:
            json.dump(self.PARAMS, f)
        port_file = os.path.join(self.dir, "port")
        self.fake = subprocess.Popen(self.ns.prefix() + ["python3", FAKE_SSM, port_file, scenario],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_fake)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            self.assertLess(time.monotonic(), deadline, "the fake Parameter Store did not start")
            time.sleep(0.05)
        self.port = open(port_file).read().strip()
        self.env = {
            "HOME": self.dir,
            "AWS_CONFIG_FILE": os.path.join(self.dir, "config"),
            "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.dir, "credentials"),
            "AWS_ENDPOINT_URL_SSM": "http://127.0.0.1:" + self.port,
            "AWS_REGION": "us-east-1",
            "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
            "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        }

    def stop_fake(self):
        self.fake.send_signal(signal.SIGTERM)
        try:
            self.fake.wait(5)
        except subprocess.TimeoutExpired:
            self.fake.kill()
            self.fake.wait()

    def run_in_ns(self, args, env):
        full = dict(h.BASE_ENV)
        full.update(env)
        return subprocess.run(self.ns.prefix() + [h.BINARY] + args, capture_output=True, env=full,
                              stdin=subprocess.DEVNULL, timeout=120)

    @unittest.skipIf(STATIC, NO_HTTP_WHEN_STATIC)
    def test_parameters_fill_options_no_other_source_set(self):
        for name, args, extra in [("option", ["-parameter-store-prefix", "/bw"], {}),
                                  ("environment", [], {"BW_PARAMETER_STORE_PREFIX": "/bw/"})]:
            with self.subTest(name):
                env = dict(self.env, **extra)
                p = self.run_in_ns(["-help", "-s", "9000"] + args, env)
                self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr)
                got = current_values(p.stdout)
                # A SecureString value is a secret: the table masks it. A
                # rejected value is ignored, but leaves what its parse gave.
                self.assertEqual({k: got[k] for k in ("i", "f", "s", "B")},
                                 {"i": "eth9", "f": "<sensitive>", "s": "9000", "B": "0"})
                self.assertNotIn(b"tcp port 5432", p.stdout)

    @unittest.skipIf(STATIC, NO_HTTP_WHEN_STATIC)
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

    @unittest.skipUnless(STATIC, "a dynamic executable loads libcurl")
    def test_a_static_executable_refuses_clearly(self):
        p = self.run_in_ns(["-parameter-store-prefix", "/bw", "-i", "lo"], self.env)
        self.assertEqual((p.returncode, p.stdout), (1, b""), p.stderr)
        m = FATAL.match(p.stderr.decode())
        self.assertIsNotNone(m, p.stderr)
        self.assertEqual(m.group(1), "error calling the GetParametersByPath operation: "
                                     "cannot load libcurl: a static executable cannot load shared libraries")


if __name__ == "__main__":
    unittest.main()
