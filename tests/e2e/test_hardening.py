"""End-to-end tests of how bw-dump stands up to the conditions a caller may
start it under: closed standard descriptors, a process limit that leaves no
room for threads, a stray profiling timer, and root in disguise."""

import os
import signal
import struct
import time
import unittest

import harness as h


# A user of its own for the process-limit runs: the limit counts every
# process and thread of the real user id, so nothing else may run as it.
NPROC_USER = h.TEST_USER + "-nproc"


messages = h.messages


record_count = h.record_count


def frame_kind(frame):
    """What a loopback frame carries: ("udp", port, payload), ("icmp", type) or None."""
    if len(frame) < 14 + 20 or frame[12:14] != b"\x08\x00":
        return None
    ihl = (frame[14] & 0x0F) * 4
    proto = frame[14 + 9]
    l4 = frame[14 + ihl:]
    if proto == 17 and len(l4) >= 8:
        length = struct.unpack(">H", l4[4:6])[0]
        return ("udp", struct.unpack(">H", l4[2:4])[0], l4[8:length])
    if proto == 1 and l4:
        return ("icmp", l4[0])
    return None


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
class ClosedStandardDescriptorsTest(h.NetnsCase):
    # Which of 0, 1 and 2 the program is started without.
    CASES = [(0,), (1,), (2,), (0, 1), (0, 2), (1, 2), (0, 1, 2)]

    def monitor(self):
        """tcpdump on the namespace's loopback, writing what it sees to a pipe."""
        mon = self.launch(self.ns.prefix() + ["tcpdump", "-i", "lo", "-n", "-U", "-Z", "root", "-w", "-"])
        self.assertTrue(mon.wait_stderr("listening on"), mon.err)
        return mon

    def start_closed(self, closed, args):
        cmd = h.capture_cmd(self.ns, self.install, self.user, args)
        redirect = " ".join("%d<&-" % fd if fd == 0 else "%d>&-" % fd for fd in closed)
        at = cmd.index(self.install.path)
        # The shell closes them for bw-dump alone, after setpriv and ip.
        cmd[at:at] = ["/bin/sh", "-c", 'exec "$0" "$@" ' + redirect]
        return self.launch(cmd)

    def test_closed_standard_descriptors_never_reach_the_network(self):
        for closed in self.CASES:
            with self.subTest(closed=closed):
                mon = self.monitor()
                self.ns.send_udp(9999, [b"marker-before"])

                run = self.start_closed(closed, ["-i", "lo", "-f", "udp port 9999"])
                if 1 in closed:
                    self.assertEqual(run.finish(), 1, run.err)
                    self.assertEqual(run.out, b"")
                    if 2 in closed:
                        self.assertEqual(run.err, b"")
                    else:
                        msgs = messages(run)
                        self.assertEqual([m for m in msgs if m[0] == "FATAL"],
                                         [("FATAL", "DumpFopen failed: setnonblock_fd(1) failed")], msgs)
                        self.assertEqual(msgs[-1][0], "FATAL", msgs)
                else:
                    self.stream_until_recorded(run)
                    run.signal(signal.SIGINT)
                    self.assertEqual(run.finish(), 0, run.err)
                    header, records, leftover = h.parse_pcap(run.out)
                    self.assertEqual((header["magic"], header["linktype"], leftover), (0xA1B2C3D4, 1, 0))
                    got = h.udp_payloads(records)
                    self.assertTrue(got and all(p == (9999, b"probe") for p in got), got)
                    if 2 in closed:
                        self.assertEqual(run.err, b"")
                    else:
                        msgs = messages(run)
                        self.assertIn(("INFO", "signal: interrupt"), msgs)
                        self.assertEqual(msgs[-1], ("INFO", "exiting"), msgs)

                self.ns.send_udp(9999, [b"marker-after"])
                seen = lambda r: b"marker-after" in r.out
                self.assertTrue(mon.wait_for(seen), "the monitor missed the test's own traffic")
                mon.signal(signal.SIGINT)
                mon.finish()
                _, frames, _ = h.parse_pcap(mon.out)
                kinds = [frame_kind(f[4]) for f in frames]
                # The test's datagrams, and the port-unreachable answers to them.
                foreign = [(k, bytes(f[4][:64])) for k, f in zip(kinds, frames)
                           if not ((k and k[0] == "udp" and k[1] == 9999) or k == ("icmp", 3))]
                self.assertEqual(foreign, [], "frames the test didn't send")
                self.assertIn(("udp", 9999, b"marker-before"), kinds)


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
class ThreadLimitTest(h.NetnsCase):
    user_name = NPROC_USER

    def start_limited(self, nproc, args):
        # prlimit runs as root and hands the limit on through setpriv to
        # bw-dump, which then counts against the user's own processes.
        cmd = h.capture_cmd(self.ns, self.install, self.user, args)
        at = len(self.ns.prefix())
        cmd[at:at] = ["prlimit", "--nproc=%d" % nproc, "--"]
        return self.launch(cmd)

    def streaming_threads(self):
        """How many threads an unlimited run has while it streams: main, the
        load-time tasks, the relay, and whatever a sanitizer runtime adds."""
        run = self.launch(h.capture_cmd(self.ns, self.install, self.user, ["-i", "lo", "-f", "udp"]))
        self.stream_until_recorded(run)
        n = len(os.listdir("/proc/%d/task" % run.proc.pid))
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)
        return n

    def test_no_room_for_the_runs_threads_is_one_fatal_line(self):
        cases = [
            # Only the main thread: the load-time tasks are skipped silently.
            ("main thread only", 1),
            # Everything but the run's own threads (the watchdog comes first).
            ("load-time tasks only", self.streaming_threads() - 1),
        ]
        for name, nproc in cases:
            with self.subTest(name):
                run = self.start_limited(nproc, ["-i", "lo", "-f", "udp"])
                self.assertEqual(run.finish(), 1, run.err)
                self.assertNotIn(b"terminate called", run.err)
                msgs = messages(run)
                self.assertEqual([lvl for lvl, _ in msgs], ["INFO", "FATAL"], msgs)
                self.assertEqual(msgs[-1][1],
                                 "could not start the filter compilation watchdog: resource temporarily unavailable")
                # The header was already out; nothing after it.
                self.assertEqual(len(run.out), 24)

    def test_no_room_for_the_stop_request_still_stops_the_capture(self):
        # Room for every thread of a streaming run, the relay included, but
        # not for the stop request: it is made on the relay's own thread.
        run = self.start_limited(self.streaming_threads(), ["-i", "lo", "-f", "udp"])
        self.assertTrue(run.wait_stderr("Applying filter"), run.err)
        self.stream_until_recorded(run)
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)
        msgs = messages(run)
        self.assertIn(("INFO", "signal: interrupt"), msgs)
        self.assertEqual(msgs[-1], ("INFO", "exiting"), msgs)
        self.assertEqual(h.parse_pcap(run.out)[2], 0)


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
class SignalTest(h.NetnsCase):
    def test_signals_that_are_not_relayed_leave_the_capture_running(self):
        cases = [(signal.SIGPROF, "profiling timer")]
        for sig, name in cases:
            with self.subTest(signal=name):
                run = self.launch(h.capture_cmd(self.ns, self.install, self.user, ["-i", "lo", "-f", "udp"]))
                self.assertTrue(run.wait_stderr("Applying filter"), run.err)
                self.stream_until_recorded(run)
                run.signal(sig)
                time.sleep(0.2)
                self.assertIsNone(run.proc.poll(), run.err)
                before = record_count(run)
                self.ns.send_udp(9999, [b"after-the-signal"])
                self.assertTrue(run.wait_for(lambda r: record_count(r) > before), run.err)
                run.signal(signal.SIGINT)
                self.assertEqual(run.finish(), 0, run.err)
                msgs = messages(run)
                self.assertEqual([m for m in msgs if m[1].startswith("signal: ")],
                                 [("INFO", "signal: interrupt")], msgs)
                self.assertEqual(msgs[-1], ("INFO", "exiting"))
                self.assertIn((9999, b"after-the-signal"), h.udp_payloads(h.parse_pcap(run.out)[1]))


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
class RootInDisguiseTest(h.NetnsCase):
    def test_a_user_id_of_zero_anywhere_is_refused(self):
        uid, gid = self.user.uid, self.user.gid
        cases = [
            ("real 0", ["--ruid=0", "--euid=%d" % uid]),
            ("effective 0", ["--ruid=%d" % uid, "--euid=0"]),
        ]
        for name, ids in cases:
            with self.subTest(name):
                cmd = (self.ns.prefix() + h.in_root(["setpriv"] + ids +
                       ["--regid=%d" % gid, "--clear-groups", "--inh-caps=+net_raw,+net_admin",
                        "--ambient-caps=+net_raw,+net_admin", "--", self.install.path, "-i", "lo"]))
                run = self.launch(cmd)
                self.assertEqual(run.finish(), 1, run.err)
                self.assertEqual(messages(run)[-1], ("FATAL", "bw-dump must not run as root"))
                self.assertEqual(run.out, b"")


if __name__ == "__main__":
    unittest.main()
