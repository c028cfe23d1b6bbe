#!/usr/bin/env python3
"""Capture benchmark: bw-dump against tcpdump -U and fully buffered tcpdump.

Everything happens on the loopback of a private network namespace made for the
run. A small C sender (sender.c) sends UDP frames to 127.0.0.1 there, at a set
rate or at its maximum; each capturer in turn writes its savefile stream into a
pipe read by a small C reader (reader.c) that counts complete records. bw-dump
runs as the unprivileged user of the end-to-end tests, through setpriv with the
capture capabilities; tcpdump runs as root, launched through setpriv as well
(keeping root), so that every start-up time includes the same launch. Every
capturer gets the same filter, snapshot length and kernel buffer size.

Per capturer it reports, as medians over the rounds: packets sent, records
written, packets lost (sent - written), tcpdump's own "dropped by kernel" count,
CPU time per captured packet while the traffic ran (all threads' run time from
/proc/<pid>/task/*/schedstat, before the capturer is stopped), its ratio to
tcpdump -U's (a ratio of the medians), peak RSS (VmHWM just before the stop) and the start-up time from
the exec to the 24-byte header on the pipe.

Needs root. Removes the namespace, the user (if it made it) and every process
it started.
"""

import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness as h  # noqa: E402

PORT = 9999
FILTER = "udp port %d" % PORT

# (name, frame bytes, rate in pps; 0 is the sender's maximum)
SCENARIOS = [
    ("64 B @ 100k pps", 64, 100000),
    ("64 B @ max", 64, 0),
    ("1514 B @ max", 1514, 0),
]

BW = "bw-dump"
TD_U = "tcpdump -U"
TD_BUF = "tcpdump buffered"
CAPTURERS = [BW, TD_U, TD_BUF]

# No record arrived for this long after the sender ended: the capturer has
# written all it will before it is stopped (tcpdump's read timeout is 1 s).
IDLE_SECONDS = 1.5


def build_tools(workdir):
    tools = {}
    for name in ("sender", "reader"):
        out = os.path.join(workdir, name)
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", out, os.path.join(HERE, name + ".c")],
                       check=True)
        os.chmod(out, 0o755)
        tools[name] = out
    return tools


def cpu_ns(pid):
    """Run time of every live thread of pid, in ns."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def cpu_ticks(pid):
    """utime + stime of the whole process (exited threads included), in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def comm(pid):
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


def lo_rx_packets(ns):
    out = subprocess.run(ns.prefix() + ["cat", "/sys/class/net/lo/statistics/rx_packets"],
                         capture_output=True, text=True, check=True).stdout
    return int(out)


class Follower:
    """Reads a child's output lines on a thread, keeping each with its arrival time."""

    def __init__(self, stream, on_line=None):
        self.lines = []
        self.on_line = on_line
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode(errors="replace").rstrip("\n")
            self.lines.append((time.monotonic_ns(), line))
            if self.on_line:
                self.on_line(line)
        stream.close()

    def text(self):
        return "\n".join(line for _, line in self.lines)

    def first_time(self, needle):
        for t, line in self.lines:
            if needle in line:
                return t
        return None


class ReaderState:
    def __init__(self):
        self.header_ns = None
        self.records = 0
        self.matching = 0
        self.progress_ns = time.monotonic_ns()
        self.end = None

    def feed(self, line):
        parts = line.split()
        if not parts:
            return
        if parts[0] == "header":
            self.header_ns = int(parts[1])
        elif parts[0] == "count":
            self.records, self.matching = int(parts[1]), int(parts[2])
            self.progress_ns = time.monotonic_ns()
        elif parts[0] == "end":
            self.end = {"records": int(parts[1]), "matching": int(parts[2]), "bytes": int(parts[3]),
                        "leftover": int(parts[4]), "valid": parts[5] == "1", "error": parts[6]}


def capturer_cmd(name, ctx, snaplen, buffer_mib):
    if name == BW:
        args = ["-i", "lo", "-f", FILTER, "-B", str(buffer_mib), "-s", str(snaplen)]
        return h.capture_cmd(ctx.ns, ctx.install, ctx.user, args), "Applying filter"
    # The same launch as bw-dump's, as root; tcpdump's -B is in KiB.
    cmd = ctx.ns.prefix() + ["setpriv", "--reuid=0", "--regid=0", "--init-groups", "--",
                             "tcpdump", "-i", "lo", "-B", str(buffer_mib * 1024), "-s", str(snaplen)]
    if name == TD_U:
        cmd.append("-U")
    return cmd + ["-w", "-", FILTER], "listening on"


def stop(proc):
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait()


def trial(ctx, name, frame, rate, packets, args):
    cmd, ready_text = capturer_cmd(name, ctx, args.snaplen, args.buffer_mib)
    nice = ["nice", "-n", str(args.nice)] if args.nice else []
    cmd = nice + cmd
    state = ReaderState()
    reader = proc = None
    rfd, wfd = os.pipe()
    if args.pipe_size:
        fcntl.fcntl(wfd, fcntl.F_SETPIPE_SZ, args.pipe_size)
    try:
        reader = subprocess.Popen(nice + [ctx.tools["reader"], "-s", str(frame), "-p", str(PORT)],
                                  stdin=rfd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        reader_out = Follower(reader.stdout, state.feed)
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=wfd, stderr=subprocess.PIPE,
                                env=h.BASE_ENV)
        os.close(rfd)
        os.close(wfd)
        rfd = wfd = -1
        err = Follower(proc.stderr)

        deadline = time.monotonic() + 20
        while err.first_time(ready_text) is None:
            if proc.poll() is not None or time.monotonic() > deadline:
                time.sleep(0.2)
                raise RuntimeError("%s did not start (status %s):\n%s" % (name, proc.poll(), err.text()))
            time.sleep(0.01)
        ready_ns = err.first_time(ready_text)
        # Let the capturer reach its capture loop (bw-dump subscribes to
        # signals after its "Applying filter" line).
        time.sleep(0.3)
        # ip netns exec, setpriv and nice all exec, so the pid is the
        # capturer's own and its /proc figures are the capturer's.
        process_name = comm(proc.pid)
        if process_name not in ("bw-dump", "tcpdump"):
            raise RuntimeError("pid %d is %r, not the capturer" % (proc.pid, process_name))
        cpu0, ticks0 = cpu_ns(proc.pid), cpu_ticks(proc.pid)
        rx0 = lo_rx_packets(ctx.ns)

        send_start = time.monotonic_ns()
        sender = subprocess.run(nice + ctx.ns.prefix() + [ctx.tools["sender"], "-s", str(frame), "-n", str(packets),
                                                   "-r", str(rate), "-p", str(PORT)],
                                capture_output=True, text=True)
        m = re.search(r"sent=(\d+) seconds=([\d.]+) pps=(\d+)", sender.stdout)
        if not m:
            raise RuntimeError("sender failed: %s %s" % (sender.stdout, sender.stderr))
        sent, send_seconds, send_pps = int(m.group(1)), float(m.group(2)), int(m.group(3))
        rx = lo_rx_packets(ctx.ns) - rx0

        deadline = time.monotonic() + 60
        while state.matching < sent and time.monotonic() < deadline:
            if time.monotonic_ns() - max(state.progress_ns, send_start + int(send_seconds * 1e9)) > IDLE_SECONDS * 1e9:
                break
            time.sleep(0.05)
        cpu1, ticks1 = cpu_ns(proc.pid), cpu_ticks(proc.pid)
        hwm = vm_hwm_kib(proc.pid)
        written_before_stop = state.matching

        os.kill(proc.pid, signal.SIGINT)
        try:
            status = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise RuntimeError("%s did not stop on SIGINT" % name)
        reader.wait(timeout=20)
        reader_out.thread.join(timeout=5)
        err.thread.join(timeout=5)
        if state.end is None:
            raise RuntimeError("reader gave no result")
    finally:
        for fd in (rfd, wfd):
            if fd >= 0:
                os.close(fd)
        stop(proc)
        stop(reader)

    stderr_text = err.text()
    # tcpdump's closing statistics; on lo each packet reaches the capture
    # socket twice (outgoing and incoming), so its kernel counts are doubled.
    tcpdump_stats = {}
    for key, pattern in (("captured", r"(\d+) packets? captured"), ("received", r"(\d+) packets? received by filter"),
                         ("dropped", r"(\d+) packets? dropped by kernel")):
        m = re.search(pattern, stderr_text)
        if m:
            tcpdump_stats[key] = int(m.group(1))
    kernel_dropped = tcpdump_stats.get("dropped")
    written = state.end["matching"]
    header_ns = state.header_ns
    return {
        "capturer": name,
        "frame": frame,
        "rate": rate,
        "process": process_name,
        "status": status,
        "sent": sent,
        "send_seconds": send_seconds,
        "send_pps": send_pps,
        "lo_rx": rx,
        "written": written,
        "written_before_stop": written_before_stop,
        "records": state.end["records"],
        "valid": state.end["valid"] and state.end["leftover"] == 0,
        "stream_error": state.end["error"],
        "lost": sent - written,
        "kernel_dropped": kernel_dropped,
        "tcpdump_stats": tcpdump_stats,
        "cpu_ns": cpu1 - cpu0,
        "cpu_ticks": ticks1 - ticks0,
        "cpu_us_per_pkt": (cpu1 - cpu0) / 1000.0 / written if written else None,
        "peak_rss_kib": hwm,
        # A header that arrived only once traffic flowed was held back in a buffer.
        "startup_ms": (header_ns - t0) / 1e6 if header_ns is not None and header_ns < send_start else None,
        "ready_ms": (ready_ns - t0) / 1e6,
    }


def launch_overhead_ms(ctx, runs=9):
    """(extra time setpriv adds to a launch in the namespace, whole launch of
    /bin/true through it), medians in ms; every capturer's start-up includes
    the launch."""
    def timed(cmd):
        samples = []
        for _ in range(runs):
            t0 = time.monotonic_ns()
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=h.BASE_ENV, check=True)
            samples.append((time.monotonic_ns() - t0) / 1e6)
        return statistics.median(samples)

    plain = timed(ctx.ns.prefix() + ["/bin/true"])
    via_setpriv = timed(h.capture_cmd(ctx.ns, argparse.Namespace(path="/bin/true"), ctx.user, []))
    return via_setpriv - plain, via_setpriv


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def summarize(trials):
    """Medians per (scenario, capturer)."""
    out = {}
    for scen, frame, rate in SCENARIOS:
        for name in CAPTURERS:
            rows = [t for t in trials if t["frame"] == frame and t["rate"] == rate and t["capturer"] == name]
            if not rows:
                continue
            s = {k: median([r[k] for r in rows]) for k in
                 ("sent", "send_pps", "written", "lost", "kernel_dropped", "cpu_us_per_pkt", "peak_rss_kib",
                  "startup_ms", "ready_ms")}
            s["lost_pct"] = median([100.0 * r["lost"] / r["sent"] for r in rows])
            s["lost_max"] = max(r["lost"] for r in rows)
            s["invalid"] = sum(1 for r in rows if not r["valid"])
            s["rounds"] = len(rows)
            out[(scen, name)] = s
    for scen, _f, _r in SCENARIOS:
        base = out.get((scen, TD_U), {}).get("cpu_us_per_pkt")
        for name in CAPTURERS:
            s = out.get((scen, name))
            if s is not None:
                c = s["cpu_us_per_pkt"]
                s["cpu_ratio"] = c / base if c is not None and base else None
    return out


def fmt(v, form):
    return "-" if v is None else format(v, form)


def print_table(summary):
    head = ("scenario", "capturer", "sent", "kpps", "written", "lost", "lost %", "tcpdump drop",
            "CPU us/pkt", "x tcpdump -U", "peak RSS KiB", "start-up ms", "ready ms", "bad")
    rows = []
    for scen, _f, _r in SCENARIOS:
        for name in CAPTURERS:
            s = summary.get((scen, name))
            if s is None:
                continue
            rows.append((scen, name, fmt(s["sent"], ".0f"), fmt(s["send_pps"] / 1000.0, ".0f"),
                         fmt(s["written"], ".0f"), fmt(s["lost"], ".0f"), fmt(s["lost_pct"], ".1f"),
                         fmt(s["kernel_dropped"], ".0f"), fmt(s["cpu_us_per_pkt"], ".3f"),
                         fmt(s["cpu_ratio"], ".2f"), fmt(s["peak_rss_kib"], ".0f"),
                         fmt(s["startup_ms"], ".1f"), fmt(s["ready_ms"], ".1f"), str(s["invalid"])))
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) if i < 2 else str(c).rjust(w)  # noqa: E731
                                        for i, (c, w) in enumerate(zip(r, widths))) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def verdicts(summary, launch_ms):
    """The issue's targets, each as (text, met or None when not measured)."""
    def get(scen, name, key):
        return summary.get((scen, name), {}).get(key)

    out = []
    ratio = get("64 B @ 100k pps", BW, "cpu_ratio")
    out.append(("CPU per packet at 64 B / 100k pps <= 0.15x tcpdump -U (is %s)" % fmt(ratio, ".2f"),
                None if ratio is None else ratio <= 0.15))
    lost = get("64 B @ max", BW, "lost")
    out.append(("no loss at 64 B / max (median lost %s, worst round %s)"
                % (fmt(lost, ".0f"), fmt(get("64 B @ max", BW, "lost_max"), ".0f")),
                None if lost is None else lost == 0))
    bw, td = get("1514 B @ max", BW, "lost_pct"), get("1514 B @ max", TD_U, "lost_pct")
    out.append(("loss at 1514 B / max <= half of tcpdump -U's (%s %% vs %s %%)" % (fmt(bw, ".1f"), fmt(td, ".1f")),
                None if bw is None or td is None else bw <= td / 2.0))
    for key, label, unit, limit in (("peak_rss_kib", "peak RSS", "KiB", 0.75), ("startup_ms", "exec to header", "ms", 0.8)):
        mine = [get(scen, BW, key) for scen, _f, _r in SCENARIOS]
        theirs = [get(scen, TD_U, key) for scen, _f, _r in SCENARIOS]
        m, t = median(mine), median(theirs)
        if key == "startup_ms" and m is not None and t is not None:
            m, t = m - launch_ms, t - launch_ms
        ratio = None if m is None or not t else m / t
        out.append(("%s <= %.2fx tcpdump -U's (%s vs %s %s: %sx)"
                    % (label, limit, fmt(m, ".1f"), fmt(t, ".1f"), unit, fmt(ratio, ".2f")),
                    None if ratio is None else ratio <= limit))
    return out


def linkage(binary):
    """"static" when the executable has no program interpreter, else "dynamic"."""
    out = subprocess.run(["readelf", "-lW", binary], capture_output=True, text=True).stdout
    return "dynamic" if "INTERP" in out else "static"


def stripped_size(binary):
    """Size of a stripped copy of binary, in bytes."""
    with tempfile.TemporaryDirectory() as d:
        copy = os.path.join(d, "stripped")
        subprocess.run(["strip", "-o", copy, binary], check=True)
        return os.path.getsize(copy)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.environ.get("BW_DUMP_BINARY",
                                                       os.path.join(ROOT, "build/agents/bw-dump/bw-dump")),
                    help="bw-dump to run (default: $BW_DUMP_BINARY, else build/agents/bw-dump/bw-dump)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of every scenario and capturer (default 5)")
    ap.add_argument("--packets", type=int, default=200000, help="packets per trial (default 200,000)")
    ap.add_argument("--quick", action="store_true", help="2 rounds of 50,000 packets")
    ap.add_argument("--snaplen", type=int, default=65552, help="snapshot length for every capturer")
    ap.add_argument("--buffer-mib", type=int, default=2,
                    help="kernel buffer for every capturer, in MiB (bw-dump -B N, tcpdump -B N*1024)")
    ap.add_argument("--pipe-size", type=int, default=0,
                    help="resize each capturer's output pipe to this many bytes (default: leave it as made)")
    ap.add_argument("--nice", type=int, default=0,
                    help="run sender, capturer and reader at this nice value (e.g. -10 on a busy machine)")
    ap.add_argument("--scenarios", default="1,2,3", help="comma-separated scenario numbers to run (1-3)")
    ap.add_argument("--capturers", default=",".join(CAPTURERS),
                    help="comma-separated subset of: " + ", ".join(CAPTURERS))
    ap.add_argument("--json", help="write every trial's figures to this file")
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.packets = 2, 50000
    scenarios = [SCENARIOS[int(i) - 1] for i in args.scenarios.split(",")]
    capturers = [c.strip() for c in args.capturers.split(",")]
    if any(c not in CAPTURERS for c in capturers):
        sys.exit("run.py: unknown capturer in %r" % args.capturers)
    if not h.is_root():
        sys.exit("run.py: needs root (it makes a user and a network namespace)")
    if not os.path.isfile(args.binary):
        sys.exit("run.py: no bw-dump binary at %s (build it, or pass --binary)" % args.binary)
    cache = os.path.join(os.path.dirname(args.binary), "..", "..", "CMakeCache.txt")
    build_type = "?"
    if os.path.isfile(cache):
        with open(cache) as f:
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            build_type = m.group(1) if m else "?"

    workdir = tempfile.mkdtemp(prefix="bwdump-bench-")
    os.chmod(workdir, 0o755)
    trials = []
    load_before = loadavg()
    started = time.monotonic()
    try:
        tools = build_tools(workdir)
        with h.User() as user, h.Install(user, binary=args.binary) as install, h.Netns() as ns:
            ctx = argparse.Namespace(user=user, install=install, ns=ns, tools=tools)
            setpriv_ms, launch_ms = launch_overhead_ms(ctx)
            for rnd in range(args.rounds):
                for scen, frame, rate in scenarios:
                    # Rotate the order so no capturer always runs first.
                    k = rnd % len(capturers)
                    order = capturers[k:] + capturers[:k]
                    for name in order:
                        t = trial(ctx, name, frame, rate, args.packets, args)
                        t["round"] = rnd + 1
                        trials.append(t)
                        print("round %d  %-16s %-16s sent %7d (%3.0f kpps)  written %7d  cpu %s us/pkt  rss %s KiB"
                              % (rnd + 1, scen, name, t["sent"], t["send_pps"] / 1000.0, t["written"],
                                 fmt(t["cpu_us_per_pkt"], ".3f"), t["peak_rss_kib"]), file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    summary = summarize(trials)
    print()
    print("bw-dump capture benchmark: %d rounds x %d packets, filter '%s', snaplen %d, buffer %d MiB, pipe %s; "
          "nice %d; binary %s (%s); %d CPUs, load average %s before, %s after; %.0f s"
          % (args.rounds, args.packets, FILTER, args.snaplen, args.buffer_mib,
             "%d bytes" % args.pipe_size if args.pipe_size else "as made", args.nice, args.binary, build_type,
             os.cpu_count(), load_before, loadavg(), time.monotonic() - started))
    print("Medians over rounds. lost = sent - written (matching records on the pipe); tcpdump drop = its own "
          "'dropped by kernel' (on lo each packet enters the capture socket twice, outgoing and incoming, so it "
          "counts both copies); CPU = capturer run time while the traffic ran / written; start-up = exec to the "
          "24-byte header on the pipe ('-': held back until traffic came); ready = exec to the capturer's "
          "ready line on stderr; bad = streams that were not a valid savefile. Every capturer is launched "
          "through setpriv, which adds %.1f ms (median) to its start-up and ready times." % setpriv_ms)
    print()
    print_table(summary)
    print()
    print("bw-dump binary: %s, %s bytes stripped" % (linkage(args.binary), stripped_size(args.binary)))
    print("Launch (ip netns exec, setpriv, exec and exit of /bin/true): %.1f ms (median); exec to header = "
          "start-up minus launch." % launch_ms)
    for text, met in verdicts(summary, launch_ms):
        print("%-8s %s" % ({True: "MET", False: "MISSED", None: "n/a"}[met], text))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": args.rounds, "packets": args.packets, "setpriv_ms": setpriv_ms, "launch_ms": launch_ms, "trials": trials,
                       "summary": {"%s / %s" % k: v for k, v in summary.items()}}, f, indent=1)


if __name__ == "__main__":
    main()
