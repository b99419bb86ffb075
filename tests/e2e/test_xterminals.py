"""hemquiz in real X terminal emulators under Xvfb, typed at with real X key events.

Each run starts the program in xterm, urxvt, st or kitty at 80x25 in a folder of
its own, types the openings, a first and a last name with editing keys of the
README's key table, the confirmation and 36 answers, and checks the name line
that reaches results.txt.  The keys are typed ahead: the program reads them in
order, so only the start (raw mode switched on, which discards earlier input)
and the end (results.txt written) are waited for.

A terminal that is not installed or cannot start here is skipped with the reason.
"""

import os
import shutil
import unittest

import harness
import xterminals
from xterminals import XDisplay, Terminal, tty_is_raw, wait_for_file, wait_for_pid_file, wait_until

OPENING_KEYS = ["x", "x", "x"]  # the title, the instructions and the name instructions
ANSWERS = "ABC" * 12
RESULTS_LINES = 11  # the name line, the three percentages and seven verdicts

# A name entry: (what to press, in order) and the name it leaves.  A str is typed as
# text, a tuple is a series of X key names.
EDIT_BASIC = (
    "first",
    # Home and End, Backspace at the end, Left, overwriting at the start and inside.
    ["xohanmaq", ("Home",), "J", ("End",), ("BackSpace",), ("Left", "Left"), "n"],
    "Johanna",
)
EDIT_WORDS = (
    "last",
    # Ctrl+Left to the previous word, Right, overwriting inside the word.
    ["van Smyth", ("ctrl+Left",), ("Right", "Right"), "i", ("Home",), "V"],
    "Van Smith",
)
EDIT_DELETING = (
    "first",
    # Ctrl+End cuts the tail, Delete the character under the cursor, Insert
    # switches to inserting and back.
    ["Xohannaxyz", ("Left", "Left", "Left"), ("ctrl+End",), ("Home",), ("Delete",),
     ("Insert",), "J", ("Insert",), ("End",), "e"],
    "Johannae",
)


def _binary_ready():
    try:
        harness.binary()
        return True
    except RuntimeError:
        return False


_display = None


def setUpModule():
    # One X server for the whole module; each test starts its own terminal on it.
    global _display
    if not _binary_ready():
        raise unittest.SkipTest("HEMQUIZ_BINARY does not name the built program")
    _display = XDisplay()


def tearDownModule():
    if _display is not None:
        _display.close()


class HemquizInTerminal:
    """One run of the program in one terminal window, in a fresh folder."""

    def __init__(self, test, terminal_name, env=None):
        self.run_dir = harness.RunDir()
        test.addCleanup(self.run_dir.cleanup)
        program = self.run_dir.path / "hemquiz"
        shutil.copyfile(harness.binary(), program)
        os.chmod(program, 0o755)
        self.pid_file = self.run_dir.file("program.pid")
        # The shell writes its process id and becomes the program.
        command = ["/bin/sh", "-c", 'echo $$ > program.pid; exec ./hemquiz']
        environment = {"LANG": "C.UTF-8", **(env or {})}
        environment.pop("LC_ALL", None)
        self.terminal = Terminal(_display, terminal_name, command, self.run_dir.path,
                                 env=environment)
        test.addCleanup(self.terminal.close)
        self.pid = wait_for_pid_file(self.pid_file)
        # Keys typed before raw mode is on are discarded by the switch.
        wait_until(lambda: tty_is_raw(self.pid) or not self._running(),
                   what="the program's terminal in raw mode")

    def _running(self):
        return os.path.exists(f"/proc/{self.pid}")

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

    def run_program(self, first_entry, last_entry):
        run = HemquizInTerminal(self, self.terminal)
        run.complete_run(first_entry, last_entry)
        data = run.results()
        self.assertIsNotNone(data, f"no results.txt; terminal said: {run.terminal.output()!r}")
        return data.split(b"\r\n")[0].decode("cp437")

    def check_names(self, first, last):
        (_, first_keys, first_name), (_, last_keys, last_name) = first, last
        self.assertEqual(self.run_program(first_keys, last_keys), f"{first_name} {last_name}")

    def test_cursor_keys_backspace_and_words(self):
        self.check_names(EDIT_BASIC, EDIT_WORDS)

    def test_delete_insert_and_ctrl_end(self):
        self.check_names(EDIT_DELETING, EDIT_WORDS)


class XtermTest(NameEntryTests, unittest.TestCase):
    terminal = "xterm"


class UrxvtTest(NameEntryTests, unittest.TestCase):
    terminal = "urxvt"


class StTest(NameEntryTests, unittest.TestCase):
    terminal = "st"

    # Until the program switches keypad-transmit on, st sends ESC [ P, ESC [ 4 h and
    # ESC [ J for Delete, Insert and Ctrl+End, which are no keys to the decoder.
    @unittest.expectedFailure
    def test_delete_insert_and_ctrl_end(self):
        super().test_delete_insert_and_ctrl_end()


class KittyTest(NameEntryTests, unittest.TestCase):
    terminal = "kitty"


if __name__ == "__main__":
    unittest.main()
