"""What hemquiz hands back to the terminal at every way of ending, in a pseudo-terminal that
records every byte the program writes and answers its questions as a real terminal would: one
like konsole (device attributes only) and one like kitty (the keyboard protocol's flags and the
cursor style too).

For each ending the terminal's modes (termios) are compared before and after, and every control
sequence written from the moment the ending began is checked to be one that hands a mode back:
none may move the cursor. konsole takes the keyboard protocol's pop (CSI < u) for "restore
cursor", so a terminal that never answered the protocol's question gets neither push nor pop.
"""

import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import unittest

import harness
import screens

DEADLINE = float(os.environ.get("E2E_DEADLINE", "60"))  # generous: CI may run on two busy cores

# The questions the program asks at the start, and what each terminal answers.
ASK_CURSOR_STYLE = b"\x1bP$q q\x1b\\"
ASK_KEYBOARD_FLAGS = b"\x1b[?u"
ASK_DEVICE_ATTRIBUTES = b"\x1b[c"
CURSOR_STYLE_ANSWER = b"\x1bP1$r2 q\x1b\\"  # a steady block
KEYBOARD_FLAGS_ANSWER = b"\x1b[?0u"
DEVICE_ATTRIBUTES_ANSWER = b"\x1b[?62;22c"

KONSOLE = {ASK_DEVICE_ATTRIBUTES: DEVICE_ATTRIBUTES_ANSWER}
KITTY = {ASK_CURSOR_STYLE: CURSOR_STYLE_ANSWER, ASK_KEYBOARD_FLAGS: KEYBOARD_FLAGS_ANSWER,
         ASK_DEVICE_ATTRIBUTES: DEVICE_ATTRIBUTES_ANSWER}
TERMINALS = {"konsole": KONSOLE, "kitty": KITTY}

KITTY_PUSH = b"\x1b[>1u"
KITTY_POP = b"\x1b[<u"
KEYPAD_OFF = b"\x1b[?1l\x1b>"

# The sequences an ending may write: each hands a mode back, none moves the cursor.
HANDING_BACK = re.compile(
    rb"\x1b\[\?1036r|\x1b\[\?1l|\x1b>|\x1b\[\d* q|\x1b\[\?25h|\x1b\[<u")
ANY_SEQUENCE = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*[@-~]|P.*?\x1b\\|[ -/]*[0-~])", re.S)

PRESS_ANY_KEY = screens.PRESS_ANY_KEY.encode()
# The screen form may leave a prompt's trailing blank unwritten.
FIRST_PROMPT = screens.FIRST_PROMPT.rstrip().encode()
LAST_PROMPT = screens.LAST_PROMPT.rstrip().encode()
HIT_ANY_KEY = screens.HIT_ANY_KEY.encode()
BREAK = screens.BREAK.encode()


def modes(fd):
    """The termios settings that an ending must hand back (the speeds aside)."""
    attributes = termios.tcgetattr(fd)
    return attributes[0:4] + [attributes[6]]


def waits_for_the_terminal(pid):
    """Whether the program sleeps in poll() on the terminal beside its signal pipe (two
    descriptors), not on the signal pipe alone as in the key prompt's first moment."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 2 and fields[0] in ("7", "271") and int(fields[2], 16) == 2


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


class FakeTerminal:
    """The program on a pseudo-terminal of 80x25, as its controlling terminal.

    answers: what the terminal answers to each question; held back until release_answers()
    when late is set. keys_from: a pipe for standard input instead of the terminal.
    """

    def __init__(self, test, run_dir, answers, late=False, keys_from_pipe=False, path=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.modes_before = modes(self.slave)
        self.answers = dict(answers)
        self.held = late
        self.asked = 0  # how far the output has been searched for questions
        self.output = b""
        self.pipe = None
        stdin = self.slave
        if keys_from_pipe:
            read_end, self.pipe = os.pipe()
            stdin = read_end
        terminal_fd = 1 if keys_from_pipe else 0

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(terminal_fd, termios.TIOCSCTTY, 0)

        env = dict(harness.locale_env(), TERM="xterm-256color")
        if path is not None:
            env["PATH"] = path
        self.proc = subprocess.Popen([str(harness.binary())], stdin=stdin, stdout=self.slave,
                                     stderr=self.slave, cwd=run_dir.path, env=env,
                                     preexec_fn=controlling_terminal)
        if keys_from_pipe:
            os.close(read_end)
        test.addCleanup(self.close)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave, self.pipe):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = self.pipe = None

    def pump(self, timeout=0.02):
        """Takes in what the program wrote and answers the questions found in it."""
        if self.master is None:
            return
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass
        if not self.held:
            self.answer_questions()

    def answer_questions(self):
        for question in (ASK_CURSOR_STYLE, ASK_KEYBOARD_FLAGS, ASK_DEVICE_ATTRIBUTES):
            at = self.output.find(question, self.asked)
            if at < 0:
                return
            self.asked = at + len(question)
            if question in self.answers:
                os.write(self.master, self.answers[question])

    def release_answers(self):
        self.held = False
        self.answer_questions()

    def wait_output(self, needle, since=0):
        harness.wait_until(lambda: self.pump() or needle in self.output[since:],
                           what=f"{needle!r} on the terminal", timeout=DEADLINE)
        return self.output.index(needle, since) + len(needle)

    def type(self, keys):
        """Types keys, as far as the program takes them within the deadline."""
        os.set_blocking(self.master, False)
        left = memoryview(keys)

        def typed():
            nonlocal left
            try:
                left = left[os.write(self.master, left):]
            except BlockingIOError:
                self.pump()
            return len(left) == 0
        harness.wait_until(typed, what="the keys taken", timeout=DEADLINE, interval=0)

    def wait_exit(self):
        def ended():
            self.pump()
            return self.proc.poll() is not None
        harness.wait_until(ended, what="the program's end", timeout=DEADLINE)
        self.pump(0)
        return self.proc.returncode

    def wait_state(self, states):
        def in_state():
            return self.pump() or harness.process_state(self.proc.pid) in states
        return harness.wait_until(in_state, what=f"the program in state {states}",
                                  timeout=DEADLINE)

    def wait_keys_taken(self):
        """Until the program has read every byte typed and sleeps again."""
        def taken():
            self.pump()
            return self.proc.poll() is not None or (
                unread(self.slave) == 0 and harness.process_state(self.proc.pid) == "S")
        harness.wait_until(taken, what="the typed bytes read", timeout=DEADLINE)


class EndingTestCase(unittest.TestCase):
    def run_dir(self, questions=True):
        run_dir = harness.RunDir(questions=questions)
        self.addCleanup(run_dir.cleanup)
        return run_dir

    def start(self, answers, questions=True, **options):
        return FakeTerminal(self, self.run_dir(questions), answers, **options)

    def at_title(self, term, answers):
        """The title pause, with the answers taken (for kitty: the protocol pushed)."""
        mark = term.wait_output(PRESS_ANY_KEY)
        if ASK_KEYBOARD_FLAGS in answers:
            mark = max(mark, term.wait_output(KITTY_PUSH))
        term.pump(0)
        return max(mark, len(term.output))

    def assertHandedBack(self, term, since, answers, suspend=False):
        """Every sequence written since `since` hands a mode back; the modes are as before.
        A suspend first places the cursor below the questionnaire, for the shell's job message."""
        tail = term.output[since:]
        if suspend:
            self.assertTrue(tail.startswith(b"\x1b[25;1H\r\n"), tail)
            tail = tail[len(b"\x1b[25;1H"):]
        for sequence in ANY_SEQUENCE.findall(tail):
            self.assertTrue(HANDING_BACK.fullmatch(sequence),
                            f"{sequence!r} written at the ending: {tail!r}")
        self.assertEqual(modes(term.slave), term.modes_before)
        self.assertIn(KEYPAD_OFF, tail)
        # The pop only where the push was sent, the push only where the terminal answered (and
        # the program had not begun to end by then).
        pushed = KITTY_PUSH in term.output[:since]
        if ASK_KEYBOARD_FLAGS not in answers:
            self.assertFalse(pushed)
        self.assertEqual(KITTY_POP in tail, pushed, tail)
        self.assertNotIn(KITTY_PUSH, tail)
        if ASK_CURSOR_STYLE in answers:
            self.assertIn(b"\x1b[2 q", tail)  # the reported cursor style


def run_keys():
    """The keys of a whole run: three pauses, the names, Y, the answers."""
    return b"xxx" + b"Ann\rLee\rY" + b"A\r" * 36


def answer_key_prompt(term):
    """Once the key prompt waits for its key, one key ends it."""
    term.wait_output(HIT_ANY_KEY)
    harness.wait_until(lambda: term.pump() or waits_for_the_terminal(term.proc.pid),
                       what="the key prompt's wait for a key", timeout=DEADLINE)
    term.type(b"x")


class EveryEndingTest(EndingTestCase):
    """Each way of ending in each terminal: what the shell gets back."""

    def test_every_ending_hands_the_terminal_back(self):
        # Each ending gives the status it ends with, and where its ending began when that is not
        # where it was started (the title pause).
        def normal_end(term):
            term.type(run_keys())
            last_screen = term.wait_output(b"wholes into systematic parts")
            # The last drawing places the cursor below the report.
            placed = re.compile(rb"\x1b\[\d+;1H").match(term.output, last_screen)
            return 0, placed.end() if placed else last_screen

        def break_key(term):
            term.type(b"\x03")
            term.wait_output(BREAK)
            answer_key_prompt(term)
            return 0, None

        def by_signal(number):
            def send(term):
                term.proc.send_signal(number)
                return -number, None
            return send

        def crash(term):
            term.proc.send_signal(signal.SIGSEGV)
            return 255, None

        cases = [("normal end", normal_end), ("break", break_key),
                 ("SIGTERM", by_signal(signal.SIGTERM)), ("SIGHUP", by_signal(signal.SIGHUP)),
                 ("crash", crash)]
        for terminal, answers in TERMINALS.items():
            for name, end in cases:
                with self.subTest(terminal=terminal, ending=name):
                    term = self.start(answers)
                    mark = self.at_title(term, answers)
                    status, ending_began = end(term)
                    self.assertEqual(term.wait_exit(), status)
                    self.assertHandedBack(term, ending_began or mark, answers)

    def test_fatal_error(self):
        for terminal, answers in TERMINALS.items():
            with self.subTest(terminal=terminal):
                term = self.start(answers, questions=None)
                term.wait_output(b"File not found")
                mark = len(term.output)
                answer_key_prompt(term)
                self.assertEqual(term.wait_exit(), 0)
                self.assertHandedBack(term, mark, answers)

    def test_suspend_hands_the_terminal_back_and_resume_takes_it_again(self):
        for terminal, answers in TERMINALS.items():
            with self.subTest(terminal=terminal):
                term = self.start(answers)
                mark = self.at_title(term, answers)
                term.proc.send_signal(signal.SIGTSTP)
                term.wait_state("T")
                term.pump(0.1)
                self.assertHandedBack(term, mark, answers, suspend=True)
                resumed = len(term.output)
                term.proc.send_signal(signal.SIGCONT)
                term.wait_output(PRESS_ANY_KEY, since=resumed)
                if ASK_KEYBOARD_FLAGS in answers:
                    term.wait_output(KITTY_PUSH, since=resumed)
                term.proc.send_signal(signal.SIGTERM)
                self.assertEqual(term.wait_exit(), -signal.SIGTERM)


class HangUpTest(EndingTestCase):
    def test_the_terminal_gone(self):
        # The hang-up of a closed terminal: the writes fail at once, the program ends by it.
        term = self.start(KONSOLE)
        self.at_title(term, KONSOLE)
        os.close(term.master)
        term.master = None
        self.assertEqual(term.wait_exit(), -signal.SIGHUP)


class SignalsWithoutRulesTest(EndingTestCase):
    """Every signal whose default action ends a process hands the terminal back."""

    def test_faults_report_and_end_with_status_255(self):
        for number, report in [(signal.SIGILL, b"R6025"), (signal.SIGTRAP, b"R6026"),
                               (signal.SIGSYS, b"R6027")]:
            with self.subTest(signal=number.name):
                term = self.start(KONSOLE)
                mark = self.at_title(term, KONSOLE)
                term.proc.send_signal(number)
                self.assertEqual(term.wait_exit(), 255)
                # The report follows the handing back, so the terminal adds its CR to each line end.
                self.assertRegex(term.output[mark:], rb"\r+\nrun-time error " + report + rb"\r+\n- ")
                self.assertHandedBack(term, mark, KONSOLE)

    def test_the_others_end_as_sigterm_does(self):
        for number in [signal.SIGXCPU, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                       signal.SIGVTALRM, signal.SIGPROF, signal.SIGPOLL]:
            with self.subTest(signal=number.name):
                term = self.start(KONSOLE)
                mark = self.at_title(term, KONSOLE)
                term.proc.send_signal(number)
                self.assertEqual(term.wait_exit(), -number)
                self.assertHandedBack(term, mark, KONSOLE)


class KeyPromptTest(EndingTestCase):
    def test_late_answers_do_not_end_the_key_prompt(self):
        # A slow link: the start's answers arrive while the key prompt waits.
        term = self.start(KITTY, questions=None, late=True)
        term.wait_output(HIT_ANY_KEY)
        harness.wait_until(lambda: term.pump() or waits_for_the_terminal(term.proc.pid),
                           what="the key prompt's wait for a key", timeout=DEADLINE)
        term.release_answers()
        term.wait_keys_taken()
        self.assertIsNone(term.proc.poll(), "the answers ended the key prompt")
        mark = len(term.output)
        term.type(b"x")
        self.assertEqual(term.wait_exit(), 0)
        self.assertIn(b"\x1b[2 q", term.output[mark:])  # the reported cursor style was kept


class KeysFromAPipeTest(EndingTestCase):
    def test_ctrl_c_on_the_terminal_is_the_break(self):
        term = self.start(KONSOLE, keys_from_pipe=True)
        mark = term.wait_output(PRESS_ANY_KEY)
        term.type(b"\x03")
        term.wait_output(BREAK, since=mark)
        self.assertEqual(term.wait_exit(), 0)
        self.assertEqual(modes(term.slave), term.modes_before)


SHIFT_F12 = b"\x1b[24;2~"  # the echo to the printer on or off


class PrinterTest(EndingTestCase):
    """A spooler that takes nothing: once its pipe is full the program still reads the keys."""

    def stalled_spooler(self, run_dir):
        bin_dir = run_dir.path / "bin"
        bin_dir.mkdir()
        lp = bin_dir / "lp"
        # Its process id is kept, so that the test ends it.
        lp.write_text(f"#!/bin/sh\necho $$ > {run_dir.path}/lp.pid\nexec sleep 120\n")
        lp.chmod(0o755)
        self.addCleanup(self.end_spooler, run_dir)
        return f"{bin_dir}{os.pathsep}{os.environ['PATH']}"

    def end_spooler(self, run_dir):
        try:
            os.kill(int((run_dir.path / "lp.pid").read_text()), signal.SIGKILL)
        except (OSError, ValueError):
            pass

    def start_echoing(self):
        run_dir = self.run_dir()
        term = FakeTerminal(self, run_dir, KONSOLE, path=self.stalled_spooler(run_dir))
        self.at_title(term, KONSOLE)
        term.type(SHIFT_F12 + b"xx")  # the echo on, then the pauses
        term.wait_output(FIRST_PROMPT)
        # Names asked again and again: far more text than the spooler's pipe holds.
        for _ in range(150):
            term.type(b"A" * 250 + b"\r" + b"B" * 250 + b"\rN")
            term.pump(0)
        return term

    def test_the_break_with_the_spooler_stalled(self):
        term = self.start_echoing()
        term.type(b"\x03")
        term.wait_output(b"*Break*")
        answer_key_prompt(term)
        self.assertEqual(term.wait_exit(), 0)

    def test_a_spooler_that_takes_nothing_is_a_device_fault(self):
        term = self.start_echoing()
        term.wait_output(b"Device fault in line")
        answer_key_prompt(term)
        self.assertEqual(term.wait_exit(), 0)
        self.assertEqual(modes(term.slave), term.modes_before)


class TypedWhileStoppedTest(EndingTestCase):
    def test_enter_typed_while_stopped_is_enter(self):
        # Typed under the shell's modes, Enter arrives as a line feed.
        term = self.start(KONSOLE)
        self.at_title(term, KONSOLE)
        term.type(b"xxx")
        term.wait_output(FIRST_PROMPT)
        term.wait_keys_taken()
        term.proc.send_signal(signal.SIGTSTP)
        term.wait_state("T")
        term.type(b"Ann\r")
        resumed = len(term.output)
        term.proc.send_signal(signal.SIGCONT)
        term.wait_output(LAST_PROMPT, since=resumed)

    def test_a_stop_that_kept_the_modes_keeps_ctrl_j(self):
        # SIGSTOP hands nothing back: a line feed typed meanwhile is Ctrl+J, which only ends
        # inserting, and the name goes on.
        term = self.start(KONSOLE)
        self.at_title(term, KONSOLE)
        term.type(b"xxx")
        term.wait_output(FIRST_PROMPT)
        term.wait_keys_taken()
        term.proc.send_signal(signal.SIGSTOP)
        term.wait_state("T")
        term.type(b"Ann\n")
        term.proc.send_signal(signal.SIGCONT)
        term.type(b"a\rLee\r")
        term.wait_output(b"Your name is: Anna Lee")


if __name__ == "__main__":
    unittest.main()
