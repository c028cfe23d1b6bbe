"""Root file systems to run bw-dump in: the Debian roots that
scripts/make-roots.sh caches as tarballs, unpacked for one test run, and an
empty one built from nothing. Everything is made in a temporary folder and
removed again; whatever was mounted into a root is unmounted first, on every
way out, and removal never leaves the root's own file system.

A root gets a shared folder that has the same path inside the root and
outside it (a folder inside the root, and a symbolic link to it at that very
path outside): the tests keep their temporary files there (TMPDIR), so a
path they make names the same file for the harness and for bw-dump in the
root."""

import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
MAKE_ROOTS = os.path.join(SOURCE_DIR, "scripts", "make-roots.sh")
CACHE = os.environ.get("BW_CACHE") or "/var/cache/bw-dump"
# make-roots.sh's status when the Debian archive cannot be reached.
UNREACHABLE = 75
# The device files a run may open, bound from the machine into the root.
DEVICES = ("null", "zero", "urandom")


class Unreachable(Exception):
    """The Debian archive cannot be reached, so the root cannot be made."""


def tarball(suite):
    """The cached tarball of a Debian root, made first if it is missing.
    Raises Unreachable when the archive cannot be reached."""
    p = subprocess.run(["sh", MAKE_ROOTS, suite], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode == UNREACHABLE:
        raise Unreachable(p.stderr.strip())
    if p.returncode != 0:
        raise RuntimeError("make-roots.sh %s failed (%d):\n%s" % (suite, p.returncode, p.stderr))
    if p.stderr:
        print(p.stderr.strip(), flush=True)
    return os.path.join(CACHE, "roots", suite + ".tar.gz")


def mounts_below(path):
    """Mount points at or below `path`, deepest first."""
    path = os.path.realpath(path)
    found = []
    with open("/proc/self/mounts") as f:
        for line in f:
            point = line.split()[1].replace("\\040", " ")
            if point == path or point.startswith(path + "/"):
                found.append(point)
    return sorted(found, key=len, reverse=True)


class Root:
    """A root file system in a temporary folder.

    Root(tarball=PATH) unpacks a cached root; Root() starts from an empty
    folder. On entry /proc is mounted and the device files named in
    `devices` (default DEVICES) are bound into /dev from the machine; exactly
    these mounts are undone on exit."""

    def __init__(self, tarball=None, devices=DEVICES):
        self.tarball = tarball
        self.devices = devices
        self.mounted = []

    def __enter__(self):
        self.work = tempfile.mkdtemp(prefix="bw-roots-")
        try:
            self.path = os.path.join(self.work, "root")
            os.mkdir(self.path, 0o755)
            if self.tarball:
                subprocess.run(["tar", "-xzf", self.tarball, "-C", self.path, "--numeric-owner",
                                "--xattrs", "--xattrs-include=*"], check=True)
            for d in ("proc", "dev", "etc", "tmp"):
                os.makedirs(os.path.join(self.path, d), exist_ok=True)
            os.chmod(os.path.join(self.path, "tmp"), 0o1777)
            self.mount(["-t", "proc", "proc"], "proc")
            for name in self.devices:
                target = os.path.join(self.path, "dev", name)
                if os.path.lexists(target):
                    os.unlink(target)
                open(target, "w").close()
                self.mount(["--bind", "/dev/" + name], "dev/" + name)
            # The shared folder: the same path inside and outside the root.
            self.shared = os.path.join(self.work, "shared")
            inside = self.path + self.shared
            os.makedirs(inside)
            p = inside
            while p != self.path:
                os.chmod(p, 0o755)
                p = os.path.dirname(p)
            os.symlink(inside, self.shared)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def mount(self, args, where):
        target = os.path.join(self.path, where)
        subprocess.run(["mount"] + args + [target], check=True)
        self.mounted.append(target)

    def __exit__(self, *exc):
        for target in reversed(self.mounted):
            subprocess.run(["umount", target], check=False)
        self.mounted = []
        # Anything else a run left mounted below the root (nothing should).
        for point in mounts_below(self.path) if os.path.isdir(self.path) else []:
            subprocess.run(["umount", "-l", point], check=False)
        left = mounts_below(self.work)
        if left:
            raise RuntimeError("still mounted, %s not removed: %s" % (self.work, left))
        subprocess.run(["rm", "-rf", "--one-file-system", self.work], check=False)

    def file(self, path_inside):
        """The machine's path of a file inside the root."""
        return os.path.join(self.path, path_inside.lstrip("/"))

    def write(self, path_inside, text, mode=0o644):
        path = self.file(path_inside)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def isolate_names(self):
        """Names resolve from /etc/hosts alone; no name server is asked."""
        self.write("/etc/hosts", "127.0.0.1\tlocalhost %s\n::1\tlocalhost ip6-localhost\n" % os.uname().nodename)
        self.write("/etc/resolv.conf", "")
        self.write("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n")
