#!/usr/bin/env python3
"""Start-up cost of bw-dump: what the load sequence adds to every start.

Usage: bench/startup/run.py [build-dir] [runs]

Prints, side by side, the wall time and CPU per start of a probe that runs
the load sequence before main, of the same probe without it, and of
`bw-dump -version`; and the CPU the load sequence itself takes (thread and
process CPU clocks read around it).
"""
import os
import resource
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
probes = os.path.join(build, "bench", "startup")
cmds = {
    "probe without load": [os.path.join(probes, "startup_probe_bare")],
    "probe with load": [os.path.join(probes, "startup_probe_load")],
    "bw-dump -version": [os.path.join(build, "agents", "bw-dump", "bw-dump"), "-version"],
}


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


rows = []
for name, cmd in cmds.items():
    walls = []
    c0 = children_cpu()
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        walls.append(time.perf_counter() - t)
    cpu = (children_cpu() - c0) / runs
    rows.append((name, statistics.median(walls) * 1e3, cpu * 1e3))

thread_us, process_us = [], []
for _ in range(runs):
    out = subprocess.run(cmds["probe with load"] + ["-cpu"], capture_output=True, text=True, check=True).stdout
    t, p = out.split()
    thread_us.append(float(t))
    process_us.append(float(p))

print("%-22s %16s %16s" % ("start", "wall median ms", "CPU ms / start"))
for name, wall, cpu in rows:
    print("%-22s %16.2f %16.2f" % (name, wall, cpu))
print()
print("load sequence CPU, median of %d starts: %.0f µs on the loading thread, %.0f µs for the process"
      % (runs, statistics.median(thread_us), statistics.median(process_us)))
print("(min %.0f µs / %.0f µs); load average %s" % (min(thread_us), min(process_us),
                                                   " ".join("%.2f" % x for x in os.getloadavg())))
