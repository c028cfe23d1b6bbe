"""Runs the end-to-end suites with bw-dump inside a Debian root:

    run_suites.py SUITE

SUITE is a Debian suite that scripts/make-roots.sh makes (bullseye: Debian
11, glibc 2.31; trixie: Debian 13). The cached root is unpacked into a
temporary folder; the capture and signal tests (test_capture,
test_hardening), the configuration-file tests (test_config's
ConfigSourcesTest) and Parameter Store over TLS trusted through the root's
own CA bundle (test_system_bundle) run the binary of BW_DUMP_BINARY there
through chroot, while the test harness stays outside. The folder, its mounts
and everything the suites made are removed afterwards.

Status 77 (skipped) when the Debian archive cannot be reached to make the
root; it needs root otherwise."""

import os
import shutil
import subprocess
import sys

import rootfs

SUITES = ["test_capture", "test_hardening", "test_config.ConfigSourcesTest", "test_system_bundle"]


def main():
    suite = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: needs root (chroot, mounts, users, network namespaces)")
        return 77
    binary = os.environ["BW_DUMP_BINARY"]
    try:
        tarball = rootfs.tarball(suite)
    except rootfs.Unreachable as e:
        print("skipped: no %s root: %s" % (suite, e))
        return 77
    with rootfs.Root(tarball) as root:
        root.isolate_names()
        # The binary, where the root sees it under the same path.
        copy = os.path.join(root.shared, "bin", "bw-dump")
        os.makedirs(os.path.dirname(copy))
        os.chmod(os.path.dirname(copy), 0o755)
        shutil.copyfile(binary, copy)
        os.chmod(copy, 0o755)
        release = open(root.file("/etc/debian_version")).read().strip()
        print("Debian %s root (%s) in %s" % (release, suite, root.path), flush=True)
        env = dict(os.environ, BW_E2E_ROOT=root.path, BW_DUMP_BINARY=copy, TMPDIR=root.shared,
                   PYTHONPATH=os.pathsep.join([os.path.join(rootfs.HERE, "..", "e2e"), rootfs.HERE]),
                   PYTHONDONTWRITEBYTECODE="1")
        p = subprocess.run([sys.executable, "-m", "unittest", "-v"] + SUITES, env=env,
                           cwd=os.path.join(rootfs.HERE, "..", "e2e"))
        return 0 if p.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
