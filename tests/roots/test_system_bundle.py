"""Parameter Store over TLS from inside another distribution's root: the
static bw-dump finds the certificate authorities in that root's system bundle
(/etc/ssl/certs/ca-certificates.crt on Debian), with no AWS_CA_BUNDLE,
SSL_CERT_FILE or SSL_CERT_DIR set. Run by run_suites.py inside a Debian root
(BW_E2E_ROOT); the fake service runs outside the root, in the same private
network namespace."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness as h

FAKE_HTTP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "aws", "testing", "fake_http.py")
FATAL = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*)\n$")
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


@unittest.skipUnless(h.is_root() and h.ROOT, "runs inside a Debian root (run_suites.py), as root")
class SystemBundleTest(h.NetnsCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="bwdump-bundle-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start_fake(self, cert, key, page):
        routes = os.path.join(self.dir, "routes.json")
        with open(routes, "w") as f:
            json.dump({"routes": [{"method": "POST", "path": "/", "responses": [{"status": 200, "json": page}]}]}, f)
        port_file = os.path.join(self.dir, "port")
        return h.start_fake_server(self, self.ns, [FAKE_HTTP, port_file, routes, "--tls", cert, key], port_file)

    def help_over_tls(self, port):
        """-help reading Parameter Store as the test's user inside the root."""
        env = {"HOME": self.dir, "AWS_CONFIG_FILE": os.path.join(self.dir, "none"),
               "AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.dir, "none"),
               "AWS_ENDPOINT_URL_SSM": "https://127.0.0.1:" + port, "AWS_REGION": "us-east-1",
               "AWS_MAX_ATTEMPTS": "1", "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
               "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}
        run = h.Run(h.capture_cmd(self.ns, self.install, self.user, ["-help", "-parameter-store-prefix", "/bw"],
                                  ambient=False), env=env)
        self.addCleanup(run.kill)
        return run.finish(timeout=60), run.out, run.err

    def test_the_system_bundle_of_the_root_is_trusted(self):
        cert, key = os.path.join(self.dir, "ca.pem"), os.path.join(self.dir, "key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                               "-addext", "basicConstraints=critical,CA:TRUE",
                               "-keyout", key, "-out", cert], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        port = self.start_fake(cert, key, {"Parameters": [{"Name": "/bw/i", "Value": "eth-tls", "Type": "String"}]})
        bundle = os.path.join(h.ROOT, BUNDLE.lstrip("/"))
        with open(bundle) as f:
            self.assertGreater(f.read().count("BEGIN CERTIFICATE"), 50, "the root's bundle is not Debian's")

        # Not in the bundle yet: the service must not be trusted.
        rc, out, err = self.help_over_tls(port)
        self.assertEqual((rc, out), (1, b""), err)
        m = FATAL.match(err.decode())
        self.assertIsNotNone(m, err)
        self.assertRegex(m.group(1), r"(?i)certificate|verif|ssl|tls")

        # Into the system bundle, as an administrator of that root adds one.
        shutil.copyfile(cert, os.path.join(h.ROOT, "usr/local/share/ca-certificates/bw-dump-test.crt"))
        p = subprocess.run(["chroot", h.ROOT, "update-ca-certificates"], capture_output=True, text=True,
                           env=dict(h.BASE_ENV))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(bundle) as f, open(cert) as c:
            self.assertIn(c.read().strip(), f.read())

        rc, out, err = self.help_over_tls(port)
        self.assertEqual((rc, err), (0, b""), err)
        self.assertEqual(h.current_values(out)["i"], "eth-tls")


if __name__ == "__main__":
    unittest.main()
