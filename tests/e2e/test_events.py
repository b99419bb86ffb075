"""hemquiz under the events of real use: a resize or a stop while a key typed
ahead waits, standard descriptors closed, a standard output that does not
block and is read late, a print spooler that stalls, a question file that never
ends, SIGINT while paused, and the bytes of an arrow read late.

Every case waits with a deadline for what it expects; none sleeps for a fixed
time.
"""

import errno
import fcntl
import functools
import os
import pty
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import termios
import threading
import time
import unittest
from pathlib import Path

import harness
import screens
from test_faults import (
    ANSWER_PROMPT,
    BREAK,
    CRLF,
    DEADLINE,
    FIRST_PROMPT,
    IF_RIGHT,
    PREFILL,
    FaultTestCase,
    Run,
    TerminalFaultTestCase,
    keys,
    undisturbed_block,
)
from tmux_session import PROMPT, ShellRun

# The waits of these tests allow for two busy cores.
wait_until = functools.partial(harness.wait_until, timeout=DEADLINE)

TITLE_ROW5 = screens.TITLE[5]
INSTRUCTION_ROW5 = screens.INSTRUCTIONS[5]
NAME_ROW1 = screens.NAME_INSTRUCTIONS[1]
LAST_PROMPT = screens.INDENT + screens.LAST_PROMPT
SHIFT_F12 = "S-F12"  # the echo key
CTRL_F11 = "C-F11"  # the pause key
HIT_ANY_KEY = screens.HIT_ANY_KEY



def cpu_ticks(pid):
    """User and system clock ticks the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class TypedAheadTest(TerminalFaultTestCase):
    """The Y typed within the counting pause after the last name is the answer
    to the confirmation, whatever comes with it."""

    def reach_last_name(self, s):
        for row, text in [(5, TITLE_ROW5), (5, INSTRUCTION_ROW5), (1, NAME_ROW1)]:
            s.wait_for_row(row, text)
            s.send_keys("x")
        s.wait_for_row(13, "    " + FIRST_PROMPT.decode())
        s.send_text("Ann")
        s.send_keys("Enter")
        s.wait_for_row(14, LAST_PROMPT)
        s.send_text("Lee")
        s.wait_for_row(14, LAST_PROMPT + "Lee")

    def stopped(self, s, pid):
        s.wait_until(lambda: s.process_state(pid) == "T", what="the program to stop")

    def test_typed_ahead_key_survives_a_resize_and_a_resume(self):
        def resize(s, pid):
            # Stopped from outside in the pause, the Y typed and the window resized meanwhile:
            # both the resize and the resume reach the program with the Y unread.
            s.signal(pid, "STOP")
            self.stopped(s, pid)
            s.send_keys("Y")
            s.resize(100, 30)
            s.signal(pid, "CONT")

        def stop_and_resume(s, pid):
            # Stopped by its own SIGTSTP handling, the Y typed while the terminal is the shell's.
            s.signal(pid, "TSTP")
            self.stopped(s, pid)
            s.send_keys("Y")
            s.signal(pid, "CONT")

        for name, event in [("resize", resize), ("stop and resume", stop_and_resume)]:
            with self.subTest(name):
                s = self.session(shell=False)
                self.reach_last_name(s)
                pid = s.program_pid()
                s.send_keys("Enter")
                event(s, pid)
                s.wait_for_row(5, "QUESTION # 1")
                s.close()


def sleeps_so_far(pid):
    """How often the process has gone to sleep (None while it runs): woken by a signal, it acts
    on it and sleeps again."""
    status = Path(f"/proc/{pid}/status").read_text()
    if not re.search(r"^State:\s*S", status, re.M):
        return None
    return int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status, re.M).group(1))


class PausedInterruptTest(TerminalFaultTestCase):
    def test_sigint_while_paused_ends_the_pause(self):
        s = self.session()
        run = ShellRun(s).launch()
        s.wait_for_row(5, TITLE_ROW5)
        pid = s.program_pid()
        s.send_keys(CTRL_F11)
        s.wait_input_taken()  # the pause key is read, so SIGINT comes while paused
        asleep = s.wait_until(lambda: sleeps_so_far(pid), what="the program asleep, paused")
        s.signal(pid, "INT")
        # Only once the program has acted on the signal (and sleeps again) comes the next key.
        s.wait_until(lambda: (sleeps_so_far(pid) or 0) > asleep, what="the signal acted on")
        # The pause is over and the title pause still waits for its key.
        s.send_keys("x")
        s.wait_for_row(5, INSTRUCTION_ROW5)
        self.assertNotIn(BREAK.decode(), "\n".join(s.capture()))
        s.signal(pid, "TERM")
        code, before, after = run.finish(timeout=DEADLINE)
        self.assertEqual(code, 128 + signal.SIGTERM)
        self.assertEqual(after, before)


class MixedFormsTest(TerminalFaultTestCase):
    """Only one of standard input and output is the terminal."""

    def test_output_to_a_file_holds_each_prompt_before_its_keys(self):
        s = self.session()
        s.run_in_shell('"$HQ" >transcript')
        transcript = s.path("transcript")

        def holds(text):
            return lambda: transcript.exists() and text in transcript.read_bytes()
        s.wait_until(holds(screens.TITLE_TEXT.encode()), what="the title in the transcript")
        s.send_keys("x")
        s.wait_until(holds(b"Above all, just relax"), what="the instructions in the transcript")
        s.send_keys("x")
        s.wait_until(holds(b"Here we go."), what="the name instructions in the transcript")
        s.send_keys("x")
        s.wait_until(holds(FIRST_PROMPT), what="the first-name prompt before the name is typed")
        s.send_text("Ann")
        s.send_keys("Enter")
        s.wait_until(holds(screens.LAST_PROMPT.encode()), what="the last-name prompt")
        s.send_text("Lee")
        s.send_keys("Enter", "Y")
        s.wait_until(holds(b"QUESTION # 1 "), what="question 1 before its answer")
        s.wait_until(holds(ANSWER_PROMPT), what="the answer prompt before the answer")

    def test_terminal_shows_each_screen_while_keys_from_a_pipe_are_awaited(self):
        s = self.session()
        fifo = s.path("keys")
        os.mkfifo(fifo)
        s.run_in_shell('"$HQ" <keys')
        writer = os.open(fifo, os.O_WRONLY)  # waits for the program to open it
        self.addCleanup(os.close, writer)
        s.wait_for_row(5, TITLE_ROW5)
        os.write(writer, b"x")
        s.wait_for_row(5, INSTRUCTION_ROW5)
        os.write(writer, b"xxAnn\rLee\r")
        s.wait_for_row(20, IF_RIGHT)
        os.write(writer, b"Y")
        s.wait_for_row(5, "QUESTION # 1")


class StallingSpoolerTest(TerminalFaultTestCase):
    def test_sigterm_ends_the_program_while_the_spooler_stalls(self):
        s = self.session()
        bin_dir = s.path("bin")
        bin_dir.mkdir()
        spooler = bin_dir / "lp"
        # Takes nothing, ends never; notes its pid and the signals it was started with ignored.
        spooler.write_text("#!/bin/sh\necho $$ >lp.pid\ngrep '^SigIgn' /proc/$$/status >lp.ignored\n"
                           "exec sleep 600\n")
        spooler.chmod(stat.S_IRWXU)
        self.addCleanup(self.kill_spooler, s)
        s.run_in_shell(f'export PATH="{bin_dir}:$PATH"')
        run = ShellRun(s).launch()
        s.wait_for_row(5, TITLE_ROW5)
        s.send_keys(SHIFT_F12)  # echo on; the key passes the title pause too
        s.wait_for_row(5, INSTRUCTION_ROW5)
        s.wait_until(lambda: s.path("lp.ignored").exists() and s.read("lp.ignored").strip(),
                     what="the spooler to start")
        pid = s.program_pid()
        spooler_input = os.readlink(f"/proc/{int(s.read('lp.pid'))}/fd/0")
        s.send_keys(SHIFT_F12)  # echo off: the job ends and the spooler's verdict is awaited
        s.wait_until(lambda: spooler_input not in self.descriptors(pid),
                     what="the program to end the print job")
        s.signal(pid, "TERM")
        code, before, after = run.finish(timeout=DEADLINE)
        self.assertEqual(code, 128 + signal.SIGTERM)
        self.assertEqual(after, before, "stty -a after the program differs from before")
        # What the program ignores, the spooler does not.
        ignored = int(s.read("lp.ignored").split()[1], 16)
        self.assertEqual(ignored & (1 << (signal.SIGPIPE - 1)), 0, "the spooler ignores SIGPIPE")
        self.assertEqual(ignored & (1 << (signal.SIGXFSZ - 1)), 0, "the spooler ignores SIGXFSZ")

    @staticmethod
    def descriptors(pid):
        fds = f"/proc/{pid}/fd"
        try:
            return {os.readlink(f"{fds}/{fd}") for fd in os.listdir(fds)}
        except OSError:
            return set()

    @staticmethod
    def kill_spooler(s):
        try:
            os.kill(int(s.read("lp.pid")), signal.SIGKILL)
        except (OSError, ValueError):
            pass


class ClosedDescriptorsTest(FaultTestCase):
    def run_closed(self, redirections):
        run_dir = self.run_dir()
        proc = subprocess.Popen(["sh", "-c", f'exec "$0" {redirections}', str(harness.binary())],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                cwd=run_dir.path, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        try:
            out, _ = proc.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            used = cpu_ticks(proc.pid)
            self.fail(f"no end with {redirections} ({used} clock ticks used)")
        self.assertUnchanged(run_dir)
        return proc.returncode, out

    def test_closed_standard_input_ends_as_at_the_end_of_input(self):
        status, out = self.run_closed("<&-")
        self.assertEqual(status, 0)
        self.assertEqual(out, harness.run_once(b"").stdout)

    def test_all_three_closed_end_as_well(self):
        status, out = self.run_closed("<&- >&- 2>&-")
        self.assertEqual(status, 0)
        self.assertEqual(out, b"")


class NonBlockingOutputTest(FaultTestCase):
    def test_standard_output_read_late(self):
        # A whole run whose end is a report (results.txt a directory), into a small pipe that
        # does not block and is read only once it is full.
        run_keys = keys()
        with harness.RunDir() as reference_dir:
            reference_dir.file("results.txt").mkdir()
            expected = subprocess.run([str(harness.binary())], input=run_keys, capture_output=True,
                                      cwd=reference_dir.path, timeout=DEADLINE,
                                      start_new_session=True).stdout
        self.assertIn(b"Path/File access error in line 1510", expected)
        run_dir = self.run_dir(results=None)
        run_dir.file("results.txt").mkdir()
        run_dir.file("keys.bin").write_bytes(run_keys)
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
        with open(run_dir.file("keys.bin"), "rb") as stdin:
            proc = subprocess.Popen([str(harness.binary())], stdin=stdin, stdout=write_end,
                                    cwd=run_dir.path, start_new_session=True)
        os.close(write_end)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))

        def waiting_on_the_pipe_or_ended():
            # The program reads a file and writes: asleep with bytes in the pipe, it waits for
            # the pipe to take more.
            waiting = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4))[0]
            return proc.poll() is not None or (waiting > 0 and
                                               harness.process_state(proc.pid) == "S")
        wait_until(waiting_on_the_pipe_or_ended, "the pipe to fill")
        out = b""
        while chunk := os.read(read_end, 65536):
            out += chunk
        os.close(read_end)
        self.assertEqual(proc.wait(timeout=DEADLINE), 0)
        self.assertEqual(out, expected)


class EndlessQuestionFileTest(FaultTestCase):
    def test_signals_end_the_loading_of_an_endless_file(self):
        cases = [
            ("SIGTERM", signal.SIGTERM, -signal.SIGTERM, b""),
            ("SIGQUIT", signal.SIGQUIT, -signal.SIGQUIT, b""),
            ("SIGINT", signal.SIGINT, 0, BREAK),
        ]
        for name, number, status, output in cases:
            with self.subTest(name):
                run_dir = self.run_dir(questions=None)
                os.symlink("/dev/zero", run_dir.file("qfile.txt"))
                run = Run(self, run_dir)
                run.send(keys())

                def reading():
                    fds = f"/proc/{run.proc.pid}/fd"
                    try:
                        return any(os.readlink(f"{fds}/{fd}") == "/dev/zero"
                                   for fd in os.listdir(fds))
                    except OSError:
                        return False
                wait_until(reading, "the question file to be open")
                run.signal(number)
                self.assertEqual(run.wait_exit(), status)
                self.assertEqual(run.output, output)
                self.assertUnchanged(run_dir)


class PtyRun:
    """The program on a pseudo-terminal of the test's own, its output drained
    by a thread so that it never blocks."""

    def __init__(self, test, run_dir, rows=25, columns=80):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.master, self.slave = master, slave
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LANG": "C.UTF-8"}
        self.proc = subprocess.Popen([str(harness.binary())], stdin=slave, stdout=slave,
                                     stderr=slave, cwd=run_dir.path, env=env,
                                     start_new_session=True, preexec_fn=self._take_terminal)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        test.addCleanup(self.close)

    @staticmethod
    def _take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def _drain(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.1)
                if ready:
                    chunk = os.read(self.master, 65536)
                    if not chunk:
                        return
                    with self.lock:
                        self.output += chunk
            except OSError:
                return

    def write(self, data):
        os.write(self.master, data)

    def unread(self):
        """Bytes typed that the program has not read yet."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def bytes_read(self):
        """All the bytes the program has read so far (its only reads here are the terminal's)."""
        with open(f"/proc/{self.proc.pid}/io") as f:
            return int(next(line for line in f if line.startswith("rchar:")).split()[1])

    def wait_output(self, needle, since=0):
        def seen():
            with self.lock:
                return needle in self.output[since:]
        wait_until(seen, f"{needle!r} in the output")

    def output_size(self):
        with self.lock:
            return len(self.output)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class UnknownSizeTest(FaultTestCase):
    def test_a_size_of_no_rows_is_unknown_and_taken_to_fit(self):
        # A terminal that reports its columns but 0 rows says nothing about its size: the
        # questionnaire is shown, not the notice that the terminal is too small.
        run_dir = self.run_dir(results=None)
        run = PtyRun(self, run_dir, rows=0)
        run.wait_output(screens.TITLE_TEXT.encode())
        self.assertNotIn(b"needs a terminal", run.output)


class ArrowReadLateTest(FaultTestCase):
    # The window the test has to stop the program in after sending Esc: well inside the
    # 30 ms that a lone Esc waits for the rest of its sequence.
    STOP_WITHIN = 0.015
    # Well past those 30 ms.
    READ_LATE_BY = 0.1

    def test_arrow_whose_bytes_are_read_late_stays_an_arrow(self):
        run_dir = self.run_dir(results=None)
        run = PtyRun(self, run_dir)
        run.wait_output(screens.TITLE_TEXT.encode())
        run.write(b"xxx")
        run.wait_output(FIRST_PROMPT[:-1])
        for attempt in range(50):
            # A fresh entry, another name each time so that the screen changes: Ctrl+U empties
            # the line, then the name.
            name = b"Ann" + b"a" * attempt
            mark, read_before = run.output_size(), run.bytes_read()
            run.write(b"\x15" + name)
            wait_until(lambda: run.bytes_read() >= read_before + 1 + len(name) and
                       run.output_size() > mark, "the name to be shown")
            read_before = run.bytes_read()
            sent = time.monotonic()
            run.write(b"\x1b")
            # Looked for without pause: the stop must follow the read closely.
            wait_until(lambda: run.bytes_read() > read_before, "the Esc to be read", timeout=5,
                       interval=0)
            run.proc.send_signal(signal.SIGSTOP)
            in_time = time.monotonic() - sent < self.STOP_WITHIN
            wait_until(lambda: harness.process_state(run.proc.pid) == "T", "the program to stop")
            # The rest of the arrow comes while the program cannot read it, and is read only
            # when the Esc's own deadline has long passed: the lateness is the event itself.
            run.write(b"[A")
            wait_until(lambda: time.monotonic() - sent > self.READ_LATE_BY, "the Esc's deadline")
            run.proc.send_signal(signal.SIGCONT)
            wait_until(lambda: run.unread() == 0, "the arrow to be read")
            if in_time:
                break
        else:
            self.skipTest("the program could never be stopped soon enough after the Esc")
        run.write(b"\rLee\rY" + b"".join(b"A\r" for _ in range(36)))
        self.assertEqual(run.proc.wait(timeout=DEADLINE), 0)
        self.assertEqual(run_dir.results(), undisturbed_block(keys(first=name)))


if __name__ == "__main__":
    unittest.main()
