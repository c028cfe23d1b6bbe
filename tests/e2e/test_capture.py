"""End-to-end capture tests: the real binary, the real libpcap, a private
network namespace, a dedicated unprivileged user with capture capabilities."""

import fcntl
import os
import re
import signal
import subprocess
import time
import unittest

import harness as h



PACKETS = re.compile(r"^packets: (\d+) received, (\d+) dropped by the kernel, (\d+) dropped by the interface$")


messages = h.messages


@unittest.skipUnless(h.is_root(), "needs root to create a user and a network namespace")
class CaptureTest(h.NetnsCase):
    def assert_stopped_by(self, msgs, description):
        """The run's last lines: the relayed signal, libpcap's counts, "exiting"."""
        self.assertEqual(msgs[-3], ("INFO", "signal: " + description), msgs)
        self.assertEqual(msgs[-2][0], "INFO", msgs)
        self.assertRegex(msgs[-2][1], PACKETS)
        self.assertEqual(msgs[-1], ("INFO", "exiting"), msgs)

    def start(self, args, **kw):
        return self.launch(h.capture_cmd(self.ns, self.install, self.user, args), **kw)

    def start_streaming(self, args, port=9999):
        """Starts a capture and waits until a probe packet came through, so the
        signal subscription (made before streaming) is surely in place."""
        run = self.start(args)
        self.assertTrue(run.wait_stderr("Applying filter"), run.err)
        self.ns.send_udp(port, [b"probe"])
        self.assertTrue(run.wait_for(lambda r: len(h.parse_pcap(r.out)[1]) >= 1 if len(r.out) >= 24 else False),
                        run.err)
        return run

    def test_streams_every_matching_packet_and_only_those(self):
        run = self.start_streaming(["-i", "lo", "-f", "udp port 9999", "-s", "1500"])
        payloads = [("packet-%03d" % i).encode() * (1 + i % 7) for i in range(50)]
        self.ns.send_udp(9999, payloads)
        self.ns.send_udp(9998, [b"not-matching"] * 5)
        self.assertTrue(run.wait_for(lambda r: len(h.parse_pcap(r.out)[1]) >= 51), run.err)
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)

        header, records, leftover = h.parse_pcap(run.out)
        self.assertEqual(header, {"magic": 0xA1B2C3D4, "version": (2, 4), "snaplen": 1500, "linktype": 1})
        self.assertEqual(leftover, 0)
        got = h.udp_payloads(records)
        self.assertTrue(all(port == 9999 for port, _ in got), got)
        self.assertEqual([p for _, p in got], [b"probe"] + payloads)
        for _s, usec, caplen, wirelen, frame in records:
            self.assertEqual(caplen, wirelen)
            self.assertEqual(len(frame), caplen)
            self.assertLess(usec, 1000000)

        msgs = messages(run)
        self.assertEqual([lvl for lvl, _ in msgs], ["INFO"] * 5, msgs)
        self.assertRegex(msgs[0][1], r"^bw-dump version 1\.8\.412 starting\. Build # Built .+\. .+")
        self.assertEqual(msgs[1][1], "[lo] Applying filter [%s]: udp port 9999" % re.match(
            r"\[lo\] Applying filter \[(\d+)\]", msgs[1][1]).group(1))
        self.assert_stopped_by(msgs, "interrupt")
        # Loopback frames reach the socket twice (sent and received); libpcap
        # counts both, drops none here.
        received, dropped, ifdropped = map(int, PACKETS.match(msgs[3][1]).groups())
        self.assertGreaterEqual(received, 51)
        self.assertEqual((dropped, ifdropped), (0, 0))

    def test_kernel_drops_are_reported_and_the_stream_stays_whole(self):
        # A 1 MiB ring and a reader that stops reading: the kernel must drop.
        run = self.start_streaming(["-i", "lo", "-f", "udp port 9999", "-B", "1"])
        flood = ("import socket\n"
                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                 "for _ in range(4000): s.sendto(b'd'*1400,('127.0.0.1',9999))\n")
        subprocess.run(self.ns.prefix() + ["python3", "-c", flood], check=True)
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0, run.err)
        msgs = messages(run)
        self.assert_stopped_by(msgs, "interrupt")
        received, dropped, ifdropped = map(int, PACKETS.match(msgs[-2][1]).groups())
        self.assertGreater(dropped, 0, msgs)
        self.assertGreaterEqual(received, dropped)
        self.assertEqual(ifdropped, 0)
        _header, records, leftover = h.parse_pcap(run.out)
        self.assertEqual(leftover, 0)
        self.assertLess(len(records), 4001)

    def test_snapshot_length_cuts_records(self):
        run = self.start_streaming(["-i", "lo", "-f", "udp", "-s", "60"])
        self.ns.send_udp(9999, [b"x" * 500])
        self.assertTrue(run.wait_for(lambda r: len(h.parse_pcap(r.out)[1]) >= 2), run.err)
        run.signal(signal.SIGTERM)
        self.assertEqual(run.finish(), 0)
        header, records, leftover = h.parse_pcap(run.out)
        self.assertEqual((header["snaplen"], leftover), (60, 0))
        self.assertEqual((records[-1][2], records[-1][3]), (60, 14 + 20 + 8 + 500))

    def test_a_single_packet_on_an_idle_interface_is_not_held_back(self):
        run = self.start(["-i", "lo", "-f", "udp port 9999"])
        self.assertTrue(run.wait_stderr("Applying filter"))
        self.assertTrue(run.wait_for(lambda r: len(r.out) >= 24, timeout=5), "header not on stdout")
        time.sleep(0.3)
        self.ns.send_udp(9999, [b"alone"])
        self.assertTrue(run.wait_for(lambda r: len(h.parse_pcap(r.out)[1]) == 1, timeout=5),
                        "a lone packet was held back")
        self.assertEqual(h.udp_payloads(h.parse_pcap(run.out)[1]), [(9999, b"alone")])
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0)

    def test_every_listed_signal_ends_the_run_with_status_zero(self):
        cases = [(signal.SIGINT, "interrupt"), (signal.SIGHUP, "hangup"), (signal.SIGTERM, "terminated"),
                 (signal.SIGWINCH, "window changed"), (signal.SIGTSTP, "stopped"),
                 (signal.SIGUSR1, "user defined signal 1"), (signal.SIGRTMIN + 2, "signal 36")]
        for sig, text in cases:
            with self.subTest(signal=text):
                run = self.start_streaming(["-i", "lo", "-f", "udp"])
                run.signal(sig)
                self.assertEqual(run.finish(), 0, run.err)
                msgs = messages(run)
                self.assert_stopped_by(msgs, text)
                self.assertEqual(h.parse_pcap(run.out)[2], 0)

    def test_second_interrupt_during_the_stop_does_not_kill(self):
        run = self.start_streaming(["-i", "lo", "-f", "udp"])
        run.signal(signal.SIGINT)
        # Signals sent at the same instant race in different threads; wait
        # until the first one is relayed, then signal again while stopping.
        self.assertTrue(run.wait_stderr("signal: interrupt"), run.err)
        run.signal(signal.SIGINT)
        run.signal(signal.SIGTERM)
        self.assertEqual(run.finish(), 0)
        self.assert_stopped_by(messages(run), "interrupt")

    def test_reader_closing_the_pipe_ends_the_run_with_broken_pipe(self):
        run = self.start_streaming(["-i", "lo", "-f", "udp"])
        run.proc.stdout.close()
        # Keep sending until the next record hits the closed pipe.
        deadline = time.monotonic() + 10
        while run.proc.poll() is None and time.monotonic() < deadline:
            self.ns.send_udp(9999, [b"more"])
            run.wait_stderr("exiting", timeout=0.2)
        self.assertEqual(run.finish(), 0)
        self.assert_stopped_by(messages(run), "broken pipe")

    def test_non_blocking_standard_output_is_made_blocking(self):
        r, w = os.pipe()
        fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
        run = self.start(["-i", "lo", "-f", "udp"], stdout=w)
        os.close(w)
        self.assertTrue(run.wait_stderr("Applying filter"), run.err)
        # A reader that doesn't read: a non-blocking writer would drop or fail.
        self.ns.send_udp(9999, [b"y" * 1400] * 200)
        time.sleep(0.5)
        data = b""
        while True:
            chunk_ready = __import__("select").select([r], [], [], 1.0)[0]
            if not chunk_ready:
                break
            chunk = os.read(r, 1 << 20)
            if not chunk:
                break
            data += chunk
            if len(h.parse_pcap(data)[1]) >= 200:
                break
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0)
        os.set_blocking(r, False)
        try:
            data += os.read(r, 1 << 24)
        except BlockingIOError:
            pass
        os.close(r)
        _, records, leftover = h.parse_pcap(data)
        self.assertEqual(leftover, 0)
        self.assertEqual(len(h.udp_payloads(records)), 200)

    def test_failures_before_streaming_are_one_fatal_line_and_status_one(self):
        cases = [
            ("filter syntax error", ["-i", "lo", "-f", "udp port"], r"^Setfilter failed: .*syntax error", True),
            ("unknown interface", ["-i", "nosuch0", "-f", "udp"],
             r"^CustomPcapOpenLive\(nosuch0\) failed: \(errnum=-5\)$", False),
            ("over-long interface", ["-i", "x" * 300, "-f", "udp"], r"^CustomPcapOpenLive\(x+\) failed: ", False),
            ("2048 MiB buffer", ["-i", "lo", "-B", "2048"],
             r"^CustomPcapOpenLive\(lo\) failed: negative buffer size$", False),
        ]
        for name, args, fatal, header_written in cases:
            with self.subTest(name):
                run = self.start(args)
                self.assertEqual(run.finish(), 1, run.err)
                msgs = messages(run)
                self.assertEqual(msgs[-1][0], "FATAL", msgs)
                self.assertRegex(msgs[-1][1], fatal)
                if header_written:
                    self.assertEqual(len(run.out), 24)
                else:
                    self.assertEqual(run.out, b"")
                    self.assertEqual(msgs[-2][0], "WARN", msgs)

    def test_standard_output_closed_before_the_header_is_one_fatal_line(self):
        r, w = os.pipe()
        os.close(r)
        run = self.start(["-i", "lo", "-f", "udp"], stdout=w)
        os.close(w)
        self.assertEqual(run.finish(), 1, run.err)
        self.assertEqual(messages(run)[-1], ("FATAL", "DumpFopen failed: pcap_dump_fopen failed"))

    @unittest.skipIf(h.ROOT, "takes a minute and depends on no file of the root")
    def test_a_filter_that_never_finishes_compiling_is_refused(self):
        huge = " or ".join("udp port %d" % (1000 + i) for i in range(3000))
        run = self.start(["-i", "lo", "-f", huge])
        self.assertEqual(run.finish(timeout=180), 1)
        self.assertEqual(messages(run)[-1], ("FATAL", "Setfilter failed: filter not compiled within 60 s"))
        self.assertEqual(len(run.out), 24)

    def test_empty_filter_captures_everything(self):
        run = self.start_streaming(["-i", "lo"])
        run.signal(signal.SIGINT)
        self.assertEqual(run.finish(), 0)
        self.assertRegex(messages(run)[1][1], r"^\[lo\] Applying filter \[\d+\]: $")

    def test_file_mode_other_than_0500_is_refused(self):
        with h.Install(self.user, mode=0o555) as loose:
            run = h.Run(h.capture_cmd(self.ns, loose, self.user, ["-i", "lo"]))
            self.addCleanup(run.kill)
            self.assertEqual(run.finish(), 1)
            self.assertEqual(messages(run)[-1], (
                "FATAL", 'File permissions for "%s" are "r-xr-xr-x" and expected "r-x------"' % loose.path))
            self.assertEqual(run.out, b"")

    def test_root_is_refused(self):
        run = h.Run(self.ns.prefix() + h.in_root([self.install.path, "-i", "lo"]))
        self.addCleanup(run.kill)
        self.assertEqual(run.finish(), 1)
        self.assertEqual(messages(run)[-1], ("FATAL", "bw-dump must not run as root"))
        self.assertEqual(run.out, b"")


if __name__ == "__main__":
    unittest.main()
