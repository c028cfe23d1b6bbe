"""The release tarball: what it holds, and its install.sh in a Debian 11 root
(chroot, as root), after which the installed program captures as the user
install.sh made, with nothing but its file capabilities.

Environment: BW_PACKAGE_DIR (where scripts/tarball.sh wrote the tarball),
BW_PACKAGE_VERSION, BW_PACKAGE_ARCH (amd64 or arm64; default the machine's
own), SOURCE_DATE_EPOCH of the build (default: the last commit's time),
BW_SOURCE_DIR. The contents are checked for either architecture; the
install runs the x86-64 program only."""

import os
import signal
import stat
import subprocess
import sys
import tarfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "e2e"), os.path.join(HERE, "..", "roots")]
import harness as h  # noqa: E402
import rootfs  # noqa: E402

VERSION = os.environ["BW_PACKAGE_VERSION"]
SOURCE_DIR = os.environ["BW_SOURCE_DIR"]
ARCH = os.environ.get("BW_PACKAGE_ARCH") or subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                           text=True, check=True).stdout.strip()
NAME = "bw-dump-%s-linux-%s" % (VERSION, {"amd64": "x86_64", "arm64": "aarch64"}[ARCH])
TARBALL = os.path.join(os.environ["BW_PACKAGE_DIR"], NAME + ".tar.gz")
LICENCES = ["licenses/gcc/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1", "licenses/gcc/GPL-3", "licenses/gcc/copyright",
            "licenses/glibc/LGPL-2.1", "licenses/glibc/copyright", "licenses/libpcap/LICENSE",
            "licenses/libpcap/copyright", "licenses/libcurl/COPYING", "licenses/libcurl/copyright",
            "licenses/openssl/Apache-2.0", "licenses/openssl/copyright",
            "licenses/fmt/copyright", "licenses/nlohmann-json/copyright"]


def epoch():
    return int(os.environ.get("SOURCE_DATE_EPOCH") or
               subprocess.run(["git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout)


class ContentsTest(unittest.TestCase):
    def test_members(self):
        with tarfile.open(TARBALL) as t:
            members = {m.name: m for m in t.getmembers()}
            files = {n[len(NAME) + 1:]: m for n, m in members.items() if m.isfile()}
            self.assertTrue(all(n == NAME or n.startswith(NAME + "/") for n in members), sorted(members))
            self.assertEqual(sorted(files), sorted(["bw-dump", "install.sh", "bw-dump.1", "README.md", "COPYRIGHT"]
                                                   + LICENCES))
            for n, m in members.items():
                with self.subTest(n):
                    self.assertEqual((m.uid, m.gid, m.uname, m.gname), (0, 0, "", ""))
                    self.assertEqual(m.mtime, epoch())
                    want = 0o755 if m.isdir() or n.endswith(("/bw-dump", "/install.sh")) else 0o644
                    self.assertEqual(oct(m.mode), oct(want))
            binary = t.extractfile(NAME + "/bw-dump").read()
            for member, source in (("bw-dump.1", "docs/bw-dump.1"), ("install.sh", "packaging/install.sh")):
                with open(os.path.join(SOURCE_DIR, source), "rb") as f:
                    self.assertEqual(t.extractfile(NAME + "/" + member).read(), f.read(), member)
            exception = t.extractfile(NAME + "/licenses/gcc/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1").read().decode()
            self.assertTrue(exception.startswith("GCC RUNTIME LIBRARY EXCEPTION\n"), exception[:200])
            self.assertIn("2. No Weakening of GCC Copyleft.", exception)
            self.assertIn("Redistribution and use in source and binary forms",
                          t.extractfile(NAME + "/licenses/libpcap/LICENSE").read().decode())
        # The stripped static executable: no interpreter, no symbol table.
        path = os.path.join(os.environ["BW_PACKAGE_DIR"], ".bw-dump-from-tarball")
        with open(path, "wb") as f:
            f.write(binary)
        self.addCleanup(os.unlink, path)
        self.assertTrue(h.is_static_executable(path))
        # For the architecture the name says (ELF e_machine).
        self.assertEqual(int.from_bytes(binary[18:20], "little"), {"amd64": 0x3E, "arm64": 0xB7}[ARCH])
        sections = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True, check=True).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".comment", sections)


@unittest.skipUnless(h.is_root(), "needs root: chroot, mounts, file capabilities, a network namespace")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            tarball = rootfs.tarball("bullseye")
        except rootfs.Unreachable as e:
            raise unittest.SkipTest("no Debian 11 root: %s" % e)
        cls.root = rootfs.Root(tarball).__enter__()
        cls.root.isolate_names()
        with tarfile.open(TARBALL) as t:
            t.extractall(cls.root.file("/opt"))
        cls.install_sh = "/opt/%s/install.sh" % NAME

    @classmethod
    def tearDownClass(cls):
        cls.root.__exit__(None, None, None)

    def chroot(self, cmd, **kw):
        return subprocess.run(["chroot", self.root.path] + cmd, capture_output=True, text=True,
                              env=dict(h.BASE_ENV), stdin=subprocess.DEVNULL, timeout=120, **kw)

    def account(self):
        for line in open(self.root.file("/etc/passwd")):
            f = line.rstrip("\n").split(":")
            if f[0] == "bw-dump":
                return f
        return None

    def hidden(self, tools):
        """Moves the root's copies of `tools` aside until the returned undo runs."""
        moved = []
        for tool in tools:
            for d in ("usr/sbin", "sbin", "usr/bin", "bin"):
                p = self.root.file(os.path.join(d, tool))
                if os.path.isfile(p) and not os.path.islink(self.root.file(d)):
                    os.rename(p, p + ".hidden")
                    moved.append(p)

        def undo():
            for p in moved:
                os.rename(p + ".hidden", p)
        return undo

    def test_install_then_capture(self):
        # Missing tools are found before anything changes.
        cases = [("no setcap", ["setcap"], r"^install\.sh: setcap is missing; install it \(Debian, Ubuntu: libcap2-bin"),
                 ("no useradd, no adduser", ["useradd", "adduser"], r"^install\.sh: neither useradd nor adduser")]
        for name, tools, message in cases:
            with self.subTest(name):
                undo = self.hidden(tools)
                try:
                    p = self.chroot([self.install_sh])
                finally:
                    undo()
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertRegex(p.stderr, message)
                self.assertIsNone(self.account())
                self.assertFalse(os.path.lexists(self.root.file("/usr/local/sbin/bw-dump")))

        # Installs; then again, to the same result.
        for attempt in ("first", "again"):
            with self.subTest(attempt):
                p = self.chroot([self.install_sh])
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertEqual(("created the system user" in p.stdout), attempt == "first", p.stdout)
                account = self.account()
                self.assertIsNotNone(account)
                uid, gid = int(account[2]), int(account[3])
                self.assertLess(uid, 1000)
                self.assertIn(account[6], ("/usr/sbin/nologin", "/sbin/nologin"))
                if attempt == "first":
                    first_uid = uid
                self.assertEqual(uid, first_uid)
                st = os.stat(self.root.file("/usr/local/sbin/bw-dump"))
                self.assertEqual((st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))), (uid, gid, oct(0o500)))
                caps = subprocess.run(["getcap", self.root.file("/usr/local/sbin/bw-dump")], capture_output=True,
                                      text=True).stdout.split()
                self.assertEqual(caps[1:], ["cap_net_admin,cap_net_raw=ep"])
                self.assertTrue(os.path.isfile(self.root.file("/usr/local/share/man/man1/bw-dump.1")))
                self.assertEqual([n for n in os.listdir(self.root.file("/usr/local/sbin")) if n.startswith(".")], [])

        self.check_capture(uid)

    def check_capture(self, uid):
        """As the user install.sh made, with no inheritable or ambient
        capabilities: the file's own capabilities open the capture."""
        with h.Netns() as ns:
            run = h.Run(ns.prefix() + ["chroot", self.root.path, "setpriv", "--reuid=bw-dump", "--regid=bw-dump",
                                       "--init-groups", "--inh-caps=-all", "--", "/usr/local/sbin/bw-dump",
                                       "-i", "lo", "-f", "udp port 9999"])
            self.addCleanup(run.kill)
            self.assertTrue(run.wait_stderr("Applying filter"), run.err)
            with open("/proc/%d/status" % run.proc.pid) as f:
                status = dict(l.rstrip("\n").split(":\t", 1) for l in f if ":\t" in l)
            self.assertEqual(status["Uid"].split(), [str(uid)] * 4)
            self.assertEqual(int(status["CapAmb"], 16), 0)
            payloads = [("installed-%02d" % i).encode() for i in range(10)]
            ns.send_udp(9999, payloads)
            self.assertTrue(run.wait_for(
                lambda r: len(r.out) >= 24 and len(h.parse_pcap(r.out)[1]) >= len(payloads)), run.err)
            run.signal(signal.SIGINT)
            self.assertEqual(run.finish(), 0, run.err)
        _header, records, leftover = h.parse_pcap(run.out)
        self.assertEqual(leftover, 0)
        self.assertEqual(h.udp_payloads(records), [(9999, p) for p in payloads])
        self.assertEqual(h.messages(run)[-1], ("INFO", "exiting"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
