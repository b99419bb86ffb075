#!/usr/bin/env python3
"""Benchmarks of hemquiz in a pseudo-terminal; prints a table of figures against their targets.

Usage: python3 bench/run.py [BUILD_DIR] [--rounds N] [--first-screen-only]   (default: build)
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGUMENTS = argparse.ArgumentParser(description="Benchmarks of hemquiz in a pseudo-terminal.")
ARGUMENTS.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
ARGUMENTS.add_argument("--rounds", type=int, default=300,
                       help="rounds of the interleaved first-screen run (default 300)")
ARGUMENTS.add_argument("--first-screen-only", action="store_true",
                       help="only the interleaved run to the title screen")
OPTIONS = ARGUMENTS.parse_args()
BUILD = os.path.abspath(OPTIONS.build)
HEMQUIZ = os.path.join(BUILD, "hemquiz")
RAW_ECHO = os.path.join(BUILD, "bench", "raw_echo")
MINIMAL_START = os.path.join(BUILD, "bench", "minimal_start")
APPEND_BENCH = os.path.join(BUILD, "bench", "append_bench")
NCURSES_TITLE = os.path.join(BUILD, "bench", "ncurses_title")
CURSES_TITLE = os.path.join(ROOT, "bench", "curses_title.py")
PYTHON = "/usr/bin/python3"  # the system's, whose curses module is Debian's
# The title screen's last text: the screen is drawn once it is there.
TITLE_DRAWN = b"press any key to continue"
CLK_TCK = os.sysconf("SC_CLK_TCK")


class PtyProgram:
    """A program on its own 80x25 pseudo-terminal."""

    def __init__(self, argv, cwd):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     env=env, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.output = b""

    def read_until(self, needle, timeout=20.0):
        deadline = time.monotonic() + timeout
        while needle not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{needle!r} not seen; got {self.output[-200:]!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.output += os.read(self.master, 65536)

    def send(self, data):
        os.write(self.master, data)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        os.close(self.master)


def wait_idle(p, timeout=20.0):
    """Reads the output until the program sleeps waiting for input with nothing more to send."""
    deadline = time.monotonic() + timeout
    quiet = 0
    while quiet < 3:
        if time.monotonic() > deadline:
            raise TimeoutError("the program did not settle")
        ready, _, _ = select.select([p.master], [], [], 0.005)
        if ready:
            p.output += os.read(p.master, 65536)
            quiet = 0
            continue
        with open(f"/proc/{p.proc.pid}/wchan") as f:
            waiting = "poll" in f.read()
        quiet = quiet + 1 if waiting else 0


def scripted_keys():
    """The keys of one complete run, one entry at a time: three pauses, a name, 36 answers."""
    keys = [b"x", b"x", b"x", b"Ann\r", b"Lee\r", b"Y"]
    # One refused answer, so that a re-asked question is part of the run.
    keys += [b"d\r"] + [b"ABC"[i % 3 : i % 3 + 1] + b"\r" for i in range(36)]
    return keys


def terminal_bytes_of_run():
    d = run_dir()
    p = PtyProgram([HEMQUIZ], d)
    try:
        keys = scripted_keys()
        for key in keys:
            wait_idle(p)
            if key is keys[-1]:
                peak_kib = high_water_kib(p.proc.pid)  # just before the report
            p.send(key)
        p.proc.wait(timeout=20)
        wait_idle_end(p)
        return len(p.output), peak_kib
    finally:
        p.close()
        shutil.rmtree(d)


def high_water_kib(pid):
    """The peak resident memory of the program itself (not of the process it was forked from)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_idle_end(p):
    while True:
        ready, _, _ = select.select([p.master], [], [], 0.05)
        if not ready:
            return
        try:
            chunk = os.read(p.master, 65536)
        except OSError:
            return
        if not chunk:
            return
        p.output += chunk


def stream_run(results_setup=None):
    """One complete run in the stream form; returns (stdout bytes, seconds)."""
    d = run_dir()
    try:
        if results_setup:
            results_setup(os.path.join(d, "results.txt"))
        keys = b"".join(scripted_keys())
        t0 = time.perf_counter()
        out = subprocess.run([HEMQUIZ], cwd=d, input=keys, stdout=subprocess.PIPE,
                             check=True).stdout
        return out, time.perf_counter() - t0
    finally:
        shutil.rmtree(d)


class TitleRun:
    """One start of a program on a fresh 80x25 pseudo-terminal, timed until its title is drawn.

    posix_spawn (a new session, the terminal opened as its controlling terminal) starts the
    program without copying this interpreter, so the time is mostly the program's own."""

    def __init__(self, argv, cwd):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
                   (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
        old_cwd = os.getcwd()
        os.chdir(cwd)
        try:
            t0 = time.perf_counter()
            self.pid = os.posix_spawn(argv[0], argv, env, file_actions=actions, setsid=True)
        finally:
            os.chdir(old_cwd)
        os.close(slave)
        output = b""
        try:
            while TITLE_DRAWN not in output:
                ready, _, _ = select.select([master], [], [], 20.0)
                if not ready:
                    raise TimeoutError(f"{argv[0]}: no title; got {output[-200:]!r}")
                try:
                    output += os.read(master, 65536)
                except OSError:  # the program ended (the minimal one does at once)
                    if TITLE_DRAWN not in output:
                        raise
            self.ms = (time.perf_counter() - t0) * 1000.0
            self.bytes = output.index(TITLE_DRAWN) + len(TITLE_DRAWN)
            self.peak_kib = high_water_kib(self.pid)
            self.cpu_ms = cpu_ns(self.pid) / 1e6
        finally:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            os.close(master)


def cpu_ns(pid):
    """The time the process has run on a CPU so far, kernel time included (its scheduler's own
    account, in ns): unlike the time to the title, it hardly depends on the machine's load."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def title_programs():
    """The programs timed to the title: hemquiz, the peers a user might pick instead, and the
    least a program can do (clear the terminal and write one line)."""
    programs = [("hemquiz", [HEMQUIZ])]
    if os.path.exists(NCURSES_TITLE):
        programs.append(("ncurses (C)", [NCURSES_TITLE]))
    else:
        print(f"(no {NCURSES_TITLE}: ncurses was missing at the build; its row is left out)")
    programs.append(("Python curses", [PYTHON, CURSES_TITLE]))
    programs.append(("minimal C++ program", [MINIMAL_START]))
    return programs


def first_screen_run(rounds):
    """Every program once a round, in an order that turns each round, so that the machine's load
    falls alike on all; returns {name: (median ms, bytes to the title, median peak KiB,
    median CPU ms)}."""
    programs = title_programs()
    times = {name: [] for name, _ in programs}
    peaks = {name: [] for name, _ in programs}
    cpu = {name: [] for name, _ in programs}
    title_bytes = {}
    d = run_dir()
    try:
        for r in range(rounds):
            for i in range(len(programs)):
                name, argv = programs[(r + i) % len(programs)]
                run = TitleRun(argv, d)
                times[name].append(run.ms)
                peaks[name].append(run.peak_kib)
                cpu[name].append(run.cpu_ms)
                title_bytes[name] = run.bytes
    finally:
        shutil.rmtree(d)
    return {name: (statistics.median(times[name]), title_bytes[name],
                   statistics.median(peaks[name]), statistics.median(cpu[name]))
            for name, _ in programs}


def print_first_screen(rounds):
    figures = first_screen_run(rounds)
    print(f"time to the drawn title screen: {rounds} interleaved rounds, a pty at 80x25")
    print()
    print(f"| {'program':<20} | {'median (ms)':>11} | {'hemquiz against it (x)':>22} | "
          f"{'CPU (ms)':>8} | {'bytes to the title':>18} | {'peak memory (MiB)':>17} |")
    print(f"|{'-' * 22}|{'-' * 13}|{'-' * 24}|{'-' * 10}|{'-' * 20}|{'-' * 19}|")
    ours = figures["hemquiz"][0]
    for name, (ms, nbytes, peak, cpu_ms) in figures.items():
        # A program that has ended by then has no figure.
        peak_text = f"{peak / 1024:.1f}" if peak else "(ended)"
        print(f"| {name:<20} | {ms:>11.2f} | {ours / ms:>22.2f} | {cpu_ms:>8.2f} | "
              f"{nbytes:>18} | {peak_text:>17} |")
    print()
    return figures


def gib_results(path):
    with open(path, "wb") as f:
        f.truncate(1 << 30)  # sparse: costs no disk space


def run_dir():
    d = tempfile.mkdtemp(prefix="hemquiz-bench-")
    shutil.copy(os.path.join(ROOT, "data", "qfile.txt"), d)
    return d


def idle_cpu_during_pause(seconds=5.0):
    d = run_dir()
    p = PtyProgram([HEMQUIZ], d)
    try:
        p.read_until(b"press any key to continue")
        start_cpu, start = p.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        used = p.cpu_seconds() - start_cpu
        return 100.0 * used / (time.monotonic() - start)
    finally:
        p.close()
        shutil.rmtree(d)


def key_latencies(p, keys, echo_of):
    """Time from writing each key to seeing its echo on the terminal."""
    out = []
    for k in keys:
        p.output = b""
        t0 = time.perf_counter()
        p.send(k)
        p.read_until(echo_of(k))
        out.append((time.perf_counter() - t0) * 1000.0)
    return out


def hemquiz_latency(samples):
    d = run_dir()
    p = PtyProgram([HEMQUIZ], d)
    try:
        # Each screen's last text, then a key for its pause.
        for text in (b"TARNOVELL", b"start.", b"Here we go."):
            p.read_until(text)
            p.output = b""
            p.send(b"x")
        p.read_until(b"name?")
        time.sleep(0.2)
        # Type and erase, so the entry never grows past the row.
        keys = [b"m", b"\x7f"] * (samples // 2)
        lat = []
        for k in keys:
            p.output = b""
            t0 = time.perf_counter()
            p.send(k)
            # An m shows as "m"; Backspace rewrites the freed cell with a blank.
            p.read_until(b"m" if k == b"m" else b" ")
            lat.append((time.perf_counter() - t0) * 1000.0)
        return lat
    finally:
        p.close()
        shutil.rmtree(d)


def raw_echo_latency(samples):
    p = PtyProgram([RAW_ECHO], ROOT)
    try:
        p.read_until(b"READY")
        return key_latencies(p, [b"m"] * samples, lambda k: k)
    finally:
        p.close()


def row(name, value, target, ok):
    print(f"| {name:<44} | {value:>18} | {target:>22} | {'met' if ok else 'MISSED':<6} |")


def main():
    for exe in (HEMQUIZ, RAW_ECHO, MINIMAL_START, APPEND_BENCH):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: build first (cmake --build {BUILD})")
    figures = print_first_screen(OPTIONS.rounds)
    if OPTIONS.first_screen_only:
        return
    print(f"| {'measure':<44} | {'value':>18} | {'target':>22} | {'result':<6} |")
    print(f"|{'-' * 46}|{'-' * 20}|{'-' * 24}|{'-' * 8}|")
    cpu = idle_cpu_during_pause()
    row("CPU while a pause waits (% of one core)", f"{cpu:.3f}", "< 0.5", cpu < 0.5)
    ours = hemquiz_latency(200)
    base = raw_echo_latency(200)
    med, p99 = statistics.median(ours), sorted(ours)[int(len(ours) * 0.99) - 1]
    bmed = statistics.median(base)
    row("key-to-screen latency, median (ms)", f"{med:.3f}", "< 2", med < 2.0)
    row("key-to-screen latency, 99th percentile (ms)", f"{p99:.3f}", "< 2", p99 < 2.0)
    row("raw-mode echo program, median (ms)", f"{bmed:.3f}", "(yardstick)", True)
    row("latency against the echo program (x)", f"{med / bmed:.2f}", "< 1.5", med / bmed < 1.5)

    term_bytes, peak_kib = terminal_bytes_of_run()
    stream_out, _ = stream_run()
    ratio = term_bytes / len(stream_out)
    row("bytes to the terminal, complete run", f"{term_bytes}", "", True)
    row("bytes of the same run's stream form", f"{len(stream_out)}", "", True)
    row("terminal bytes against stream bytes (x)", f"{ratio:.2f}", "< 1.3", ratio < 1.3)

    ours_ms, ours_peak = figures["hemquiz"][0], figures["hemquiz"][2] / 1024
    if "ncurses (C)" in figures:
        against = ours_ms / figures["ncurses (C)"][0]
        row("first screen against the ncurses program (x)", f"{against:.2f}", "<= 1.0",
            against <= 1.0)
        cpu_against = figures["hemquiz"][3] / figures["ncurses (C)"][3]
        row("CPU to the title against ncurses (x)", f"{cpu_against:.2f}", "", True)
    against = ours_ms / figures["minimal C++ program"][0]
    row("first screen against the minimal program (x)", f"{against:.2f}", "< 2", against < 2)
    row("peak memory at the title (MiB, VmHWM)", f"{ours_peak:.1f}", "<= 3.1", ours_peak <= 3.1)

    row("peak memory of a complete run (MiB, VmHWM)", f"{peak_kib / 1024:.1f}", "", True)

    empty = statistics.median(stream_run()[1] for _ in range(15))
    big = statistics.median(stream_run(gib_results)[1] for _ in range(15))
    row("complete run, empty results.txt (ms)", f"{empty * 1000:.2f}", "", True)
    row("complete run, 1 GiB results.txt (ms)", f"{big * 1000:.2f}", "", True)
    row("1 GiB against empty (x)", f"{big / empty:.2f}", "< 1.2", big / empty < 1.2)

    empty_us, big_us = map(float, subprocess.run([APPEND_BENCH], check=True, stdout=subprocess.PIPE,
                                                 text=True).stdout.split())
    row("append of one block alone, empty file (us)", f"{empty_us:.1f}", "", True)
    row("append of one block alone, 1 GiB file (us)", f"{big_us:.1f}", "", True)
    row("append alone, 1 GiB against empty (x)", f"{big_us / empty_us:.2f}", "< 1.2",
        big_us / empty_us < 1.2)


if __name__ == "__main__":
    main()
