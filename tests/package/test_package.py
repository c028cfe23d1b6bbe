"""End-to-end test of the Debian package, as an administrator meets it: dpkg
installs it (first an older version, then the real one as an upgrade), the
installed program captures on the loopback of a private network namespace as
the package's user with nothing but the file's capabilities, and purge
leaves no file of the package behind.

Needs root and changes the machine's package database; it exits with 77
(skipped) when not root or when bw-dump is already installed, so that a real
installation is never touched. Environment: BW_PACKAGE_DIR (where
package.sh wrote the .deb), BW_PACKAGE_VERSION, BW_SOURCE_DIR.
"""

import fnmatch
import glob
import gzip
import os
import pwd
import grp
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

PACKAGE = "bw-dump"
BIN = "/usr/sbin/bw-dump"
ACCOUNT = "bw-dump"
VERSION = os.environ.get("BW_PACKAGE_VERSION", "")
SOURCE_DIR = os.environ.get("BW_SOURCE_DIR", "")
LOG_LINE = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(\w+)\] pid\[\d+\] (.*)$")


def run(cmd, check=True):
    """Runs a command; on failure the assertion carries its output."""
    p = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                       env=dict(h.BASE_ENV, DEBIAN_FRONTEND="noninteractive"))
    if check and p.returncode != 0:
        raise AssertionError("%s: status %d\n%s%s" % (" ".join(cmd), p.returncode, p.stdout, p.stderr))
    return p


def package_status():
    """(status, version) from dpkg, or None when dpkg knows nothing of it."""
    p = run(["dpkg-query", "-W", "-f=${Status}\t${Version}", PACKAGE], check=False)
    if p.returncode != 0 or not p.stdout.strip():
        return None
    status, version = p.stdout.split("\t")
    return status, version


def account_exists(name, db=pwd):
    try:
        (db.getpwnam if db is pwd else db.getgrnam)(name)
        return True
    except KeyError:
        return False


def dpkg_excludes(path):
    """Whether dpkg's configuration keeps it from installing `path` (slim
    container images drop manual pages and documentation)."""
    excluded = False
    for conf in sorted(glob.glob("/etc/dpkg/dpkg.cfg.d/*")) + ["/etc/dpkg/dpkg.cfg"]:
        try:
            with open(conf) as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            kind, _, pattern = line.strip().partition(" ")
            if kind in ("path-exclude", "path-include") and fnmatch.fnmatch(path, pattern.strip()):
                excluded = kind == "path-exclude"
    return excluded


def proc_status(pid):
    """Fields of /proc/PID/status as texts."""
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def find_process(root_pid, exe):
    """The pid running `exe` among root_pid and its descendants, or None."""
    todo = [root_pid]
    while todo:
        pid = todo.pop()
        try:
            if os.readlink("/proc/%d/exe" % pid) == exe:
                return pid
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            continue
    return None


def messages(err):
    out = []
    for line in err.decode(errors="replace").splitlines():
        m = LOG_LINE.match(line)
        if not m:
            raise AssertionError("malformed log line: %r" % line)
        out.append((m.group(1), m.group(2)))
    return out


class PackageTest(unittest.TestCase):
    def setUp(self):
        debs = glob.glob(os.path.join(os.environ["BW_PACKAGE_DIR"], "bw-dump_%s_*.deb" % VERSION))
        self.assertEqual(len(debs), 1, debs)
        self.deb = debs[0]
        self.tmp = tempfile.mkdtemp(prefix="bw-dump-pkgtest-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # Runs last: whatever happened, the package, and the account if the
        # package made it, are gone again.
        user_existed, group_existed = account_exists(ACCOUNT), account_exists(ACCOUNT, grp)

        def restore():
            if package_status() is not None:
                run(["dpkg", "--purge", PACKAGE], check=False)
            if not user_existed and account_exists(ACCOUNT):
                run(["userdel", ACCOUNT], check=False)
            if not group_existed and account_exists(ACCOUNT, grp):
                run(["groupdel", ACCOUNT], check=False)
        self.addCleanup(restore)

    def older_deb(self):
        """The same package relabelled with a lower version, to upgrade from."""
        tree = os.path.join(self.tmp, "older")
        run(["dpkg-deb", "-R", self.deb, tree])
        control = os.path.join(tree, "DEBIAN", "control")
        with open(control) as f:
            text = f.read()
        with open(control, "w") as f:
            f.write(text.replace("Version: %s\n" % VERSION, "Version: %s~older\n" % VERSION))
        older = os.path.join(self.tmp, "bw-dump-older.deb")
        run(["dpkg-deb", "--root-owner-group", "--build", tree, older])
        return older

    def install(self, deb, version):
        p = run(["dpkg", "-i", deb])
        # postinst reports a failed setcap on standard error and goes on.
        self.assertNotIn("bw-dump:", p.stderr)
        self.assertEqual(package_status(), ("install ok installed", version))
        self.check_installed()

    def check_installed(self):
        account = pwd.getpwnam(ACCOUNT)
        self.assertLess(account.pw_uid, 1000, "not a system account: %r" % (account,))
        self.assertEqual(account.pw_shell, "/usr/sbin/nologin")
        st = os.stat(BIN)
        self.assertEqual((st.st_uid, st.st_gid), (account.pw_uid, account.pw_gid))
        self.assertEqual(oct(stat.S_IMODE(st.st_mode)), oct(0o500))
        self.assertEqual(run(["getcap", BIN]).stdout.split(), [BIN, "cap_net_admin,cap_net_raw=ep"])
        owner, group, mode, path = run(["dpkg-statoverride", "--list", BIN]).stdout.split()
        self.assertEqual((owner, group, int(mode, 8), path),
                         (ACCOUNT, grp.getgrgid(account.pw_gid).gr_name, 0o500, BIN))

    def check_documentation(self):
        man = "/usr/share/man/man1/bw-dump.1.gz"
        doc = "/usr/share/doc/bw-dump"
        if not dpkg_excludes(man):
            with gzip.open(man, "rb") as f, open(os.path.join(SOURCE_DIR, "docs", "bw-dump.1"), "rb") as src:
                self.assertEqual(f.read(), src.read())
            self.assertEqual(run(["man", "-w", "bw-dump"]).stdout.strip(), man)
        if not dpkg_excludes(doc + "/copyright"):
            self.assertTrue(os.path.isfile(os.path.join(doc, "copyright")))
            self.assertTrue(os.path.isfile(os.path.join(doc, "changelog.gz")))
            self.assertTrue(any(os.path.isfile(os.path.join(doc, n)) for n in ("README.md", "README.md.gz")))

    def account_cmd(self, ns, args=("-i", "lo", "-f", "udp port 9999"), binary=BIN):
        """`binary` run as the package's user inside `ns`. No --inh-caps or
        --ambient-caps grant: leaving root drops every capability, and the
        inheritable set is emptied on top."""
        return ns.prefix() + ["setpriv", "--reuid=" + ACCOUNT, "--regid=" + ACCOUNT, "--init-groups",
                              "--inh-caps=-all", "--", binary, *args]

    def check_capture(self):
        """Streams UDP traffic as the package's user; the file grants the
        capabilities, which the program holds only for the open."""
        with h.Netns() as ns:
            run_ = h.Run(self.account_cmd(ns))
            self.addCleanup(run_.kill)
            self.assertTrue(run_.wait_stderr("Applying filter"), run_.err)
            pid = find_process(run_.proc.pid, BIN)
            self.assertIsNotNone(pid)
            st = proc_status(pid)
            uid = str(pwd.getpwnam(ACCOUNT).pw_uid)
            self.assertEqual(st["Uid"].split(), [uid] * 4)
            self.assertEqual(int(st["CapAmb"], 16), 0)
            self.assertEqual(int(st["CapInh"], 16), 0)
            # The file's capabilities opened the capture; the program dropped
            # them right after, before it streams.
            self.assertEqual(int(st["CapPrm"], 16), 0)
            self.assertEqual(int(st["CapEff"], 16), 0)

            payloads = [("datagram-%02d" % i).encode() * (1 + i % 5) for i in range(20)]
            ns.send_udp(9999, payloads)
            ns.send_udp(9998, [b"filtered out"])
            self.assertTrue(run_.wait_for(
                lambda r: len(r.out) >= 24 and len(h.parse_pcap(r.out)[1]) >= len(payloads)), run_.err)
            os.kill(pid, signal.SIGINT)
            self.assertEqual(run_.finish(), 0, run_.err)

        header, records, leftover = h.parse_pcap(run_.out)
        self.assertEqual(header, {"magic": 0xA1B2C3D4, "version": (2, 4), "snaplen": 65552, "linktype": 1})
        self.assertEqual(leftover, 0)
        self.assertEqual(h.udp_payloads(records), [(9999, p) for p in payloads])
        msgs = messages(run_.err)
        self.assertEqual(msgs[-3], ("INFO", "signal: interrupt"), msgs)
        self.assertRegex(msgs[-2][1], r"^packets: \d+ received, 0 dropped by the kernel, 0 dropped by the interface$")
        self.assertEqual(msgs[-1], ("INFO", "exiting"), msgs)

    def check_needs_file_capabilities(self):
        """Control: a copy of the installed file with the same owner and mode
        but without its capabilities cannot open the capture."""
        os.chmod(self.tmp, 0o755)
        copy = os.path.join(self.tmp, "bw-dump")
        shutil.copyfile(BIN, copy)
        account = pwd.getpwnam(ACCOUNT)
        os.chown(copy, account.pw_uid, account.pw_gid)
        os.chmod(copy, 0o500)
        self.assertEqual(run(["getcap", copy]).stdout, "")
        with h.Netns() as ns:
            run_ = h.Run(self.account_cmd(ns, binary=copy))
            self.addCleanup(run_.kill)
            self.assertEqual(run_.finish(), 1, run_.err)
        msgs = messages(run_.err)
        self.assertEqual(msgs[-1][0], "FATAL", msgs)
        self.assertTrue(msgs[-1][1].startswith("CustomPcapOpenLive(lo) failed: "), msgs)
        self.assertEqual(run_.out, b"")

    def check_parameter_store_transport(self):
        """The Parameter Store client's own transport works under the secure
        execution that file capabilities bring. Nothing listens on the
        endpoint in the namespace: the connect error shows the request was
        made."""
        env = {"AWS_REGION": "us-east-1", "AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "secret",
               "AWS_ENDPOINT_URL": "http://127.0.0.1:9", "AWS_MAX_ATTEMPTS": "1"}
        with h.Netns() as ns:
            run_ = h.Run(self.account_cmd(ns, ["-parameter-store-prefix", "/bw-dump-test"]), env=env)
            self.addCleanup(run_.kill)
            self.assertEqual(run_.finish(), 1, run_.err)
        msgs = messages(run_.err)
        self.assertEqual(len(msgs), 1, msgs)
        self.assertEqual(msgs[0][0], "FATAL")
        self.assertIn("GetParametersByPath", msgs[0][1])
        self.assertIn("connect to 127.0.0.1 port 9: connection refused", msgs[0][1])

    def test_install_capture_upgrade_purge(self):
        self.install(self.older_deb(), VERSION + "~older")
        inode = os.stat(BIN).st_ino

        # The upgrade unpacks a new file, which has no capabilities until
        # postinst gives them; owner and mode come from the statoverride.
        self.install(self.deb, VERSION)
        self.assertNotEqual(os.stat(BIN).st_ino, inode)
        self.check_documentation()

        p = run([BIN, "-i", "lo"], check=False)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(messages(p.stderr.encode())[-1], ("FATAL", "bw-dump must not run as root"))

        self.check_capture()
        self.check_needs_file_capabilities()
        self.check_parameter_store_transport()

        files = run(["dpkg", "-L", PACKAGE]).stdout.split("\n")
        files = [f for f in files if f and f != "/."]
        self.assertIn(BIN, files)
        p = run(["dpkg", "--purge", PACKAGE])
        self.assertNotIn("warning", p.stdout + p.stderr)
        self.assertIsNone(package_status())
        for path in files:
            if not os.path.lexists(path):
                continue
            # Shared directories (/usr/sbin, /usr/share/man/man1) stay for
            # the packages that also own them.
            owner = run(["dpkg-query", "-S", path], check=False)
            self.assertTrue(os.path.isdir(path) and owner.returncode == 0,
                            "%s is left after purge" % path)
        self.assertNotEqual(run(["dpkg-statoverride", "--list", BIN], check=False).returncode, 0)
        self.assertEqual(glob.glob("/var/lib/dpkg/info/%s.*" % PACKAGE), [])


def main():
    if not h.is_root():
        print("skipped: needs root (dpkg -i, a user, a network namespace)")
        return 77
    if package_status() is not None:
        print("skipped: bw-dump is installed on this machine; the test would remove it")
        return 77
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
