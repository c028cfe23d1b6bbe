"""Test harness for running the real bw-dump binary end to end.

It needs root: it creates a dedicated unprivileged user that owns a copy of
the binary with mode 0500, a private network namespace whose loopback carries
the test traffic, and runs bw-dump there through setpriv with the capture
capabilities as ambient capabilities. Everything it creates is removed again.

With BW_E2E_ROOT set to a root file system, bw-dump runs inside it through
chroot (setpriv then comes from that root), while the harness stays outside;
the test's user is entered into that root's /etc/passwd and /etc/group, and
the paths the tests make (TMPDIR) must name the same files inside the root
and out (tests/roots/rootfs.py sets this up).
"""

import grp
import os
import pwd
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import uuid

# BW_E2E_USER names the test user, so that runs from several checkouts on
# one machine do not create and remove the same user under each other.
TEST_USER = os.environ.get("BW_E2E_USER") or "bwdump-e2e"
BINARY = os.environ.get("BW_DUMP_BINARY", "")
ROOT = os.environ.get("BW_E2E_ROOT", "")

# Environment for every run: nothing of the caller's configuration leaks in.
BASE_ENV = {
    "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
    "AWS_EC2_METADATA_DISABLED": "true",
    "TZ": "UTC",
}


def is_root():
    return os.geteuid() == 0


def in_root(cmd):
    """`cmd` run inside BW_E2E_ROOT (through chroot) when it is set."""
    return (["chroot", ROOT] if ROOT else []) + list(cmd)


def _add_line(path, key, line):
    """Appends `line` to the colon-separated database `path` unless an entry
    named `key` is there; True when it was added."""
    with open(path) as f:
        if any(l.split(":", 1)[0] == key for l in f):
            return False
    with open(path, "a") as f:
        f.write(line + "\n")
    return True


def _remove_line(path, key):
    with open(path) as f:
        lines = [l for l in f if l.split(":", 1)[0] != key]
    with open(path, "w") as f:
        f.writelines(lines)


class User:
    """The dedicated test user; created if absent, removed if we created it."""

    def __init__(self, name=TEST_USER):
        self.name = name
        self.created = False

    def __enter__(self):
        try:
            pwd.getpwnam(self.name)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", self.name], check=True)
            self.created = True
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.root_entries = []
        if ROOT:
            group = grp.getgrgid(self.gid).gr_name
            for db, key, line in (
                    ("passwd", self.name, "%s:x:%d:%d::/nonexistent:/usr/sbin/nologin" % (self.name, self.uid, self.gid)),
                    ("group", group, "%s:x:%d:" % (group, self.gid))):
                path = os.path.join(ROOT, "etc", db)
                if _add_line(path, key, line):
                    self.root_entries.append((path, key))
        return self

    def __exit__(self, *exc):
        for path, key in self.root_entries:
            _remove_line(path, key)
        if self.created:
            subprocess.run(["userdel", self.name], check=False)


class Install:
    """A copy of the binary owned by `user` with mode `mode`."""

    def __init__(self, user, mode=0o500, binary=None):
        self.user, self.mode, self.binary = user, mode, binary or BINARY

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="bwdump-e2e-")
        os.chmod(self.dir, 0o755)
        self.path = os.path.join(self.dir, "bw-dump")
        shutil.copyfile(self.binary, self.path)
        os.chown(self.path, self.user.uid, self.user.gid)
        os.chmod(self.path, self.mode)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)


class Netns:
    """A private network namespace with its loopback up."""

    def __init__(self):
        self.name = "bwe2e-" + uuid.uuid4().hex[:10]

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        subprocess.run(["ip", "-n", self.name, "link", "set", "lo", "up"], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["ip", "netns", "del", self.name], check=False)

    def prefix(self):
        return ["ip", "netns", "exec", self.name]

    def send_udp(self, port, payloads, src_port=None):
        """Sends one UDP datagram per payload to 127.0.0.1:port inside the namespace."""
        script = (
            "import socket,sys\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "sp=int(sys.argv[2])\n"
            "s.bind(('127.0.0.1',sp)) if sp else None\n"
            "for p in sys.argv[3:]:\n"
            "  s.sendto(bytes.fromhex(p),('127.0.0.1',int(sys.argv[1])))\n"
        )
        subprocess.run(self.prefix() + ["python3", "-c", script, str(port), str(src_port or 0)]
                       + [p.hex() for p in payloads], check=True)


def capture_cmd(netns, install, user, args, ambient=True):
    caps = ["--inh-caps=+net_raw,+net_admin"]
    if ambient:
        caps.append("--ambient-caps=+net_raw,+net_admin")
    return (netns.prefix() +
            in_root(["setpriv", "--reuid=%d" % user.uid, "--regid=%d" % user.gid, "--init-groups"] +
                    caps + ["--", install.path] + list(args)))


class Run:
    """A running bw-dump whose standard output and error are read by the test."""

    def __init__(self, cmd, env=None, stdout=subprocess.PIPE):
        full_env = dict(BASE_ENV)
        full_env.update(env or {})
        self.proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE, env=full_env,
                                     stdin=subprocess.DEVNULL)
        self.out = b""
        self.err = b""

    def _pump(self, timeout):
        fds = [f for f in (self.proc.stdout, self.proc.stderr) if f is not None and not f.closed]
        if not fds:
            time.sleep(timeout)
            return
        ready, _, _ = select.select(fds, [], [], timeout)
        for f in ready:
            chunk = os.read(f.fileno(), 1 << 20)
            if f is self.proc.stdout:
                self.out += chunk
            else:
                self.err += chunk

    def wait_for(self, pred, timeout=10.0):
        """Reads output until pred(self) holds; False on timeout or exit."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if pred(self):
                return True
            if self.proc.poll() is not None:
                self._pump(0.05)
                return pred(self)
            self._pump(0.05)
        return pred(self)

    def wait_stderr(self, text, timeout=10.0):
        return self.wait_for(lambda r: text.encode() in r.err, timeout)

    def signal(self, sig):
        self.proc.send_signal(sig)

    def finish(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._pump(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("bw-dump did not end in time; stderr:\n" + self.err.decode(errors="replace"))
        # Drain what is left.
        for f in (self.proc.stdout, self.proc.stderr):
            if f is not None and not f.closed:
                data = f.read()
                if f is self.proc.stdout:
                    self.out += data
                else:
                    self.err += data
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            if f is not None and not f.closed:
                f.close()

    def lines(self):
        return self.err.decode(errors="replace").splitlines()


def is_static_executable(path):
    """True when the ELF executable at path names no program interpreter
    (no PT_INTERP program header): the kernel starts it without ld.so."""
    with open(path, "rb") as f:
        ident = f.read(64)
        if ident[:4] != b"\x7fELF" or ident[4] != 2 or ident[5] != 1:
            raise ValueError("%s is not a little-endian 64-bit ELF file" % path)
        phoff, = struct.unpack_from("<Q", ident, 32)
        phentsize, phnum = struct.unpack_from("<HH", ident, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    pt_interp = 3
    return all(struct.unpack_from("<I", table, i * phentsize)[0] != pt_interp for i in range(phnum))


# A row of -help's current-value table: option, value.
HELP_ROW = re.compile(r'^  -(\S+)\s+"(.*)"$')


def current_values(out):
    """-help's current-value table (what follows its rule of dashes), from
    the program's standard output: {option: value}."""
    if isinstance(out, bytes):
        out = out.decode()
    table = out.split("-" * 44 + "\n", 1)[1]
    return {m.group(1): m.group(2) for m in map(HELP_ROW.match, table.splitlines()) if m}


# One log line at the program's settings: prefix, date, time, level, pid, message.
LOG_LINE = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(\w+)\] pid\[\d+\] (.*)$")


def messages(run):
    """(level, message) of every log line of a Run."""
    out = []
    for line in run.lines():
        m = LOG_LINE.match(line)
        if not m:
            raise AssertionError("malformed log line: %r" % line)
        out.append((m.group(1), m.group(2)))
    return out


def run_plain(args, env=None, timeout=20):
    """Runs the binary as it is (print-only options, bad command lines)."""
    full_env = dict(BASE_ENV)
    full_env.update(env or {})
    p = subprocess.run(in_root([BINARY]) + list(args), capture_output=True, env=full_env, timeout=timeout,
                       stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def parse_pcap(data):
    """Splits a savefile stream into its header fields and complete records.

    Returns (header dict, [(ts_sec, ts_usec, caplen, wirelen, bytes)], leftover byte count).
    """
    if len(data) < 24:
        raise AssertionError("stream shorter than the savefile header: %d bytes" % len(data))
    magic, major, minor, _zone, _sigfigs, snaplen, linktype = struct.unpack("<IHHiIII", data[:24])
    header = {"magic": magic, "version": (major, minor), "snaplen": snaplen, "linktype": linktype}
    records = []
    off = 24
    while off + 16 <= len(data):
        sec, usec, caplen, wirelen = struct.unpack("<IIII", data[off:off + 16])
        if off + 16 + caplen > len(data):
            break
        records.append((sec, usec, caplen, wirelen, data[off + 16:off + 16 + caplen]))
        off += 16 + caplen
    return header, records, len(data) - off


def udp_payloads(records):
    """The UDP payloads (with destination port) of IPv4-over-Ethernet records."""
    out = []
    for _s, _u, caplen, _w, frame in records:
        if len(frame) < 14 + 20 + 8 or frame[12:14] != b"\x08\x00":
            continue
        ihl = (frame[14] & 0x0F) * 4
        if frame[14 + 9] != 17:
            continue
        udp = frame[14 + ihl:]
        dport = struct.unpack(">H", udp[2:4])[0]
        length = struct.unpack(">H", udp[4:6])[0]
        out.append((dport, udp[8:length]))
    return out


def record_count(run):
    """How many whole records a Run's savefile stream holds so far."""
    return len(parse_pcap(run.out)[1]) if len(run.out) >= 24 else 0


class NetnsCase(unittest.TestCase):
    """A test case with the dedicated user (user_name, default TEST_USER) and
    its mode-0500 copy of the binary for the whole class, and a fresh private
    network namespace for every test."""

    user_name = None

    @classmethod
    def setUpClass(cls):
        cls.user = User(cls.user_name or TEST_USER).__enter__()
        cls.install = Install(cls.user).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.install.__exit__(None, None, None)
        cls.user.__exit__(None, None, None)

    def setUp(self):
        self.ns = Netns().__enter__()
        self.addCleanup(self.ns.__exit__, None, None, None)

    def launch(self, cmd, **kw):
        """Runs cmd as a Run that is killed, if still running, after the test."""
        run = Run(cmd, **kw)
        self.addCleanup(run.kill)
        return run

    def stream_until_recorded(self, run, port=9999, timeout=10.0):
        """Sends probes until one shows up in the stream: the filter is in
        place and the loop runs, so the signals are subscribed."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and run.proc.poll() is None:
            self.ns.send_udp(port, [b"probe"])
            if run.wait_for(lambda r: record_count(r) >= 1, timeout=0.3):
                return
        self.fail("no record in the stream; status %s, stderr:\n%s"
                  % (run.proc.poll(), run.err.decode(errors="replace")))


def stop_process(p):
    """Ends process p (a Popen) with SIGTERM, or SIGKILL after 5 s."""
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def start_fake_server(test, ns, args, port_file):
    """Starts a fake server (python3 with args) in the namespace; it writes its
    port to port_file. Stopped after the test. Returns the port."""
    fake = subprocess.Popen(ns.prefix() + ["python3"] + list(args),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(stop_process, fake)
    deadline = time.monotonic() + 20
    while True:
        if os.path.exists(port_file):
            with open(port_file) as f:
                port = f.read().strip()
            if port:
                return port
        test.assertLess(time.monotonic(), deadline, "the fake server did not start")
        test.assertIsNone(fake.poll(), "the fake server ended")
        time.sleep(0.05)
