"""bw-dump in a root file system that holds nothing but the program: no C
library, no loader, no /usr. Only /etc/passwd and /etc/group with the run
user, /etc/hosts, a mounted /proc and /dev/null are there. The static
executable must print its version and stream a capture from the loopback of
a private network namespace as the unprivileged user with the capture
capabilities; rootrun (a static launcher built with the tests) enters the
root and hands the capabilities on, since no setpriv is inside."""

import os
import signal
import subprocess
import unittest

import harness as h
import rootfs

ROOTRUN = os.environ.get("BW_ROOTRUN", "")


def proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


@unittest.skipUnless(h.is_root(), "needs root: chroot, mounts, a user and a network namespace")
class BareRootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = h.User().__enter__()
        cls.root = rootfs.Root(devices=("null",)).__enter__()
        r = cls.root
        r.write("/etc/passwd", "root:x:0:0:root:/:/nonexistent\n%s:x:%d:%d::/nonexistent:/nonexistent\n"
                % (cls.user.name, cls.user.uid, cls.user.gid))
        r.write("/etc/group", "root:x:0:\n%s:x:%d:\n" % (cls.user.name, cls.user.gid))
        r.write("/etc/hosts", "127.0.0.1\tlocalhost %s\n" % os.uname().nodename)
        with open(h.BINARY, "rb") as src, open(r.file("/bw-dump"), "wb") as dst:
            dst.write(src.read())
        os.chown(r.file("/bw-dump"), cls.user.uid, cls.user.gid)
        os.chmod(r.file("/bw-dump"), 0o500)

    @classmethod
    def tearDownClass(cls):
        cls.root.__exit__(None, None, None)
        cls.user.__exit__(None, None, None)

    def setUp(self):
        self.assertTrue(h.is_static_executable(h.BINARY), "%s needs a program interpreter" % h.BINARY)
        self.assertTrue(ROOTRUN, "BW_ROOTRUN names no launcher")
        self.ns = h.Netns().__enter__()
        self.addCleanup(self.ns.__exit__, None, None, None)

    def test_nothing_else_is_in_the_root(self):
        found = sorted(os.path.relpath(os.path.join(d, f), self.root.path)
                       for d, dirs, files in os.walk(self.root.path)
                       for f in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]
                       if not d.startswith(self.root.file("/proc")))
        self.assertEqual(found, ["bw-dump", "dev/null", "etc/group", "etc/hosts", "etc/passwd"])

    def rootrun(self, args):
        return (self.ns.prefix() + [ROOTRUN, self.root.path, str(self.user.uid), str(self.user.gid), "--", "/bw-dump"]
                + list(args))

    def test_version(self):
        for name, cmd in [("as root", ["chroot", self.root.path, "/bw-dump", "-version"]),
                          ("as the user", self.rootrun(["-version"]))]:
            with self.subTest(name):
                p = subprocess.run(cmd, capture_output=True, env=dict(h.BASE_ENV), stdin=subprocess.DEVNULL,
                                   timeout=30)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"bw-dump version 1.8.412\n", b""))

    def test_capture_streams_the_traffic(self):
        run = h.Run(self.rootrun(["-i", "lo", "-f", "udp port 9999"]))
        self.addCleanup(run.kill)
        self.assertTrue(run.wait_stderr("Applying filter"), run.err)
        st = proc_status(run.proc.pid)
        self.assertEqual(st["Uid"].split(), [str(self.user.uid)] * 4)
        # The capabilities opened the capture and were dropped right after.
        self.assertEqual((int(st["CapPrm"], 16), int(st["CapEff"], 16)), (0, 0))
        self.assertEqual(os.readlink("/proc/%d/root" % run.proc.pid), self.root.path)

        payloads = [("bare-%02d" % i).encode() * (1 + i % 4) for i in range(20)]
        self.ns.send_udp(9999, payloads)
        self.ns.send_udp(9998, [b"filtered out"])
        self.assertTrue(run.wait_for(
            lambda r: len(r.out) >= 24 and len(h.parse_pcap(r.out)[1]) >= len(payloads)), run.err)
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)

        header, records, leftover = h.parse_pcap(run.out)
        self.assertEqual(header, {"magic": 0xA1B2C3D4, "version": (2, 4), "snaplen": 65552, "linktype": 1})
        self.assertEqual(leftover, 0)
        self.assertEqual(h.udp_payloads(records), [(9999, p) for p in payloads])
        msgs = h.messages(run)
        self.assertEqual(msgs[-3], ("INFO", "signal: interrupt"), msgs)
        self.assertEqual(msgs[-1], ("INFO", "exiting"), msgs)
        self.assertEqual([lvl for lvl, _ in msgs], ["INFO"] * len(msgs), msgs)


if __name__ == "__main__":
    unittest.main()
