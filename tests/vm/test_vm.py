"""The program inside a virtual machine booting Debian's own kernels: the
end-to-end capture and signal cases on each kernel of the program's
architecture that scripts/make-vms.sh cached (arm64: Debian 12's; amd64:
Debian 11's, 12's and 13's), so that a difference in a kernel's packet
sockets shows here rather than on a host.

Environment: BW_DUMP_BINARY (the static program), BW_VM_ROOTRUN and
BW_VM_SENDUDP (static tools of the same architecture), BW_CACHE. Skipped,
saying why (status 77 when run as a script), without a cached kernel or
qemu. One boot per kernel runs every
case; the savefiles come back over the console and are checked as the
end-to-end suites check them on the build machine.
"""

import os
import re
import shutil
import sys
import unittest

import vm

sys.path.insert(0, os.path.join(vm.HERE, "..", "e2e"))
import harness as h  # noqa: E402

BINARY = os.environ.get("BW_DUMP_BINARY", "")
TOOLS = {"rootrun": os.environ.get("BW_VM_ROOTRUN", ""), "sendudp": os.environ.get("BW_VM_SENDUDP", "")}
PACKETS = re.compile(r"^packets: (\d+) received, (\d+) dropped by the kernel, (\d+) dropped by the interface$")
PAYLOADS = [("packet-%03d" % i) * (1 + i % 7) for i in range(50)]
SIGNALS = [("INT", "interrupt"), ("HUP", "hangup"), ("TERM", "terminated"), ("WINCH", "window changed"),
           ("TSTP", "stopped"), ("USR1", "user defined signal 1"), ("36", "signal 36")]


def start_streaming(name, args):
    """Shell text: starts a capture as the program's user (with the capture
    capabilities, as setpriv hands them on) and waits for a probe packet."""
    return """
rootrun / {uid} {gid} -- /bin/bw-dump {args} >/tmp/{name}.out 2>/tmp/{name}.err &
pid=$!
wait_for_text /tmp/{name}.err "Applying filter"
sendudp 9999 probe
wait_for_size /tmp/{name}.out 24
""".format(uid=vm.UID, gid=vm.GID, args=args, name=name)


def stop(name, sig):
    return """
kill -{sig} $pid
wait $pid
report_status {name} $?
report_file {name}.out /tmp/{name}.out
report_file {name}.err /tmp/{name}.err
""".format(sig=sig, name=name)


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
    return text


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
            cls.reports[suite] = (vm.kernel_release(folder), cls.guest.run(folder, cases()))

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

    def test_every_listed_signal_ends_the_run_with_status_zero(self):
        for report in self.each():
            for sig, text in SIGNALS:
                name = "signal-" + sig
                self.assertEqual(report.statuses.get(name), 0, (text, report.files.get(name + ".err")))
                self.assert_stopped_by(messages(report.files[name + ".err"]), text)
                self.assertEqual(h.parse_pcap(report.files[name + ".out"])[2], 0)


if __name__ == "__main__":
    if WHY is not None:
        print("skipped: " + WHY)
        sys.exit(77)
    unittest.main()
