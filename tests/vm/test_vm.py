"""The program inside a virtual machine booting Debian's own kernels: the
end-to-end capture, signal, configuration-file and hardening cases on each
kernel of the program's architecture that scripts/make-vms.sh cached (arm64:
Debian 12's; amd64: Debian 11's, 12's and 13's), so that a difference in a
kernel's packet sockets shows here rather than on a host; and, on a kernel
whose guest has a network card (arm64), one Parameter Store read over TLS
from a fake server on the host's loopback, inside a namespace of the test's.

Environment: BW_DUMP_BINARY (the static program), BW_VM_ROOTRUN and
BW_VM_SENDUDP (static tools of the same architecture), BW_CACHE. Skipped,
saying why (status 77 when run as a script), without a cached kernel or
qemu. One boot per kernel runs every
case; the savefiles come back over the console and are checked as the
end-to-end suites check them on the build machine.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import vm

sys.path.insert(0, os.path.join(vm.HERE, "..", "e2e"))
import harness as h  # noqa: E402

BINARY = os.environ.get("BW_DUMP_BINARY", "")
FAKE_HTTP = os.path.join(vm.HERE, "..", "..", "aws", "testing", "fake_http.py")
TOOLS = {"rootrun": os.environ.get("BW_VM_ROOTRUN", ""), "sendudp": os.environ.get("BW_VM_SENDUDP", "")}
PACKETS = re.compile(r"^packets: (\d+) received, (\d+) dropped by the kernel, (\d+) dropped by the interface$")
PAYLOADS = [("packet-%03d" % i) * (1 + i % 7) for i in range(50)]
SIGNALS = [("INT", "interrupt"), ("HUP", "hangup"), ("TERM", "terminated"), ("WINCH", "window changed"),
           ("TSTP", "stopped"), ("USR1", "user defined signal 1"), ("36", "signal 36")]
AS_USER = "rootrun / %d %d --" % (vm.UID, vm.GID)

# A configuration file that sets the capture, one the environment overrides,
# and files that are no configuration.
CONFIG = {"i": "lo", "f": "udp port 9997", "s": 100}
BAD_CONFIGS = [("bad-json", b'{"i": ', None), ("bad-number", b'{"s": 1000000}', "parse error")]
LONG = ["long-%d-" % i + "x" * 200 for i in range(3)]
# Started wrongly, the program refuses with one FATAL line: name, shell text, message.
REFUSED = [
    ("as-root", "/bin/bw-dump -i lo", "bw-dump must not run as root"),
    ("loose-mode", AS_USER + " /tmp/loose/bw-dump -i lo",
     'File permissions for "/tmp/loose/bw-dump" are "r-xr-xr-x" and expected "r-x------"'),
    ("stdout-closed", AS_USER + " /bin/sh -c 'exec /bin/bw-dump -i lo -f udp >&-'",
     "DumpFopen failed: setnonblock_fd(1) failed"),
    ("one-process", "(ulimit -u 1 && exec %s /bin/bw-dump -i lo -f udp)" % AS_USER,
     "could not start the filter compilation watchdog: resource temporarily unavailable"),
]


def start_streaming(name, args, port=9999):
    """Shell text: starts a capture as the program's user (with the capture
    capabilities, as setpriv hands them on) and waits for a probe packet."""
    return """
{as_user} /bin/bw-dump {args} >/tmp/{name}.out 2>/tmp/{name}.err &
pid=$!
wait_for_text /tmp/{name}.err "Applying filter"
sendudp {port} probe
wait_for_size /tmp/{name}.out 24
""".format(as_user=AS_USER, args=args, name=name, port=port)


def report(name):
    """Shell text: reports the last command's status and its two outputs."""
    return """report_status {name} $?
report_file {name}.out /tmp/{name}.out
report_file {name}.err /tmp/{name}.err
""".format(name=name)


def stop(name, sig):
    return "kill -%s $pid\nwait $pid\n%s" % (sig, report(name))


def run_once(name, command):
    return "%s >/tmp/%s.out 2>/tmp/%s.err\n%s" % (command, name, name, report(name))


def cases():
    text = start_streaming("capture", "-i lo -f 'udp port 9999' -s 1500")
    text += "sendudp 9999 %s\n" % " ".join(PAYLOADS)
    text += "sendudp 9998 " + " ".join(["not-matching"] * 5) + "\n"
    # 24 bytes of header and 51 records of at least 42 bytes each.
    text += "wait_for_size /tmp/capture.out %d\n" % (24 + 51 * (16 + 42) - 1)
    text += "sleep 0.5\n" + stop("capture", "INT")
    for sig, _text in SIGNALS:
        name = "signal-" + sig
        text += start_streaming(name, "-i lo -f udp") + stop(name, sig)
    # Everything from the file: interface, filter and snapshot length.
    text += start_streaming("config", "-config-file /etc/bw/capture.json", port=9997)
    text += "sendudp 9997 %s\nsendudp 9999 not-matching\n" % " ".join(LONG)
    text += "wait_for_size /tmp/config.out %d\n" % (24 + 4 * 16 + 42 + 3 * 100 - 1)
    text += "sleep 0.5\n" + stop("config", "INT")
    text += run_once("config-help", "BW_S=200 %s /bin/bw-dump -help -config-file /etc/bw/capture.json" % AS_USER)
    for name, _content, _message in BAD_CONFIGS:
        text += run_once(name, "%s /bin/bw-dump -i lo -config-file /etc/bw/%s.json" % (AS_USER, name))
    # A signal the program does not relay leaves the capture running.
    text += start_streaming("profiling", "-i lo -f udp")
    text += "kill -PROF $pid\nsleep 0.2\nkill -0 $pid && report_status profiling-alive 0\n"
    text += "sendudp 9999 after-the-signal\nwait_for_text /tmp/profiling.out after-the-signal\n"
    text += stop("profiling", "INT")
    text += "mkdir /tmp/loose && cp /bin/bw-dump /tmp/loose/ && chmod 0555 /tmp/loose/bw-dump && " \
            "chown %d:%d /tmp/loose/bw-dump\n" % (vm.UID, vm.GID)
    for name, command, _message in REFUSED:
        text += run_once(name, command)
    return text


def files():
    """The configuration files of the cases, as the guest holds them."""
    out = {"etc/bw/capture.json": (json.dumps(CONFIG).encode(), 0o644)}
    for name, content, _message in BAD_CONFIGS:
        out["etc/bw/%s.json" % name] = (content, 0o644)
    return out


def messages(err):
    out = []
    for line in err.decode("utf-8", "replace").splitlines():
        m = h.LOG_LINE.match(line)
        if not m:
            raise AssertionError("malformed log line: %r" % line)
        out.append((m.group(1), m.group(2)))
    return out


def missing():
    """Why the tests can't run here, or None."""
    if not BINARY or not os.path.isfile(BINARY):
        return "BW_DUMP_BINARY names no program"
    arch = vm.elf_arch(BINARY)
    if arch is None:
        return "%s is not a program of a known architecture" % BINARY
    if not vm.kernels(arch):
        return "no %s kernel in %s (scripts/make-vms.sh fetches them from the Debian archive)" % (arch, vm.CACHE)
    if not os.path.isfile(os.path.join(vm.CACHE, "busybox-" + arch)):
        return "no busybox for %s in %s" % (arch, vm.CACHE)
    if not shutil.which(vm.MACHINES[arch][1]):
        return "%s is missing (scripts/install-deps.sh installs it)" % vm.MACHINES[arch][1]
    for name, path in TOOLS.items():
        if not path or vm.elf_arch(path) != arch:
            return "no %s tool for %s (BW_VM_%s)" % (name, arch, name.upper())
    return None


WHY = missing()


@unittest.skipIf(WHY is not None, WHY or "")
class KernelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guest = vm.Guest(BINARY, TOOLS)
        cls.reports = {}
        for suite, folder in vm.kernels(cls.guest.arch):
            cls.reports[suite] = (vm.kernel_release(folder), cls.guest.run(folder, cases(), files()))

    def each(self):
        for suite, (release, report) in self.reports.items():
            with self.subTest(kernel=release):
                self.assertTrue(report.up, report.console[-3000:])
                self.assertTrue(report.done, report.console[-3000:])
                self.assertEqual(report.up.group(1), release)
                yield report

    def assert_stopped_by(self, msgs, description):
        self.assertEqual(msgs[-3], ("INFO", "signal: " + description), msgs)
        self.assertRegex(msgs[-2][1], PACKETS)
        self.assertEqual(msgs[-1], ("INFO", "exiting"), msgs)

    def test_streams_every_matching_packet_and_only_those(self):
        for report in self.each():
            self.assertEqual(report.statuses.get("capture"), 0, report.files.get("capture.err"))
            header, records, leftover = h.parse_pcap(report.files["capture.out"])
            self.assertEqual(header, {"magic": 0xA1B2C3D4, "version": (2, 4), "snaplen": 1500, "linktype": 1})
            self.assertEqual(leftover, 0)
            got = h.udp_payloads(records)
            self.assertTrue(all(port == 9999 for port, _ in got), got)
            self.assertEqual([p for _, p in got], [b"probe"] + [p.encode() for p in PAYLOADS])
            for _s, usec, caplen, wirelen, frame in records:
                self.assertEqual(caplen, wirelen)
                self.assertEqual(len(frame), caplen)
                self.assertLess(usec, 1000000)
            msgs = messages(report.files["capture.err"])
            self.assertEqual([lvl for lvl, _ in msgs], ["INFO"] * 5, msgs)
            self.assertRegex(msgs[0][1], r"^bw-dump version \S+ starting\. Build # Built .+ linux/%s \(static\) .+" %
                             self.guest.arch)
            self.assertRegex(msgs[1][1], r"^\[lo\] Applying filter \[\d+\]: udp port 9999$")
            self.assert_stopped_by(msgs, "interrupt")
            received, dropped, ifdropped = map(int, PACKETS.match(msgs[3][1]).groups())
            self.assertGreaterEqual(received, 51)
            self.assertEqual((dropped, ifdropped), (0, 0))

    def assert_refused(self, report, name, message):
        self.assertEqual(report.statuses.get(name), 1, report.files.get(name + ".err"))
        self.assertEqual(messages(report.files[name + ".err"])[-1], ("FATAL", message))

    def test_every_listed_signal_ends_the_run_with_status_zero(self):
        for report in self.each():
            for sig, text in SIGNALS:
                name = "signal-" + sig
                self.assertEqual(report.statuses.get(name), 0, (text, report.files.get(name + ".err")))
                self.assert_stopped_by(messages(report.files[name + ".err"]), text)
                self.assertEqual(h.parse_pcap(report.files[name + ".out"])[2], 0)


    def test_a_configuration_file_sets_the_capture(self):
        for report in self.each():
            self.assertEqual(report.statuses.get("config"), 0, report.files.get("config.err"))
            header, records, leftover = h.parse_pcap(report.files["config.out"])
            self.assertEqual((header["snaplen"], leftover), (100, 0))
            self.assertEqual([p[:100 - 42] for _, p in h.udp_payloads(records)],
                             [b"probe"] + [p.encode()[:100 - 42] for p in LONG])
            self.assertEqual([(r[2], r[3]) for r in records[1:]], [(100, 42 + len(p)) for p in LONG])
            # The environment comes before the file.
            self.assertEqual(report.statuses.get("config-help"), 0, report.files.get("config-help.err"))
            rows = h.current_values(report.files["config-help.out"])
            self.assertEqual({k: rows[k] for k in CONFIG}, {"i": "lo", "f": "udp port 9997", "s": "200"})
            for name, _content, message in BAD_CONFIGS:
                with self.subTest(name):
                    self.assertEqual((report.statuses.get(name), report.files[name + ".out"]), (1, b""))
                    msgs = messages(report.files[name + ".err"])
                    self.assertEqual([lvl for lvl, _ in msgs], ["FATAL"], msgs)
                    if message:
                        self.assertEqual(msgs[0][1], message)

    def test_hardening(self):
        for report in self.each():
            # Not relayed: the capture went on, and one signal line is the INT's.
            self.assertEqual(report.statuses.get("profiling-alive"), 0, report.files.get("profiling.err"))
            self.assertEqual(report.statuses.get("profiling"), 0)
            self.assertIn((9999, b"after-the-signal"), h.udp_payloads(h.parse_pcap(report.files["profiling.out"])[1]))
            msgs = messages(report.files["profiling.err"])
            self.assertEqual([m for m in msgs if m[1].startswith("signal: ")], [("INFO", "signal: interrupt")])
            for name, _command, message in REFUSED:
                with self.subTest(name):
                    self.assert_refused(report, name, message)
                    # Nothing, or the savefile header alone when it was out already.
                    self.assertIn(len(report.files[name + ".out"]), (0, 24) if name == "one-process" else (0,))


def network_kernels(arch):
    return [(suite, folder) for suite, folder in vm.kernels(arch) if vm.has_network_card(folder)]


@unittest.skipIf(WHY is not None, WHY or "")
@unittest.skipUnless(h.is_root(), "needs root for a private network namespace")
class ParameterStoreTest(unittest.TestCase):
    """One Parameter Store read over TLS from inside the guest: the fake
    server listens on the loopback of a namespace of the test's, where qemu
    runs, and the guest's card reaches nothing else."""

    PAGE = {"Parameters": [{"Name": "/bw/i", "Value": "eth-from-the-store", "Type": "String"},
                           {"Name": "/bw/f", "Value": "tcp port 5432", "Type": "SecureString"}]}

    def setUp(self):
        self.guest = vm.Guest(BINARY, TOOLS)
        self.kernels = network_kernels(self.guest.arch)
        if not self.kernels:
            self.skipTest("no %s kernel with a network card in %s" % (self.guest.arch, vm.CACHE))
        self.dir = tempfile.mkdtemp(prefix="bw-vm-ssm-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=" + vm.HOST, "-addext", "subjectAltName=IP:" + vm.HOST,
                        "-keyout", key, "-out", self.cert], check=True, capture_output=True)
        self.ns = h.Netns().__enter__()
        self.addCleanup(self.ns.__exit__, None, None, None)
        routes = os.path.join(self.dir, "routes.json")
        with open(routes, "w") as f:
            json.dump({"routes": [{"method": "POST", "path": "/",
                                   "require_headers": {"X-Amz-Target": "AmazonSSM.GetParametersByPath"},
                                   "responses": [{"status": 200, "json": self.PAGE}]}]}, f)
        port_file, self.log = os.path.join(self.dir, "port"), os.path.join(self.dir, "requests.jsonl")
        self.port = h.start_fake_server(self, self.ns, [FAKE_HTTP, port_file, routes, "--log", self.log,
                                                        "--tls", self.cert, key], port_file)

    def test_parameters_are_read_over_tls(self):
        env = {"HOME": "/work", "AWS_CONFIG_FILE": "/nonexistent", "AWS_SHARED_CREDENTIALS_FILE": "/nonexistent",
               "AWS_EC2_METADATA_DISABLED": "true", "AWS_REGION": "us-east-1",
               "AWS_ENDPOINT_URL_SSM": "https://%s:%s" % (vm.HOST, self.port), "AWS_CA_BUNDLE": "/etc/bw/ca.pem",
               "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE", "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}
        command = "net_up || report_status net 1\nenv %s %s /bin/bw-dump -help -parameter-store-prefix /bw" % (
            " ".join("%s=%s" % kv for kv in sorted(env.items())), AS_USER)
        with open(self.cert, "rb") as f:
            ca = {"etc/bw/ca.pem": (f.read(), 0o644)}
        for suite, folder in self.kernels:
            with self.subTest(kernel=suite):
                report = self.guest.run(folder, run_once("store", command), ca, netns=self.ns)
                self.assertTrue(report.done, report.console[-3000:])
                self.assertNotIn("net", report.statuses, report.console[-3000:])
                self.assertEqual((report.statuses.get("store"), report.files["store.err"]), (0, b""),
                                 report.console[-3000:])
                rows = h.current_values(report.files["store.out"])
                self.assertEqual((rows["i"], rows["f"]), ("eth-from-the-store", "<sensitive>"))
                with open(self.log) as f:
                    seen = [json.loads(line) for line in f]
                self.assertTrue(seen and all(r["headers"].get("authorization", "").startswith(
                    "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/") for r in seen), seen)


if __name__ == "__main__":
    if WHY is not None:
        print("skipped: " + WHY)
        sys.exit(77)
    unittest.main()
