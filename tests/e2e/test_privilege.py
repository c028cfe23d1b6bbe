"""End-to-end tests of least privilege: the capture capabilities are held
only for the capture's open, and a static bw-dump never maps a shared
object, whatever the host's name-service configuration names."""

import glob
import json
import os
import shutil
import signal
import tempfile
import unittest

import harness as h

FAKE_SSM = os.path.join(os.path.dirname(__file__), "..", "..", "aws", "testing", "fake_ssm.py")
CAPTURE = "%016x" % ((1 << 12) | (1 << 13))  # CAP_NET_ADMIN, CAP_NET_RAW
NONE = "0" * 16


def thread_capabilities(pid):
    """{tid: {"CapPrm": ..., "CapEff": ..., "CapInh": ..., "CapAmb": ...}} of
    every thread of `pid`."""
    out = {}
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
        fields = dict(l.split(":\t", 1) for l in lines if l.startswith("Cap"))
        out[int(status.split("/")[4])] = {k: fields[k] for k in ("CapPrm", "CapEff", "CapInh", "CapAmb")}
    return out


def program_pid(install):
    """The pid of the one running copy of `install`'s binary."""
    pids = []
    for entry in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(entry) == install.path:
                pids.append(int(entry.split("/")[2]))
        except OSError:
            continue
    assert len(pids) == 1, pids
    return pids[0]


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
class CapabilityDropTest(h.NetnsCase):

    def stop(self, run):
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)
        header, records, leftover = h.parse_pcap(run.out)
        self.assertEqual((header["linktype"], leftover), (1, 0))
        return h.udp_payloads(records)

    def test_no_thread_holds_a_capability_while_streaming(self):
        run = self.launch(h.capture_cmd(self.ns, self.install, self.user,
                                        ["-i", "lo", "-f", "udp port 9999"]))
        self.stream_until_recorded(run)
        threads = thread_capabilities(program_pid(self.install))
        # The seconds counter, the resolver's flush and the signal relay run
        # beside the main thread: each must have dropped its own.
        self.assertGreater(len(threads), 1, threads)
        for tid, sets in threads.items():
            self.assertEqual(sets, {"CapPrm": NONE, "CapEff": NONE, "CapInh": NONE, "CapAmb": NONE},
                             "thread %d" % tid)
        self.ns.send_udp(9999, [b"after"])
        self.assertTrue(run.wait_for(lambda r: (9999, b"after") in h.udp_payloads(h.parse_pcap(r.out)[1])))
        self.assertIn((9999, b"after"), self.stop(run))

    def test_without_the_capabilities_the_open_fails_as_libpcap_says(self):
        # libpcap's PCAP_ERROR_PERM, as before the capabilities were lowered.
        # Inheritable but not ambient: nothing survives the exec as a user.
        run = self.launch(h.capture_cmd(self.ns, self.install, self.user,
                                        ["-i", "lo", "-f", "udp port 9999"], ambient=False))
        self.assertEqual(run.finish(), 1, run.err)
        self.assertEqual(run.out, b"")
        msgs = h.messages(run)
        self.assertEqual(msgs[-2:], [("WARN", "Activate failed: (errnum=-8)"),
                                     ("FATAL", "CustomPcapOpenLive(lo) failed: (errnum=-8)")], msgs)

    def test_no_thread_has_an_effective_capability_during_a_parameter_store_read(self):
        work = tempfile.mkdtemp(prefix="bwdump-privilege-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        scenario = os.path.join(work, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"parameters": [{"Name": "/bw/i", "Value": "lo", "Type": "String"},
                                      {"Name": "/bw/f", "Value": "udp port 9999", "Type": "String"}],
                       "script": [{"hang": 3}]}, f)
        requests = os.path.join(work, "requests.jsonl")
        port_file = os.path.join(work, "port")
        port = h.start_fake_server(self, self.ns, [FAKE_SSM, port_file, scenario, "--log", requests], port_file)
        env = {"HOME": work, "AWS_CONFIG_FILE": os.path.join(work, "config"),
               "AWS_SHARED_CREDENTIALS_FILE": os.path.join(work, "credentials"),
               "AWS_ENDPOINT_URL_SSM": "http://127.0.0.1:" + port, "AWS_REGION": "us-east-1",
               "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
               "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
               "BW_PARAMETER_STORE_PREFIX": "/bw"}
        run = self.launch(h.capture_cmd(self.ns, self.install, self.user, []), env=env)
        # The fake holds its first answer for 3 s: the exchange is under way.
        self.assertTrue(run.wait_for(lambda r: os.path.exists(requests), timeout=20), run.err)
        pid = program_pid(self.install)
        threads = thread_capabilities(pid)
        self.assertGreater(len(threads), 1, threads)
        for tid, sets in threads.items():
            want = {"CapPrm": CAPTURE if tid == pid else NONE,
                    "CapEff": NONE, "CapInh": NONE, "CapAmb": NONE}
            self.assertEqual(sets, want, "thread %d" % tid)
        # The answer that follows configures a capture that streams.
        self.stream_until_recorded(run, timeout=30)
        self.stop(run)


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
@unittest.skipIf(h.ROOT, "the namespace's /etc files are those of the machine, not of BW_E2E_ROOT")
class NameServiceTest(h.NetnsCase):
    """An nsswitch.conf that names a module for every database (ip netns exec
    puts /etc/netns/NAME/* over /etc for the program alone)."""

    def setUp(self):
        super().setUp()
        if not h.is_static_executable(h.BINARY):
            self.skipTest("a dynamic build loads the host's modules by design")
        modules = [m for m in ("systemd", "db", "hesiod", "compat")
                   if glob.glob("/lib/*/libnss_%s.so.2" % m) or glob.glob("/usr/lib/*/libnss_%s.so.2" % m)]
        self.assertTrue(modules, "no name-service module installed to name")
        names = " ".join(modules)
        databases = ["hosts", "networks", "protocols", "services", "ethers", "rpc", "passwd", "group",
                     "shadow", "gshadow", "initgroups", "netgroup", "aliases", "publickey"]
        etc = os.path.join("/etc/netns", self.ns.name)
        os.makedirs(etc)
        self.addCleanup(shutil.rmtree, etc, True)
        with open(os.path.join(etc, "nsswitch.conf"), "w") as f:
            f.write("".join("%s: %s files dns\n" % (db, names) for db in databases))
        with open(os.path.join(etc, "ethers"), "w") as f:
            f.write("02:00:00:00:00:01 bwpeer\n")
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.2 bwhost\n")
        # A file is only put over one that exists.
        if not os.path.exists("/etc/ethers"):
            open("/etc/ethers", "w").close()
            self.addCleanup(os.remove, "/etc/ethers")
        for f in ("nsswitch.conf", "ethers", "hosts"):
            os.chmod(os.path.join(etc, f), 0o644)

    FILTER = "udp port 9999 or ether host bwpeer or host bwhost"

    def test_names_resolve_from_files_and_no_shared_object_is_mapped(self):
        run = self.launch(h.capture_cmd(self.ns, self.install, self.user, ["-i", "lo", "-f", self.FILTER]))
        self.stream_until_recorded(run)
        with open("/proc/%d/maps" % program_pid(self.install)) as f:
            maps = f.read()
        self.assertNotIn(".so", maps)
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)
        self.assertIn(("INFO", "exiting"), h.messages(run))

    def test_no_shared_object_is_even_looked_for(self):
        trace = os.path.join(self.install.dir, "trace")
        cmd = h.capture_cmd(self.ns, self.install, self.user, ["-i", "lo", "-f", self.FILTER])
        at = len(self.ns.prefix())
        cmd[at:at] = ["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, "--"]
        run = self.launch(cmd)
        self.stream_until_recorded(run)
        # To bw-dump itself: strace would only detach.
        os.kill(program_pid(self.install), signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)
        with open(trace) as f:
            calls = f.read()
        self.assertIn('execve("%s"' % self.install.path, calls)
        self.assertIn("/etc/ethers", calls)
        program = calls[calls.index('execve("%s"' % self.install.path):]
        self.assertEqual([l for l in program.splitlines() if ".so" in l], [])


if __name__ == "__main__":
    unittest.main()
