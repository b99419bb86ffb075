"""hemquiz in real X terminal emulators under Xvfb, typed at with real X key events.

Each run starts the program in xterm, urxvt, st, kitty, konsole or
xfce4-terminal at 80x25 in a folder of its own, types the openings, a first and
a last name with editing keys of the README's key table, the confirmation and
36 answers, and checks the name line that reaches results.txt.  The keys are
typed ahead: the program reads them in order, so only the start (raw mode
switched on, which discards earlier input) and the end (results.txt written)
are waited for.

After every way the program can end (a complete run, the break, SIGTERM,
SIGHUP, a crash), the terminal must be as before it: a probe run by the shell
before and after the program asks where the cursor is and what its style is
(xterm, kitty and xfce4-terminal report the style, the others do not), and
reads what Up, Home, keypad + and Alt+a send; afterwards the cursor must stand
at the start of the row below the program's last screen, and the keys and the
style must be the ones of before.

A terminal that is not installed or cannot start here is skipped with the reason.
"""

import fcntl
import os
import shlex
import shutil
import signal
import struct
import sys
import termios
import re
import unittest
from pathlib import Path

import harness
import xterminals
from terminal_report import KEYS, cursor_position, cursor_style
from xterminals import XDisplay, Terminal, tty_is_raw, wait_for_file, wait_for_pid_file, wait_until

REPORT_SCRIPT = Path(__file__).resolve().parent / "terminal_report.py"
OPENING_KEYS = ["x", "x", "x"]  # the title, the instructions and the name instructions
ANSWERS = "ABC" * 12
RESULTS_LINES = 11  # the name line, the three percentages and seven verdicts

# A name entry: (what to press, in order) and the name it leaves.  A str is typed as
# text, a tuple is a series of X key names.
EDIT_BASIC = (
    # Home and End, Backspace at the end, Left, overwriting at the start and inside.
    ["xohanmaq", ("Home",), "J", ("End",), ("BackSpace",), ("Left", "Left"), "n"],
    "Johanna",
)
EDIT_WORDS = (
    # Ctrl+Left to the previous word, Right, overwriting inside the word.
    ["van Smyth", ("ctrl+Left",), ("Right", "Right"), "i", ("Home",), "V"],
    "Van Smith",
)
ALT_LETTER = (
    # Alt with a letter has a code of its own and does nothing in an entry (xterm, left as it
    # is, would type an accented letter for it).
    ["Jo", ("alt+a",), "e"],
    "Joe",
)
ACCENTED_FIRST = (["Renée"], "Renée")
ACCENTED_LAST = (["Noël"], "Noël")
ACCENTED_CHARACTERS = "éë"  # given keys of their own before any terminal starts
EDIT_DELETING = (
    # Ctrl+End cuts the tail, Delete the character under the cursor, Insert
    # switches to inserting and back.
    ["Xohannaxyz", ("Left", "Left", "Left"), ("ctrl+End",), ("Home",), ("Delete",),
     ("Insert",), "J", ("Insert",), ("End",), "e"],
    "Johannae",
)



_display = None


def setUpModule():
    # One X server for the whole module; each test starts its own terminal on it.
    global _display
    if not harness.binary_ready():
        raise unittest.SkipTest("HEMQUIZ_BINARY does not name the built program")
    _display = XDisplay()
    _display.bind_characters(ACCENTED_CHARACTERS)


def tearDownModule():
    if _display is not None:
        _display.close()


class HemquizInTerminal:
    """One run of the program in one terminal window, in a fresh folder.

    With report=True the shell runs the probe (terminal_report.py) before and after the program;
    the answers and keys of before are taken here, before the program starts.
    """

    def __init__(self, test, terminal_name, env=None, extra_args=(), report=False):
        self.run_dir = harness.RunDir()
        test.addCleanup(self.run_dir.cleanup)
        program = self.run_dir.path / "hemquiz"
        shutil.copyfile(harness.binary(), program)
        os.chmod(program, 0o755)
        self.pid_file = self.run_dir.file("program.pid")
        # The shell writes its process id and becomes the program.
        command = ["/bin/sh", "-c", 'echo $$ > program.pid; exec ./hemquiz']
        if report:
            # The trap keeps the shell going when the program ends itself by SIGINT (the break).
            command = ["/bin/sh", "-c",
                       "trap : INT; \"$0\" \"$1\" before.txt; " + shlex.join(command) +
                       '; "$0" "$1" after.txt',
                       sys.executable, str(REPORT_SCRIPT)]
        environment = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", **(env or {})}
        self.terminal = Terminal(_display, terminal_name, command, self.run_dir.path,
                                 env=environment, extra_args=extra_args)
        test.addCleanup(self.terminal.close)
        if report:
            self.before = self.report("before")
        self.pid = wait_for_pid_file(self.pid_file)
        # Keys typed before raw mode is on are discarded by the switch.
        wait_until(lambda: tty_is_raw(self.pid) or not self._running(),
                   what="the program's terminal in raw mode")

    def _running(self):
        """The program's process exists and has not ended (a zombie has ended)."""
        try:
            stat = Path(f"/proc/{self.pid}/stat").read_text()
        except OSError:
            return False
        return stat.rsplit(")", 1)[1].split()[0] != "Z"

    def press(self, *actions):
        for action in actions:
            if isinstance(action, str):
                self.terminal.type(action)
            else:
                self.terminal.key(*action)

    def complete_run(self, first_entry, last_entry):
        self.terminal.key(*OPENING_KEYS)
        self.press(*first_entry, ("Return",))
        self.press(*last_entry, ("Return",))
        self.terminal.key("Y")
        for answer in ANSWERS:
            self.terminal.key(answer.lower(), "Return")

    def break_at_the_name(self):
        """Ctrl+C at the first name, then a key for "Hit any key to return to system".

        The program drops the keys typed before that prompt, so the key is pressed
        again until the program has ended.
        """
        self.terminal.key(*OPENING_KEYS, "ctrl+c")
        self.press_until_ended("x")

    def press_until_ended(self, key):
        if self._running():
            harness.press_until(lambda: self.terminal.key(key), lambda: not self._running(),
                                f"the program's end after {key}", poll=xterminals.POLL_INTERVAL)

    def report(self, name):
        """The probe's (answers, keys) saved as `name` (before or after): once its answers are
        saved, the probe's keys are typed."""
        answers = wait_for_file(self.run_dir.file(name + ".txt"), lambda data: True,
                                what=f"the terminal's answers {name} the program")
        self.terminal.key(*KEYS)
        keys = wait_for_file(self.run_dir.file(name + ".txt.keys"), lambda data: True,
                             what=f"the keys typed {name} the program")
        return answers, keys

    def _counter(self, name):
        """A figure of /proc/<pid>/io (rchar: bytes read so far), or None once the program is gone."""
        try:
            text = Path(f"/proc/{self.pid}/io").read_text()
        except OSError:
            return None
        return int(re.search(rf"^{name}: (\d+)$", text, re.M).group(1))

    def _queued(self, fd_number, request):
        """Bytes the program's terminal holds: its unread input (FIONREAD on standard input) or
        its output not yet taken by the terminal (TIOCOUTQ on standard output)."""
        fd = os.open(f"/proc/{self.pid}/fd/{fd_number}", os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, request, struct.pack("i", 0)))[0]
        finally:
            os.close(fd)

    def _idle(self):
        """The program waits with nothing left to read and its output taken by the terminal."""
        stat = Path(f"/proc/{self.pid}/stat").read_text()
        return (stat.rsplit(")", 1)[1].split()[0] == "S"
                and self._queued(0, termios.FIONREAD) == 0
                and self._queued(1, termios.TIOCOUTQ) == 0)

    def type_and_wait(self, *keys, what="the keys to be read"):
        """Types X keys (each one sends a byte at least) and waits until the program has read
        them and is waiting again with its output drawn."""
        wait_until(self._idle, what="the program waiting before the keys")
        start = self._counter("rchar")
        self.terminal.key(*keys)
        wait_until(lambda: self._counter("rchar") >= start + len(keys) and self._idle(), what=what)

    def signal_at_the_name(self, number):
        """The signal at the first name, with the cursor shown in its insert shape."""
        self.type_and_wait(*OPENING_KEYS, "A", "n", "n", "Insert", what="the first name typed")
        os.kill(self.pid, number)
        wait_until(lambda: not self._running(), what="the program's end by the signal")

    def results(self, timeout=xterminals.DEFAULT_TIMEOUT):
        """results.txt once its block is complete; None when the program ended without it."""
        def complete_or_ended():
            data = self.run_dir.results()
            if data is not None and data.count(b"\r\n") >= RESULTS_LINES:
                return data
            if not self._running():
                return self.run_dir.results() or b"<none>"
            return None

        data = wait_until(complete_or_ended, timeout, "results.txt or the program's end")
        return None if data == b"<none>" else data


class NameEntryTests:
    """The name line of a complete run, for the terminal named by `terminal`."""

    terminal = None
    locks = ()  # lock keys switched on for the run (and off again after it)
    env = {}  # for the terminal and the program

    def run_program(self, first_entry, last_entry):
        run = HemquizInTerminal(self, self.terminal, env=self.env)
        for lock in self.locks:
            run.terminal.key(lock)
            self.addCleanup(run.terminal.key, lock)
        run.complete_run(first_entry, last_entry)
        data = run.results()
        self.assertIsNotNone(data, f"no results.txt; terminal said: {run.terminal.output()!r}")
        return data.split(b"\r\n")[0].decode("cp437")

    def check_names(self, first, last):
        (first_keys, first_name), (last_keys, last_name) = first, last
        self.assertEqual(self.run_program(first_keys, last_keys), f"{first_name} {last_name}")

    def test_cursor_keys_backspace_and_words(self):
        self.check_names(EDIT_BASIC, EDIT_WORDS)

    def test_delete_insert_and_ctrl_end(self):
        self.check_names(EDIT_DELETING, EDIT_WORDS)

    def test_accented_letters(self):
        # Typed in the locale's character set, kept as their code page 437 characters.
        self.check_names(ACCENTED_FIRST, ACCENTED_LAST)

    def test_alt_with_a_letter(self):
        self.check_names(ALT_LETTER, EDIT_WORDS)


# Per ending, where the cursor stands after it, and how it is reached. The cursor comes to the
# start of the row below the program's last text: the results end on row 21; the key that ends
# the break's key prompt (row 14) ends its row; a signal at the first name (row 13) ends that
# row, and a crash's report takes two rows more.
ENDINGS = {
    "a complete run": ((22, 1), lambda run: run.complete_run(EDIT_BASIC[0], EDIT_WORDS[0])),
    "the break": ((15, 1), HemquizInTerminal.break_at_the_name),
    "SIGTERM": ((14, 1), lambda run: run.signal_at_the_name(signal.SIGTERM)),
    "SIGHUP": ((14, 1), lambda run: run.signal_at_the_name(signal.SIGHUP)),
    "a crash": ((16, 1), lambda run: run.signal_at_the_name(signal.SIGSEGV)),
}


class EndingTests:
    """After each ending the terminal is as before the program, for the terminal named by
    `terminal` started with `start_options`: the cursor below the program's last screen, what the
    cursor keys, the keypad and Alt send, and the cursor style where the terminal reports it."""

    terminal = None
    start_options = ()
    reports_cursor_style = False

    def check_ending(self, ending):
        position, end = ENDINGS[ending]
        run = HemquizInTerminal(self, self.terminal, extra_args=self.start_options, report=True)
        before_answers, before_keys = run.before
        if self.reports_cursor_style:
            self.assertIsNotNone(cursor_style(before_answers),
                                 f"no cursor style reported: {before_answers!r}")
        end(run)
        after_answers, after_keys = run.report("after")
        self.assertEqual(cursor_position(after_answers), position,
                         f"the cursor after {ending}; answers {after_answers!r}")
        self.assertEqual(after_keys, before_keys, f"what {KEYS} send after {ending}")
        self.assertEqual(cursor_style(after_answers), cursor_style(before_answers),
                         f"the cursor style after {ending}; answers {after_answers!r}")

    def test_a_complete_run(self):
        self.check_ending("a complete run")

    def test_the_break(self):
        self.check_ending("the break")

    def test_sigterm(self):
        self.check_ending("SIGTERM")

    def test_sighup(self):
        self.check_ending("SIGHUP")

    def test_a_crash(self):
        self.check_ending("a crash")


class XtermTest(NameEntryTests, unittest.TestCase):
    terminal = "xterm"


class XtermLangCTest(NameEntryTests, unittest.TestCase):
    # xterm started in the C locale is an eight-bit terminal, not UTF-8: it sends é as the
    # Latin-1 byte 0xE9, which the program takes as Latin-1 there.
    terminal = "xterm"
    env = {"LANG": "C", "LC_ALL": "C"}


class UrxvtTest(NameEntryTests, unittest.TestCase):
    terminal = "urxvt"


class StTest(NameEntryTests, unittest.TestCase):
    # Without keypad-transmit st sends ESC [ P, ESC [ 4 h and ESC [ J for Delete, Insert and
    # Ctrl+End: the program switches it on.
    terminal = "st"


class KittyTest(NameEntryTests, unittest.TestCase):
    terminal = "kitty"

    def test_the_pause_key_pauses(self):
        # With the keyboard protocol kitty sends the PC's Pause key, which is the pause there:
        # the next key ends it and is discarded.
        self.check_names((["a", ("Pause",), "bc"], "ac"), EDIT_WORDS)

    def test_ctrl_pause_is_the_break(self):
        run = HemquizInTerminal(self, self.terminal)
        run.terminal.key(*OPENING_KEYS)
        run.press("Ann", ("ctrl+Pause",))
        run.press_until_ended("x")
        self.assertIsNone(run.results(), "results.txt written after the break")


class KittyNumLockTest(NameEntryTests, unittest.TestCase):
    # With its keyboard protocol, kitty adds Num Lock (128) to the modifiers of every
    # key it sends as a sequence, Enter, Backspace and the arrows included.
    terminal = "kitty"
    locks = ("Num_Lock",)


class KonsoleTest(NameEntryTests, unittest.TestCase):
    terminal = "konsole"


class Xfce4TerminalTest(NameEntryTests, unittest.TestCase):
    terminal = "xfce4-terminal"


class XtermEndingsTest(EndingTests, unittest.TestCase):
    # CSI 0 SP q at the end would leave xterm's steady cursor blinking: the program hands back
    # the style xterm reported at the start.
    terminal = "xterm"
    reports_cursor_style = True


class XtermUnderlineEndingsTest(EndingTests, unittest.TestCase):
    terminal = "xterm"
    start_options = ("-xrm", "*cursorUnderLine: true")
    reports_cursor_style = True


class UrxvtEndingsTest(EndingTests, unittest.TestCase):
    terminal = "urxvt"


class StEndingsTest(EndingTests, unittest.TestCase):
    terminal = "st"


class KittyEndingsTest(EndingTests, unittest.TestCase):
    terminal = "kitty"
    # kitty answers 1 while its cursor is the configured one, whatever that is, and 0
    # once CSI 1 SP q has made it a blinking block: sending back the 1 it reported
    # would replace the user's shape, and shows here as a 0 after the program.
    start_options = ("-o", "cursor_shape=beam", "-o", "cursor_blink_interval=0")
    reports_cursor_style = True


class KonsoleEndingsTest(EndingTests, unittest.TestCase):
    terminal = "konsole"


class Xfce4TerminalEndingsTest(EndingTests, unittest.TestCase):
    terminal = "xfce4-terminal"
    reports_cursor_style = True


if __name__ == "__main__":
    unittest.main()
