#!/usr/bin/env python3
"""Runs the benchmark programs one after another and prints the table.

Started by scripts/bench (which builds the programs first); see there for
the options. Each program runs in a process of its own and times our side
and the peer's interleaved; this script only starts them, measures the
peak memory of a whole Prepare (a process that runs nothing else: the
maximum resident set that wait4 reports when it ends, taken through
/usr/bin/time), gathers the RESULT lines and prints them as one table.
Exit status 0, 1 when a program could not run, 3 when the two sides of
some line gave different answers.
"""

import argparse
import os
import subprocess
import sys
import tempfile

# (line, what, peer) in the order of the table.
LINES = [
    ("prep_geometric", "Prepare's geometric pass", "GEOS C++ join"),
    ("prep_whole", "whole Prepare", "GEOS C++ join"),
    ("ndx_insert_random", ".NDX insert, random order", "SQLite"),
    ("ndx_insert_ascending", ".NDX insert, ascending", "SQLite"),
    ("ndx_walk", ".NDX full walk after random inserts", "SQLite ordered scan"),
    ("dbf_append", ".DBF append", "shapelib"),
    ("dbf_read", ".DBF read", "shapelib"),
]

FULL = {"prep": [(100000, 1000), (1000000, 10000)], "count": [100000, 1000000], "pairs": 5}
QUICK = {"prep": [(10000, 100), (20000, 200)], "count": [10000, 20000], "pairs": 2}


def size_name(n):
    for unit, div in (("M", 1000000), ("k", 1000)):
        if n >= div and n % div == 0:
            return "%d%s" % (n // div, unit)
    return str(n)


# The highest one-minute load average seen before and after each program.
load_seen = [0.0]


def note_load():
    load_seen[0] = max(load_seen[0], os.getloadavg()[0])


def run(cmd, results):
    """Runs one benchmark program, shows its output, keeps its RESULT lines."""
    note_load()
    print("$ " + " ".join(cmd), flush=True)
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    for line in p.stdout:
        if line.startswith("RESULT "):
            r = dict(w.split("=", 1) for w in line.split()[1:])
            results[(r["line"], int(r["size"]))] = r
        else:
            print("    " + line, end="", flush=True)
    rc = p.wait()
    note_load()
    return rc


def peak_kb(cmd):
    """Runs cmd; its maximum resident set in KB, or None when it failed.

    The figure is the one wait4 reports for the process, taken by
    /usr/bin/time: a child forked from this script would start with the
    script's own resident set, which the kernel keeps in the child's maximum
    across the exec; /usr/bin/time is a small process to fork from.
    """
    print("$ " + " ".join(cmd), flush=True)
    with tempfile.NamedTemporaryFile("r") as out:
        rc = subprocess.call(["/usr/bin/time", "-q", "-f", "%M", "-o", out.name] + cmd)
        text = out.read().strip()
    return int(text) if rc == 0 and text.isdigit() else None


def main():
    ap = argparse.ArgumentParser(prog="scripts/bench")
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--dir", default="build/bench-data")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--pairs", type=int)
    ap.add_argument("--seed", type=int, default=4711)
    ap.add_argument("--only", action="append", choices=["prep", "ndx", "dbf"])
    a = ap.parse_args()
    plan = QUICK if a.quick else FULL
    pairs = a.pairs or plan["pairs"]
    if pairs < 1:
        ap.error("--pairs wants a positive number")
    only = a.only or ["prep", "ndx", "dbf"]
    binary = lambda name: os.path.join(a.build, "bench", name)
    common = ["--pairs=%d" % pairs, "--seed=%d" % a.seed, "--dir=" + a.dir]

    load_start = os.getloadavg()
    results, peaks, failed, differ = {}, {}, [], []

    def check(rc, what):
        if rc == 3:
            differ.append(what)
        elif rc != 0:
            failed.append(what)
        return rc

    if "prep" in only:
        for towns, states in plan["prep"]:
            rc = check(run([binary("prep_bench"), "--towns=%d" % towns, "--states=%d" % states]
                           + common, results), "prep %d/%d" % (towns, states))
            data = os.path.join(a.dir, "prep-%d-%d-%d" % (towns, states, a.seed))
            if rc in (0, 3):
                peaks[towns] = peak_kb([binary("prep_peak"), data])
                if peaks[towns] is None:
                    failed.append("prep_peak %d/%d" % (towns, states))
    if "ndx" in only:
        for n in plan["count"]:
            for work in ("random", "ascending", "walk"):
                check(run([binary("ndx_bench"), "--work=" + work, "--keys=%d" % n] + common,
                          results), "ndx %s %d" % (work, n))
    if "dbf" in only:
        for n in plan["count"]:
            check(run([binary("dbf_bench"), "--records=%d" % n] + common, results), "dbf %d" % n)
    load_end = os.getloadavg()

    prep_sizes = dict(plan["prep"])
    print()
    print("%-38s %-20s %-8s %6s %7s %6s %11s %11s" % (
        "work (ratio = ours / peer, %d pairs)" % pairs, "peer", "size", "min", "median",
        "(cpu)", "ours us/it", "peer us/it"))
    for line, what, peer in LINES:
        for (name, size), r in sorted(results.items(), key=lambda kv: kv[0][1]):
            if name != line:
                continue
            label = size_name(size)
            if line.startswith("prep"):
                label += "/" + size_name(prep_sizes.get(size, 0))
            print("%-38s %-20s %-8s %6.2f %7.2f %6.2f %11.3f %11.3f" % (
                what, peer, label, float(r["ratio_min"]), float(r["ratio_median"]),
                float(r["cpu_ratio_median"]), float(r["ours_us"]), float(r["peer_us"])))

    if "prep" in only and len(plan["prep"]) == 2:
        (small, _), (large, _) = plan["prep"]
        parts = []
        for line, what in (("prep_geometric", "geometric pass"), ("prep_whole", "whole Prepare")):
            s, l = results.get((line, small)), results.get((line, large))
            if s and l:
                parts.append("%s x%.2f" % (what, float(l["ours_us"]) / float(s["ours_us"])))
        s, l = results.get(("prep_geometric", small)), results.get(("prep_geometric", large))
        if s and l:
            parts.append("GEOS join x%.2f" % (float(l["peer_us"]) / float(s["peer_us"])))
        if parts:
            print("time per town at %s over that at %s: %s" % (
                size_name(large), size_name(small), ", ".join(parts)))
    for towns, kb in sorted(peaks.items()):
        if kb is not None:
            print("peak memory of a whole Prepare, %s/%s: %.1f MB (max RSS)" % (
                size_name(towns), size_name(prep_sizes[towns]), kb / 1024))
    print("load average (1, 5, 15 min): %.2f %.2f %.2f at the start, %.2f %.2f %.2f at the end,"
          " %.2f at most between programs; %d processors" % (
              load_start + load_end + (load_seen[0], len(os.sched_getaffinity(0)))))
    if differ:
        print("ANSWERS DIFFER: " + ", ".join(differ))
    if failed:
        print("FAILED: " + ", ".join(failed))
    if not differ and not failed:
        print("both sides gave the same answers on every line")
    return 3 if differ else 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
