"""Boots a Debian kernel under qemu-system with a small initramfs (busybox,
the program and the test tools) and reads back what the guest reports.

The kernels and busybox come from scripts/make-vms.sh (BW_CACHE/vm). The
guest captures on its own loopback. It has no network card, unless `run` is
given a network namespace: then qemu runs inside it and the guest's card
(user-mode networking) reaches that namespace's loopback as HOST, and
nothing else. Its first process is guest_init.sh, which runs the shell text
given to `run` and reports files and statuses on the console between
markers.
"""

import base64
import gzip
import io
import os
import re
import stat
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(os.environ.get("BW_CACHE") or "/var/cache/bw-dump", "vm")

# Debian architecture -> (ELF machine, qemu program, qemu options, console)
MACHINES = {
    "amd64": (0x3E, "qemu-system-x86_64", ["-M", "q35", "-cpu", "max"], "ttyS0"),
    "arm64": (0xB7, "qemu-system-aarch64", ["-M", "virt", "-cpu", "cortex-a57"], "ttyAMA0"),
}

# The user the program runs as inside the guest.
UID = GID = 1000

# The host's loopback as the guest's network card sees it, and the card:
# virtio over MMIO, which the Arm machine has (its modules come from
# make-vms.sh, for the kernels that have a card).
HOST = "10.0.2.2"
NIC = ["-netdev", "user,id=net0", "-device", "virtio-net-device,netdev=net0"]


def elf_arch(path):
    """The Debian architecture of an ELF executable, or None."""
    with open(path, "rb") as f:
        head = f.read(20)
    if head[:4] != b"\x7fELF":
        return None
    machine = struct.unpack("<H", head[18:20])[0]
    for arch, (m, _q, _o, _c) in MACHINES.items():
        if m == machine:
            return arch
    return None


def kernels(arch):
    """The cached kernels of one architecture: [(suite, folder)], oldest suite first."""
    order = ["bullseye", "bookworm", "trixie"]
    found = []
    for suite in order:
        d = os.path.join(CACHE, "%s-%s" % (suite, arch))
        if os.path.isfile(os.path.join(d, "vmlinuz")):
            found.append((suite, d))
    return found


def has_network_card(folder):
    return os.path.isfile(os.path.join(folder, "modules", "order"))


def kernel_release(folder):
    with open(os.path.join(folder, "package")) as f:
        return f.read().split("\n")[0].replace("Package: linux-image-", "")


class Cpio:
    """A newc cpio archive (the initramfs format), written in memory."""

    def __init__(self):
        self.out = io.BytesIO()
        self.ino = 1

    def _entry(self, name, mode, data=b"", uid=0, gid=0):
        name_b = name.encode() + b"\0"
        fields = [self.ino, mode, uid, gid, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0]
        self.ino += 1
        self.out.write(b"070701" + b"".join(b"%08X" % v for v in fields) + name_b)
        self.out.write(b"\0" * ((4 - (110 + len(name_b)) % 4) % 4))
        self.out.write(data)
        self.out.write(b"\0" * ((4 - len(data) % 4) % 4))

    def dir(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, perm=0o644, uid=0, gid=0):
        self._entry(name, stat.S_IFREG | perm, data, uid, gid)

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


class Guest:
    """One architecture's guest: busybox, the program and the tools."""

    def __init__(self, binary, tools):
        self.arch = elf_arch(binary)
        if self.arch not in MACHINES:
            raise ValueError("%s: not an executable of a known architecture" % binary)
        self.binary = binary
        self.tools = tools  # {name in /bin: path}

    def initramfs(self, cases, files):
        c = Cpio()
        dirs = {"bin", "dev", "etc", "proc", "sys", "tmp", "work"}
        for name in files:
            parts = name.split("/")[:-1]
            dirs.update("/".join(parts[:i + 1]) for i in range(len(parts)))
        for d in sorted(dirs):
            c.dir(d)
        with open(os.path.join(CACHE, "busybox-" + self.arch), "rb") as f:
            c.file("bin/busybox", f.read(), 0o755)
        for name, path in sorted(self.tools.items()):
            with open(path, "rb") as f:
                c.file("bin/" + name, f.read(), 0o755)
        # Owned by its user with mode 0500, as it is installed.
        with open(self.binary, "rb") as f:
            c.file("bin/bw-dump", f.read(), 0o500, UID, GID)
        c.file("etc/passwd", b"root:x:0:0:root:/:/bin/sh\nbw:x:%d:%d::/work:/bin/sh\n" % (UID, GID))
        c.file("etc/group", b"root:x:0:\nbw:x:%d:\n" % GID)
        for name, (data, perm) in sorted(files.items()):
            c.file(name, data, perm)
        with open(os.path.join(HERE, "guest_init.sh"), "rb") as f:
            c.file("init", f.read(), 0o755)
        c.file("cases.sh", cases.encode(), 0o644)
        return gzip.compress(c.bytes(), compresslevel=1, mtime=0)

    def run(self, folder, cases, files=None, timeout=300, netns=None):
        """Boots the kernel in `folder` with `cases` (shell text) and returns a
        Report of what the guest printed. With `netns` (a harness.Netns), the
        guest has its network card (net_up in guest_init.sh brings it up)."""
        _m, qemu, opts, console = MACHINES[self.arch]
        files = dict(files or {})
        prefix, nic = [], ["-nic", "none"]
        if netns is not None:
            prefix, nic = netns.prefix(), NIC
            modules = os.path.join(folder, "modules")
            for name in os.listdir(modules):
                with open(os.path.join(modules, name), "rb") as f:
                    files["lib/modules/" + name] = (f.read(), 0o644)
        with tempfile.TemporaryDirectory(prefix="bw-vm-") as tmp:
            initrd = os.path.join(tmp, "initrd.gz")
            with open(initrd, "wb") as f:
                f.write(self.initramfs(cases, files))
            cmd = prefix + [qemu] + opts + nic + [
                "-m", "512", "-smp", "1", "-nographic", "-no-reboot",
                "-kernel", os.path.join(folder, "vmlinuz"), "-initrd", initrd,
                "-append", "console=%s quiet panic=-1" % console]
            started = time.monotonic()
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=timeout)
            return Report(p.stdout.decode("utf-8", "replace"), time.monotonic() - started)


class Report:
    """What a guest reported: files, statuses, whether it finished."""

    def __init__(self, console, seconds):
        # The firmware clears the screen before the kernel starts: its
        # escape sequences are not part of any line.
        self.console = re.sub(r"\x1b(\[[0-9;?]*[A-Za-z]|[A-Za-z])", "", console.replace("\r", ""))
        self.seconds = seconds
        self.files = {}
        self.statuses = {}
        self.up = re.search(r"^@@UP (\S+) (\S+)$", self.console, re.M)
        self.done = "\n@@DONE\n" in self.console
        current, lines = None, []
        for line in self.console.split("\n"):
            if current is None:
                m = re.match(r"^@@FILE (\S+)$", line)
                if m:
                    current, lines = m.group(1), []
                    continue
                m = re.match(r"^@@STATUS (\S+) (\d+)$", line)
                if m:
                    self.statuses[m.group(1)] = int(m.group(2))
            elif line == "@@END " + current:
                self.files[current] = base64.b64decode("".join(lines))
                current = None
            else:
                lines.append(line.strip())
