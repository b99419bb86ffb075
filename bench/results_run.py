#!/usr/bin/env python3
"""Benchmark of hemquiz-results on a large results.txt; prints time and peak memory.

Usage: python3 bench/results_run.py [BUILD_DIR] [BLOCKS]   (defaults: build, 100000)

Twenty complete runs of the built hemquiz, each answering differently, make real blocks; the
file of BLOCKS blocks repeats them under changing names (some with code page 437 letters and
commas).  Each form of hemquiz-results reads it several times; the median wall time and the
largest peak resident memory (measured by bench/peak_memory) are shown, beside those for a file
a tenth as large, so that memory that grows with the file would show.  The time is also given as
a multiple of the time `cat FILE >/dev/null` takes, measured in turn with it, so that a busy
machine slows both alike: the median of each run against the `cat` just before it.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
BLOCKS = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
HEMQUIZ = os.path.join(BUILD, "hemquiz")
RESULTS = os.path.join(BUILD, "hemquiz-results")
PEAK_MEMORY = os.path.join(BUILD, "bench", "peak_memory")
RUNS = 15


def real_blocks(folder, count=20):
    """The 10 lines after the name of `count` real runs."""
    shutil.copyfile(os.path.join(ROOT, "data", "qfile.txt"), os.path.join(folder, "qfile.txt"))
    rng = random.Random(13)
    for _ in range(count):
        answers = b"".join(rng.choice(b"ABC").to_bytes(1, "big") + b"\r" for _ in range(36))
        subprocess.run([HEMQUIZ], input=b"xxxAnn\rLee\rY" + answers, cwd=folder,
                       stdout=subprocess.DEVNULL, check=True)
    lines = open(os.path.join(folder, "results.txt"), "rb").read().split(b"\r\n")
    return [b"\r\n".join(lines[i + 1: i + 11]) + b"\r\n" for i in range(0, count * 11, 11)]


def write_file(path, blocks, tails):
    first = [b"Ann", b"Ren\x82", b"Bj\x94rn", b'"Lee, Ann"', b"Zo\x89", b"Muhammad", b"Li"]
    last = [b"Lee", b"M\x81ller", b"Smith", b"O'Neil", b"Garc\xa1a", b"Nakamura-Smythe"]
    with open(path, "wb") as out:
        for i in range(blocks):
            name = first[i % len(first)] + b" " + last[i % len(last)] + b"%d" % i
            out.write(name + b"\r\n" + tails[i % len(tails)])


def cat_time(path):
    """The wall time (s) of one `cat FILE >/dev/null`."""
    start = time.perf_counter()
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def measure(args, path):
    """Median wall time (s), largest peak resident memory (KiB) of RUNS runs, the median time of
    `cat` on the same file, run in turn with them, and the median of each run's time against the
    `cat` just before it (which a load that comes and goes shifts less than a ratio of medians)."""
    times, peaks, cats = [], [], []
    for _ in range(RUNS):
        cats.append(cat_time(path))
        # Started through bench/peak_memory, so that the peak is not that of this interpreter,
        # which a child forked from it would inherit. Its figure comes on standard error.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        start = time.perf_counter()
        done = subprocess.run([PEAK_MEMORY, RESULTS] + args + [path], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit(f"hemquiz-results {args} ended with {done.returncode}: {done.stderr!r}")
        peaks.append(int(done.stderr.split()[-1]))
    ratios = [t / c for t, c in zip(times, cats)]
    return statistics.median(times), max(peaks), statistics.median(cats), statistics.median(ratios)


def main():
    with tempfile.TemporaryDirectory(prefix="hemquiz-results-bench-") as folder:
        tails = real_blocks(folder)
        big = os.path.join(folder, "big.txt")
        small = os.path.join(folder, "small.txt")
        write_file(big, BLOCKS, tails)
        write_file(small, BLOCKS // 10, tails)
        size = os.path.getsize(big) / 2**20
        print(f"results file: {BLOCKS} blocks, {size:.1f} MiB; median of {RUNS} runs\n")
        print(f"| {'form':<10} | {'time (ms)':>10} | {'cat (ms)':>9} | {'x cat':>6} | "
              f"{'peak memory (MiB)':>18} | {'same, a tenth of the file':>26} |")
        print(f"|{'-' * 12}|{'-' * 12}|{'-' * 11}|{'-' * 8}|{'-' * 20}|{'-' * 28}|")
        for label, args in (("summary", []), ("--csv", ["--csv"]), ("--json", ["--json"]),
                            ("--html", ["--html"])):
            seconds, peak, cat, ratio = measure(args, big)
            small_peak = measure(args, small)[1]
            print(f"| {label:<10} | {seconds * 1000:>10.1f} | {cat * 1000:>9.1f} | "
                  f"{ratio:>6.2f} | {peak / 1024:>18.1f} | {small_peak / 1024:>26.1f} |")


if __name__ == "__main__":
    main()
