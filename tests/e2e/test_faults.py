"""hemquiz under faults from outside: signals at every stage of a run, a stopped
or shrunk terminal, standard input ending and standard output going away,
question and results files that are not what they should be, and two runs
finishing at once in one folder.

Every case checks what the fault leaves behind: the exit status, the report
the program gives, the terminal modes where a terminal is involved, and
results.txt, which holds a run's 11 lines whole or not at all.  Where a file
is there before the run it holds an earlier block ended by a 0x1A byte: the
new block starts on that byte, so "left as it was" also means the byte came
back.
"""

import fcntl
import functools
import os
import pathlib
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

import harness
import screens
from tmux_session import ShellRun, TmuxSession, binary_path, format_screen, tmux_available

CRLF = b"\r\n"
DEADLINE = 60.0  # generous: CI may run on two busy cores

FIRST_PROMPT = screens.FIRST_PROMPT.encode()
ANSWER_PROMPT = screens.CHOICE_PROMPT.encode()
BREAK = screens.BREAK.encode()
HIT_ANY_KEY = screens.HIT_ANY_KEY

# An earlier run's block; the end mark after it is where the next block begins.
EARLIER = b"".join(line + CRLF for line in [
    b"Earlier Person",
    b"BASIC PERCENTAGES:",
    b"LEFT BRAIN   36%",
    b"RIGHT BRAIN  36%",
    b"MIXED BRAIN  28%",
    b"You show preference for processing visual info as labels or symbols",
    b"You show preference for complex multi-dimensional problems",
    b"Some of your data was inconclusive - no trend found",
    b"You show balance in using both oral and visual communication",
    b"You prefer rational intellectual reasoning",
    b"You prefer to combine parts into holistic concepts",
])
END_MARK = b"\x1a"
PREFILL = EARLIER + END_MARK

# A first name this long makes the block outgrow the file service's 512-byte
# buffer, which would then reach the file in two writes were the block not
# kept whole until the close.
LONG_FIRST = b"F" * 255


keys = screens.whole_run_keys


def fatal_at_end(message, line):
    return re.compile(re.escape(CRLF) + harness.fatal_report(message, line) + re.escape(CRLF) + b"\\Z")


def at_question(number):
    """The output has just asked question `number` and waits for its answer."""
    header = b"QUESTION # %d " % number + CRLF
    return lambda out: out.endswith(ANSWER_PROMPT) and header in out[-2000:]


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Run:
    """The program started on pipes of the test's own, in a folder of its own.

    Standard input is a pipe the test writes keys into; it stays open until
    the program has ended, so the end of input never races with a signal.
    Standard output is a pipe read only while the test waits for something,
    so closing its read end makes the reader go away.  The process gets a
    session of its own and is killed (with everything it started) at cleanup.
    """

    def __init__(self, test, run_dir, *, prefix=(), preexec=no_core_dumps, copy_binary=False):
        program = harness.binary()
        if copy_binary:
            # For another user, who may not reach the build tree.
            program = run_dir.path / "hemquiz"
            shutil.copyfile(harness.binary(), program)
            os.chmod(program, 0o755)
        self.out_fd, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                [*prefix, str(program)], stdin=subprocess.PIPE, stdout=write_end,
                stderr=subprocess.DEVNULL, cwd=run_dir.path, start_new_session=True,
                preexec_fn=preexec)
        finally:
            os.close(write_end)
        self.output = b""
        self.eof = False
        test.addCleanup(self.kill)

    def send(self, data):
        """Keys for the program; those it ends without reading are dropped."""
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def signal(self, number):
        self.proc.send_signal(number)

    def pump(self, timeout=0.05):
        if self.eof or self.out_fd < 0:
            time.sleep(timeout)  # nothing to wait on but the clock of the caller's poll
            return
        ready, _, _ = select.select([self.out_fd], [], [], timeout)
        if ready:
            chunk = os.read(self.out_fd, 65536)
            self.output += chunk
            self.eof = not chunk

    def _pump_until(self, condition, what, timeout, pump_for=0.05):
        """wait_until() that reads the output while it waits (the reading is the pause)."""
        def done():
            if condition():
                return True
            self.pump(pump_for)
            return False

        harness.wait_until(done, what, timeout, interval=0)

    def wait_output(self, predicate, what, timeout=DEADLINE):
        def seen():
            if not predicate(self.output) and self.eof:
                raise AssertionError(f"no {what} in the output; it ends {self.output[-300:]!r}")
            return predicate(self.output)

        try:
            self._pump_until(seen, what, timeout)
        except harness.DeadlineExpired:
            raise AssertionError(f"no {what} in the output; it ends {self.output[-300:]!r}") from None
        return self.output

    def unread_input(self):
        return struct.unpack("i", fcntl.ioctl(self.proc.stdin.fileno(), termios.FIONREAD,
                                              b"\0\0\0\0"))[0]

    def wait_input_taken(self, timeout=DEADLINE):
        """Until the program has read every key sent (none is left in the pipe)."""
        try:
            self._pump_until(lambda: self.unread_input() == 0, "the keys to be read", timeout, 0.01)
        except harness.DeadlineExpired:
            raise AssertionError(f"{self.unread_input()} bytes of input still unread after "
                                 f"{timeout} s") from None

    def close_reader(self):
        os.close(self.out_fd)
        self.out_fd = -1

    def wait_exit(self, timeout=DEADLINE):
        """The exit status (negative: the signal that ended it), the output read to its end."""
        try:
            self._pump_until(lambda: self.proc.poll() is not None and (self.eof or self.out_fd < 0),
                             "the program's end", timeout)
        except harness.DeadlineExpired:
            raise AssertionError(f"the program did not end within {timeout} s; "
                                 f"output ends {self.output[-300:]!r}") from None
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        if self.out_fd >= 0:
            os.close(self.out_fd)
            self.out_fd = -1


@functools.lru_cache(maxsize=None)
def undisturbed_block(run_keys):
    """The block that an undisturbed run with these keys writes to a new results.txt."""
    with harness.RunDir() as run_dir:
        result = harness.run_stream(run_keys, run_dir, timeout=DEADLINE)
        assert result.returncode == 0 and result.results.count(CRLF) == 11, result.stdout[-300:]
        return result.results


@functools.lru_cache(maxsize=None)
def strace_injects_signals():
    if shutil.which("strace") is None:
        return False
    probe = subprocess.run(
        ["strace", "-qq", "-o", "/dev/null", "-e", "trace=write",
         "-e", "inject=write:signal=SIGTERM:when=1", "true"], capture_output=True)
    return probe.returncode == 0



@unittest.skipUnless(harness.binary_ready(), "HEMQUIZ_BINARY does not name the built program")
class FaultTestCase(unittest.TestCase):
    maxDiff = None

    def run_dir(self, questions=True, results=PREFILL):
        run_dir = harness.RunDir(questions)
        self.addCleanup(run_dir.cleanup)
        if results is not None:
            run_dir.file("results.txt").write_bytes(results)
        return run_dir

    def assertUnchanged(self, run_dir, before=PREFILL):
        self.assertEqual(run_dir.results(), before, "results.txt is not as it was before the run")
        self.assertFalse(run_dir.file("results.txt.lock").exists(), "the lock file is left behind")


SIGNALS = [
    # name, signal, exit status in the stream form, what the output ends with
    ("SIGTERM", signal.SIGTERM, -signal.SIGTERM, b""),
    ("SIGHUP", signal.SIGHUP, -signal.SIGHUP, b""),
    ("SIGQUIT", signal.SIGQUIT, -signal.SIGQUIT, b""),
    ("SIGINT", signal.SIGINT, 0, BREAK),
]


class SignalTest(FaultTestCase):
    """Signals in the stream form: at the name entry, during the questions, and
    while the report is written."""

    PROMPT_STAGES = [
        # name, keys sent (the last entry half typed), the output when the program waits, the
        # half-typed entry
        ("the first name", b"xxxAn", lambda out: out.endswith(FIRST_PROMPT), b"An"),
        ("question 11", keys(answers="A" * 10) + b"b", at_question(11), b"b"),
    ]

    def test_signal_at_a_prompt(self):
        for stage, sent, waiting, half_typed in self.PROMPT_STAGES:
            for name, number, status, ending in SIGNALS:
                with self.subTest(stage=stage, signal=name):
                    run_dir = self.run_dir()
                    run = Run(self, run_dir)
                    run.send(sent)
                    shown = run.wait_output(waiting, f"prompt of {stage}")
                    run.wait_input_taken()
                    run.signal(number)
                    self.assertEqual(run.wait_exit(), status)
                    # Nothing after the prompt but, for SIGINT, the break, which shows the entry
                    # as typed so far, then "*Break*"; no error report.
                    if ending:
                        ending = half_typed + ending
                    self.assertEqual(run.output, shown + ending)
                    self.assertUnchanged(run_dir)

    def test_signal_that_comes_with_the_end_of_input(self):
        # Sent before the input ends, the signal is noted by the time the program wakes for
        # that end: the signal wins, as if the input were still there.
        for name, number, status, ending in SIGNALS:
            with self.subTest(signal=name):
                run_dir = self.run_dir()
                run = Run(self, run_dir)
                run.send(b"xxxAn")
                shown = run.wait_output(lambda out: out.endswith(FIRST_PROMPT), "first prompt")
                run.wait_input_taken()
                run.signal(number)
                run.proc.stdin.close()
                self.assertEqual(run.wait_exit(), status)
                # The break shows the entry typed so far before "*Break*".
                self.assertEqual(run.output, shown + (b"An" + ending if ending else b""))
                self.assertUnchanged(run_dir)

    @unittest.skipUnless(strace_injects_signals(), "strace cannot inject signals here")
    def test_signal_while_the_report_is_written(self):
        # The program writes nothing to standard output between the last key it
        # reads and its end (output goes out before each key is read, and at the
        # end), so a standard output that blocks stops it before the report or
        # after the block is closed, never inside.  Instead strace, tracing only
        # the calls on results.txt, sends the signal as the block's one write
        # reaches the file: the block is there, not yet synced and read back,
        # when the signal comes.  The close finishes first, so the block stays,
        # whole, or is taken back; never a part of it.
        block = undisturbed_block(keys(first=LONG_FIRST))
        for name, number, status, ending in SIGNALS:
            with self.subTest(signal=name):
                run_dir = self.run_dir()
                log = run_dir.file("strace.log")
                results = run_dir.file("results.txt")
                prefix = ["strace", "-qq", "-o", str(log), "-P", str(results),
                          "-e", "trace=write", "-e", f"inject=write:signal={name}:when=1", "--"]
                run = Run(self, run_dir, prefix=prefix)
                run.send(keys(first=LONG_FIRST))
                self.assertEqual(run.wait_exit(), status, run.output[-300:])
                trace = log.read_bytes()
                self.assertRegex(trace, rb"write\(\d+, .*\) = \d+\n--- " + name.encode(),
                                 "the signal did not come while the block was being written")
                self.assertIn(run_dir.results(), [PREFILL, EARLIER + block])
                self.assertFalse(run_dir.file("results.txt.lock").exists())
                # Part of the report is on the screen, then only "*Break*" or nothing.
                self.assertIn(b"BASIC PERCENTAGES:" + CRLF, run.output)
                self.assertTrue(run.output.endswith(ending or CRLF), run.output[-300:])
                self.assertNotIn(b" in line ", run.output)


    @unittest.skipUnless(strace_injects_signals(), "strace cannot inject faults here")
    def test_kill_between_two_writes_of_a_block(self):
        # SIGKILL leaves no closing action to put anything back: only a block
        # that goes to the file in one write is whole or absent then.  A
        # second write to results.txt is held back 3 s, and the program killed
        # once the file has changed while it still runs.
        run_dir = self.run_dir()
        log = run_dir.file("strace.log")
        results = run_dir.file("results.txt")
        prefix = ["strace", "-qq", "-o", str(log), "-P", str(results), "-e", "trace=write",
                  "-e", "inject=write:delay_enter=3000000:when=2", "--"]
        run_keys = keys(first=LONG_FIRST)
        block = undisturbed_block(run_keys)
        run = Run(self, run_dir, prefix=prefix)
        run.send(run_keys)
        harness.wait_until(lambda: run.proc.poll() is not None or run_dir.results() != PREFILL,
                           what="the end of the run or a write to results.txt", timeout=DEADLINE)
        # The program, not strace, which then writes out its log.
        children = pathlib.Path(f"/proc/{run.proc.pid}/task/{run.proc.pid}/children")
        for pid in children.read_text().split() if children.exists() else []:
            os.kill(int(pid), signal.SIGKILL)
        run.wait_exit()
        self.assertIn(run_dir.results(), [PREFILL, EARLIER + block],
                      "results.txt holds a torn block")
        writes = re.findall(rb"^write\(\d+, .*\) = (\d+)$", log.read_bytes(), re.MULTILINE)
        self.assertEqual(writes, [str(len(block)).encode()], "the block's writes to results.txt")


class EndOfOutputTest(FaultTestCase):
    def test_reader_of_standard_output_gone(self):
        # The program ends as a filter does when nobody reads its output: by
        # SIGPIPE, the files closed first; whatever block it wrote is whole.
        whole = keys()
        cases = [
            # name, keys before the reader goes, the output waited for, results.txt after
            ("before any output", b"", None, PREFILL),
            ("at question 5", keys(answers="A" * 4), at_question(5), PREFILL),
            # The last key finishes the run before anything more is written.
            ("at the last key", whole[:-1], at_question(36), EARLIER + undisturbed_block(whole)),
        ]
        for name, before, waiting, results in cases:
            with self.subTest(name):
                run_dir = self.run_dir()
                run = Run(self, run_dir)
                run.send(before)
                if waiting:
                    run.wait_output(waiting, "the question")
                run.close_reader()
                run.send(whole[len(before):])
                self.assertEqual(run.wait_exit(), -signal.SIGPIPE)
                self.assertEqual(run_dir.results(), results)


class EndOfInputTest(FaultTestCase):
    """Standard input ends at every kind of wait while standard output is the
    terminal: no key prompt, the terminal given back as it was."""

    CASES = [
        # name, keys, line of the "Input past end of file" report, or None for the normal end
        ("the title pause", b"", None),
        ("the instruction pause", b"x", None),
        ("the name instructions", b"xx", None),
        ("the first name", b"xxxAn", 230),
        ("the last name", b"xxxAnn\rLe", 240),
        ("the confirmation", b"xxxAnn\rLee\r", None),
        ("after N", b"xxxAnn\rLee\rN", 230),
        ("an answer", keys(answers="A" * 35) + b"b", 325),
    ]

    @unittest.skipUnless(tmux_available(), "tmux is not installed")
    def test_end_of_input_with_the_terminal_as_output(self):
        s = TmuxSession(shell=True)
        self.addCleanup(s.close)
        s.start()
        s.path("results.txt").write_bytes(PREFILL)
        for name, sent, line in self.CASES:
            with self.subTest(name):
                s.path("keys.bin").write_bytes(sent)
                run = RedirectedRun(s, "keys.bin").launch()
                status, before, after = run.finish(timeout=DEADLINE)
                self.assertEqual(status, 0)
                self.assertEqual(after, before, "stty -a after the program differs from before")
                s.wait_until(lambda: s.cursor()[2], what="the cursor shown again")
                shown = "\n".join(s.capture())
                report = re.search(r"(\S.*) in line (\d+) of module HEMQUIZ  at address "
                                   r"[0-9A-F]{4}:[0-9A-F]{4}", shown)
                if line is None:
                    self.assertIsNone(report, format_screen(s.capture()))
                else:
                    self.assertIsNotNone(report, format_screen(s.capture()))
                    self.assertEqual(report.groups(), ("Input past end of file", str(line)))
                self.assertNotIn(HIT_ANY_KEY, shown)
                self.assertEqual(s.read("results.txt"), PREFILL)


class RedirectedRun(ShellRun):
    """A ShellRun with standard input from a file of the run directory."""

    def __init__(self, session, stdin_name):
        super().__init__(session)
        self.stdin_name = stdin_name

    def launch(self):
        self.session.run_in_shell(
            f'stty -a >{self.before}; "$HQ" <{self.stdin_name}; echo $? >{self.status}; '
            f"stty -a >{self.after}; : >{self.done}")
        return self


class QuestionFileFaultTest(FaultTestCase):
    def test_question_file_is_a_directory(self):
        run_dir = self.run_dir(questions=None)
        run_dir.file("qfile.txt").mkdir()
        run = Run(self, run_dir)
        run.send(keys())
        self.assertEqual(run.wait_exit(), 0)
        self.assertRegex(run.output, b"\\A" + fatal_at_end("Path/File access error", 15).pattern)
        self.assertUnchanged(run_dir)

    def test_a_link_that_leads_nowhere_is_the_folders_file(self):
        # The program in a bin folder with an installed copy beside it: a qfile.txt of the
        # current folder that is there but cannot be reached is reported, not passed over for
        # the installed copy.
        install = harness.RunDir(questions=None)
        self.addCleanup(install.cleanup)
        (install.path / "bin").mkdir()
        (install.path / "share" / "hemquiz").mkdir(parents=True)
        program = install.path / "bin" / "hemquiz"
        shutil.copyfile(harness.binary(), program)
        os.chmod(program, 0o755)
        shutil.copyfile(harness.question_file(), install.path / "share" / "hemquiz" / "qfile.txt")
        for name, target in [("a dangling link", "nowhere.txt"), ("a link to itself", "qfile.txt")]:
            with self.subTest(name):
                run_dir = self.run_dir(questions=None, results=None)
                os.symlink(target, run_dir.file("qfile.txt"))
                result = harness.run_stream(keys(), run_dir, program=program, timeout=DEADLINE)
                self.assertRegex(result.stdout,
                                 b"\\A" + fatal_at_end("File not found", 15).pattern)
                self.assertIsNone(run_dir.results())

    def test_random_bytes(self):
        # Raw bytes hold 0x1A and CR rarely, so the data ends (62) before 108
        # items; text dense with commas, line ends, quotes and NULs (no 0x1A)
        # gives 108 items and a whole run.  Never a crash.
        dense = [b",", b"\r", b"\n", b'"', b"\x00", b" "] + [bytes([b]) for b in range(256) if b != 0x1A]
        weights = [60, 30, 10, 4, 4, 30] + [1] * 255
        makers = {
            "raw": lambda r: r.randbytes(1024),
            "dense": lambda r: b"".join(r.choices(dense, weights, k=1024)),
        }
        outcomes = set()
        for kind, make in makers.items():
            for seed in range(6):
                with self.subTest(kind=kind, seed=seed):
                    run_dir = self.run_dir(questions=make(random.Random(seed)), results=None)
                    run = Run(self, run_dir)
                    run.send(keys())
                    self.assertEqual(run.wait_exit(), 0, run.output[-300:])
                    failed = re.match(b"\\A" + re.escape(CRLF) + b"(?:"
                                      + harness.fatal_report("Input past end of file", 30) + b"|"
                                      + harness.fatal_report("Illegal function call", 30) + b")"
                                      + re.escape(CRLF) + b"\\Z", run.output)
                    if failed:
                        self.assertIsNone(run_dir.results())
                        outcomes.add("error")
                    else:
                        self.assertTrue(run.output.startswith(screens.TITLE_TEXT.encode() + CRLF), run.output[:300])
                        block = run_dir.results()
                        self.assertEqual(block.count(CRLF), 11)
                        self.assertTrue(block.startswith(b"Ann Lee" + CRLF))
                        outcomes.add("run")
        self.assertEqual(outcomes, {"error", "run"}, "the cases no longer reach both outcomes")

    def test_one_line_of_100_mib(self):
        run_dir = self.run_dir(questions=None)
        chunk = b"x" * (1 << 20)
        with open(run_dir.file("qfile.txt"), "wb") as f:
            for _ in range(100):
                f.write(chunk)
        with open(run_dir.file("keys.bin"), "wb") as f:
            f.write(keys())
        out_path = run_dir.file("out.bin")
        with open(run_dir.file("keys.bin"), "rb") as stdin, open(out_path, "wb") as stdout:
            proc = subprocess.Popen([str(harness.binary())], stdin=stdin, stdout=stdout,
                                    cwd=run_dir.path, start_new_session=True)

        def kill_if_running():
            if proc.returncode is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        self.addCleanup(kill_if_running)
        # wait4 gives this child's own peak memory, whatever other children ran before.
        def ended():
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            return (status, usage) if pid else None

        status, usage = harness.wait_until(ended, "the program's end", DEADLINE, interval=0.05)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(proc.returncode, 0)
        self.assertRegex(out_path.read_bytes(),
                         b"\\A" + fatal_at_end("Illegal function call", 30).pattern)
        self.assertLess(usage.ru_maxrss * 1024, 64 << 20, "peak resident memory")

    def test_fifo_without_a_writer(self):
        # Opening a FIFO for reading waits in the kernel for a writer.  No
        # writer will ever come, so the program must not wait for one: it finds
        # no items in it (line 30), at once.
        run_dir = self.run_dir(questions=None)
        os.mkfifo(run_dir.file("qfile.txt"))
        run = Run(self, run_dir)
        run.send(keys())
        try:
            # It should answer at once; a sixth of the usual deadline is plenty.
            run.wait_output(lambda out: b" in line " in out, "report on the FIFO", DEADLINE / 6)
        except AssertionError:
            # Stuck: a SIGTERM at least should end it.
            run.signal(signal.SIGTERM)
            try:
                status = run.wait_exit(DEADLINE / 6)
            except AssertionError:
                self.fail("stuck opening a FIFO without a writer; SIGTERM does not end it either")
            self.fail(f"stuck opening a FIFO without a writer; SIGTERM ended it ({status})")
        self.assertEqual(run.wait_exit(), 0)
        # The open does not wait for a writer; with none, the file is empty.
        self.assertRegex(run.output, b"\\A" + re.escape(CRLF) + harness.fatal_report(
            "Input past end of file", 30))


def what_is_there(path):
    """The bytes of a regular file, else a word on what stands under that name."""
    if path.is_symlink():
        return f"a link to {os.readlink(path)}"
    if path.is_fifo():
        return "a FIFO"
    if path.is_dir():
        return "an empty directory" if not any(path.iterdir()) else "a directory"
    return path.read_bytes()


class ResultsFileFaultTest(FaultTestCase):
    def test_results_file_faults(self):
        def read_only(run_dir):
            prefix = harness.unprivileged_prefix()
            if prefix is None:
                self.skipTest("running as root without a way to drop privileges")
            if prefix:
                run_dir.hand_to_nobody()
            os.chmod(run_dir.file("results.txt"), 0o444)
            return {"prefix": prefix, "copy_binary": bool(prefix)}

        def directory(run_dir):
            run_dir.file("results.txt").unlink()
            run_dir.file("results.txt").mkdir()
            return {}

        def full_device(run_dir):
            if not os.path.exists("/dev/full"):
                self.skipTest("no /dev/full")
            run_dir.file("results.txt").unlink()
            os.symlink("/dev/full", run_dir.file("results.txt"))
            return {}

        def locked(run_dir):
            holder = open(run_dir.file("results.txt"), "rb")
            self.addCleanup(holder.close)
            fcntl.flock(holder, fcntl.LOCK_EX)
            return {}

        def record_locked(run_dir):
            # A POSIX record lock, as lockf() takes it, held by another process: flock() does
            # not see it.
            ready_read, ready_write = os.pipe()
            holder = subprocess.Popen(
                [sys.executable, "-c",
                 "import fcntl, os, sys\n"
                 "f = open(sys.argv[1], 'r+b')\n"
                 "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                 "os.write(int(sys.argv[2]), b'x')\n"
                 "sys.stdin.read()\n",
                 str(run_dir.file("results.txt")), str(ready_write)],
                stdin=subprocess.PIPE, pass_fds=(ready_write,))
            os.close(ready_write)
            os.read(ready_read, 1)
            os.close(ready_read)
            self.addCleanup(holder.wait)
            self.addCleanup(holder.stdin.close)
            return {}

        def fifo_without_reader(run_dir):
            run_dir.file("results.txt").unlink()
            os.mkfifo(run_dir.file("results.txt"))
            return {}

        def size_limit(run_dir):
            # The file may grow by 100 bytes only: the write that passes the
            # limit fails (SIGXFSZ ignored: EFBIG), the block is then cut short.
            limit = len(PREFILL) + 100

            def preexec():
                no_core_dumps()
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            return {"preexec": preexec}

        def size_limit_signal_at_default(run_dir):
            # As `ulimit -f` in a shell leaves it: SIGXFSZ at its default action, which would
            # end the program in the middle of the block.
            limit = len(PREFILL) + 100

            def preexec():
                no_core_dumps()
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            return {"preexec": preexec}

        cases = [
            # name, setup, first name, message, line, what results.txt is after the run
            ("read-only", read_only, b"Ann", "Path/File access error", 1510, PREFILL),
            ("a directory", directory, b"Ann", "Path/File access error", 1510, "an empty directory"),
            ("on a full device", full_device, b"Ann", "Disk full", 1530, "a link to /dev/full"),
            ("locked by another program", locked, b"Ann", "Permission denied", 1510, PREFILL),
            ("record-locked by another program", record_locked, b"Ann", "Permission denied", 1510,
             PREFILL),
            ("a FIFO without a reader", fifo_without_reader, b"Ann", "Path/File access error",
             1510, "a FIFO"),
            # The block waits whole until the close, which writes it: a long one fails there too.
            ("size limit, a block past the buffer", size_limit, LONG_FIRST, "Disk full", 1530,
             PREFILL),
            ("size limit at the close", size_limit, b"Ann", "Disk full", 1530, PREFILL),
            ("size limit, SIGXFSZ at its default", size_limit_signal_at_default, LONG_FIRST,
             "Disk full", 1530, PREFILL),
        ]
        for name, setup, first, message, line, results in cases:
            with self.subTest(name):
                run_dir = self.run_dir()
                run = Run(self, run_dir, **setup(run_dir))
                run.send(keys(first=first))
                self.assertEqual(run.wait_exit(), 0)
                self.assertIn(b"Mixed Brain ", run.output)
                self.assertRegex(run.output, fatal_at_end(message, line))
                self.assertEqual(what_is_there(run_dir.file("results.txt")), results)
                self.assertFalse(run_dir.file("results.txt.lock").exists())


    def test_failed_first_block_leaves_no_file(self):
        # `ulimit -f 0`: the open makes results.txt, the block's write fails.  The file the
        # run made goes again; one that was there stays as it was.
        def preexec():
            no_core_dumps()
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
        for before in [None, PREFILL]:
            with self.subTest(before="none" if before is None else "a block and an end mark"):
                run_dir = self.run_dir(results=before)
                run = Run(self, run_dir, preexec=preexec)
                run.send(keys())
                self.assertEqual(run.wait_exit(), 0)
                self.assertRegex(run.output, fatal_at_end("Disk full", 1530))
                self.assertEqual(run_dir.results(), before)
                self.assertFalse(run_dir.file("results.txt.lock").exists())


class ConcurrentRunsTest(FaultTestCase):
    def test_two_runs_finishing_at_once(self):
        # Both runs wait at their last answer; one write each releases them
        # together.  Each block is longer than the 512-byte file buffer, so an
        # unlocked append would have two writes of each to mix.
        run_keys = [keys(first=b"A" * 255, last=b"Ann", answers="A" * 36),
                    keys(first=b"B" * 255, last=b"Bob", answers="C" * 36)]
        blocks = [undisturbed_block(k) for k in run_keys]
        for round_number in range(3):
            with self.subTest(round=round_number):
                run_dir = self.run_dir()
                runs = [Run(self, run_dir) for _ in run_keys]
                for run, k in zip(runs, run_keys):
                    run.send(k[:-1])
                for run in runs:
                    run.wait_output(at_question(36), "the last question")
                for run in runs:
                    run.proc.stdin.write(b"\r")
                for run in runs:
                    run.proc.stdin.flush()
                self.assertEqual([run.wait_exit() for run in runs], [0, 0])
                self.assertIn(run_dir.results(), [EARLIER + blocks[0] + blocks[1],
                                                  EARLIER + blocks[1] + blocks[0]])


# --------------------------------------------------------------------------
# In a real terminal (tmux, 80x25)

TITLE_ROW5 = screens.TITLE[5]
NAME_ROW1 = screens.NAME_INSTRUCTIONS[1]
INSTRUCTION_ROW5 = screens.INSTRUCTIONS[5]
SCREEN_FIRST_PROMPT = screens.INDENT + screens.FIRST_PROMPT
SCREEN_LAST_PROMPT = screens.INDENT + screens.LAST_PROMPT
IF_RIGHT = screens.INDENT + screens.IF_RIGHT
CHOICE_PROMPT = screens.CHOICE_PROMPT
REFUSAL = screens.REFUSAL


def _tmux_ready():
    try:
        binary_path()
    except RuntimeError:
        return False
    return tmux_available()


@unittest.skipUnless(_tmux_ready(), "tmux or the built program is missing")
class TerminalFaultTestCase(FaultTestCase):
    def session(self, **options):
        s = TmuxSession(**options)
        self.addCleanup(s.close)
        s.start()
        return s

    def wait_cursor(self, s, row, column):
        return s.wait_until(lambda: s.cursor()[:2] == (row, column),
                            what=f"the cursor at row {row}, column {column}")

    def wait_screen(self, s, expected, what):
        try:
            return s.wait_for(lambda rows: rows == expected, what=what)
        except AssertionError:
            self.fail(f"{what}: expected\n{format_screen(expected)}\nshown\n{format_screen(s.capture())}")

    def reach_question(self, s, number):
        """From the title screen to question `number`, all earlier answers A."""
        for row, text in [(5, TITLE_ROW5), (5, INSTRUCTION_ROW5), (1, NAME_ROW1)]:
            s.wait_for_row(row, text)
            s.send_keys("x")
        s.wait_for_row(13, SCREEN_FIRST_PROMPT)
        s.send_text("Ann")
        s.send_keys("Enter")
        s.wait_for_row(14, SCREEN_LAST_PROMPT)
        s.send_text("Lee")
        s.send_keys("Enter")
        s.wait_for_row(20, IF_RIGHT)
        s.send_keys("Y")
        for question in range(1, number):
            s.wait_for_row(5, f"QUESTION # {question}")
            s.send_keys("A", "Enter")
        s.wait_for_row(5, f"QUESTION # {number}")
        self.wait_cursor(s, 14, len(CHOICE_PROMPT) + 1)

    def typed(self, s, text, row14, entry_length=None):
        """Types text into the answer; row 14 then reads row14, the cursor after the entry."""
        s.send_text(text)
        s.wait_for_row(14, row14)
        if entry_length is None:
            entry_length = len(row14) - len(CHOICE_PROMPT)
        self.wait_cursor(s, 14, len(CHOICE_PROMPT) + entry_length + 1)


class TerminalSignalTest(TerminalFaultTestCase):
    def test_signal_during_the_questions(self):
        cases = [("TERM", 128 + signal.SIGTERM), ("HUP", 128 + signal.SIGHUP), ("INT", 0)]
        for name, status in cases:
            with self.subTest(name):
                s = self.session()
                s.path("results.txt").write_bytes(PREFILL)
                run = ShellRun(s).launch()
                self.reach_question(s, 3)
                self.typed(s, "b", CHOICE_PROMPT + "b")
                s.signal(s.program_pid(), name)
                if name == "INT":
                    s.wait_for_row(15, HIT_ANY_KEY)
                    self.assertEqual(s.capture()[13], CHOICE_PROMPT + "b" + screens.BREAK)
                    s.press_until(("q",), run.finished, what="the key prompt to take a key")
                code, before, after = run.finish(timeout=DEADLINE)
                self.assertEqual(code, status)
                self.assertEqual(after, before, "stty -a after the program differs from before")
                s.wait_until(lambda: s.cursor()[2], what="the cursor shown again")
                self.assertEqual(s.read("results.txt"), PREFILL)
                s.close()


class StopAndContinueTest(TerminalFaultTestCase):
    def test_stop_and_continue_keep_a_half_typed_answer(self):
        # The program is the pane's own process: only SIGCONT wakes it.
        s = self.session(shell=False, before_start="stty -a >stty-before")
        self.reach_question(s, 1)
        pid = s.program_pid()
        before = s.read("stty-before").decode()

        def stop_and_continue():
            shown, cursor = s.capture(), s.cursor()
            s.signal(pid, "TSTP")
            s.wait_until(lambda: s.process_state(pid) == "T", what="the program to stop")
            self.assertEqual(s.stty_outside(), before, "terminal not restored while stopped")
            # Someone else uses the terminal meanwhile, as a shell would.
            with open(s.pane_tty(), "wb", buffering=0) as tty:
                tty.write(b"\x1b[H\x1b[2Jwritten while stopped")
            s.wait_for_row(1, "written while stopped")
            s.signal(pid, "CONT")
            self.wait_screen(s, shown, "the screen redrawn after SIGCONT")
            self.wait_cursor(s, *cursor[:2])
            modes = s.stty_outside().split()
            self.assertIn("-icanon", modes)
            self.assertIn("-echo", modes)

        # "A" before the stop and "B" after make "AB", which is refused.
        self.typed(s, "A", CHOICE_PROMPT + "A")
        stop_and_continue()
        self.typed(s, "B", CHOICE_PROMPT + "AB")
        s.send_keys("Enter")
        s.wait_for_row(15, REFUSAL)
        self.wait_cursor(s, 14, len(CHOICE_PROMPT) + 1)
        # A quote before and b" after make "b" quoted, which is B: accepted.  (The
        # new entry is written over the refused one, whose B is still shown.)
        self.typed(s, '"', CHOICE_PROMPT + '"B', entry_length=1)
        stop_and_continue()
        self.typed(s, 'b"', CHOICE_PROMPT + '"b"')
        s.send_keys("Enter")
        s.wait_for_row(5, "QUESTION # 2")


class TerminalSizeTest(TerminalFaultTestCase):
    def test_too_small_and_back(self):
        s = self.session()
        ShellRun(s).launch()
        self.reach_question(s, 1)
        # A refused entry, then one half typed: a screen with more than the question.
        self.typed(s, "d", CHOICE_PROMPT + "d")
        s.send_keys("Enter")
        s.wait_for_row(15, REFUSAL)
        self.wait_cursor(s, 14, len(CHOICE_PROMPT) + 1)
        self.typed(s, "  b", CHOICE_PROMPT + "  b")
        shown, cursor = s.capture(), s.cursor()
        for width, height in [(79, 25), (80, 23), (40, 10)]:
            with self.subTest(size=f"{width}x{height}"):
                s.resize(width, height)
                s.wait_for(lambda rows: f"thisonehas{width}x{height}" in "".join(rows).replace(" ", ""),
                           what=f"the notice for {width}x{height}")
                self.assertNotIn(CHOICE_PROMPT.strip(), "\n".join(s.capture()))
                s.resize(80, 25)
                self.wait_screen(s, shown, "the screen as before at 80x25")
                self.wait_cursor(s, *cursor[:2])
        # 24 rows are enough: the screen without its label row.
        s.resize(80, 24)
        self.wait_screen(s, shown[:24], "the screen as before at 80x24")
        self.wait_cursor(s, *cursor[:2])
        # The entry is still "  b": B is taken.
        s.send_keys("Enter")
        s.wait_for_row(5, "QUESTION # 2")


if __name__ == "__main__":
    unittest.main()
