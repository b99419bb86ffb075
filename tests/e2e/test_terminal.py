"""hemquiz in a real terminal: tmux at 80x25 (or the size a test sets), started from bash.

The screens are compared row by row as the terminal shows them, keys are
typed with their real names, and every way of ending is checked for what it
leaves behind: the exit status as the shell sees it, the terminal modes
(`stty -a` before and after), the visible cursor and the last screen.
"""

import unittest

import harness
import screens
from tmux_session import (
    PROMPT,
    SHIPPED_QFILE,
    ShellRun,
    TmuxSession,
    format_screen,
    tmux_available,
)

ROWS = screens.ROWS
at = screens.at


def screen(rows):
    """25 rows from {row: text}; the rest empty (trailing blanks never count)."""
    out = [""] * ROWS
    for row, text in rows.items():
        out[row - 1] = text.rstrip()
    return out


def overlay(old, new):
    """A row written again from its start: the old text stays where not written over."""
    return new + old[len(new):]


PRESS_ANY_KEY = screens.PRESS_ANY_KEY_ROW
TITLE = screen(screens.TITLE)
INSTRUCTIONS = screen(screens.INSTRUCTIONS)
NAME_INSTRUCTIONS = screen(screens.NAME_INSTRUCTIONS)

FIRST_PROMPT = screens.INDENT + screens.FIRST_PROMPT
LAST_PROMPT = screens.INDENT + screens.LAST_PROMPT
NAME_IS = screens.INDENT + screens.NAME_IS
IF_WRONG = screens.INDENT + screens.IF_WRONG
IF_RIGHT = screens.INDENT + screens.IF_RIGHT
ENTRY_COLUMN = len(FIRST_PROMPT) + 1  # where the first name's first character stands

CHOICE_PROMPT = screens.CHOICE_PROMPT
REFUSAL = screens.REFUSAL
HIT_ANY_KEY = screens.HIT_ANY_KEY
BREAK = screens.BREAK


def shipped_choices(question):
    lines = SHIPPED_QFILE.read_bytes().decode("ascii").split("\r\n")
    return lines[3 * question - 3: 3 * question]


def question_screen(question, choices, extra=None):
    rows = {5: f"QUESTION # {question}", 7: choices[0], 9: choices[1], 11: choices[2],
            14: CHOICE_PROMPT}
    rows.update(extra or {})
    return screen(rows)


def final_rows(first, last, answers):
    """Rows 1 to 21 of the last screen for these answers (upper-case letters)."""
    left, right, mixed = (screens.percent(count) for count in screens.tally(screens.scored(answers)))
    return [
        "",
        screens.THANKS,
        "",
        f"{first} your percentages are:",
        "",
        f"Left Brain   {left}%",
        "",
        f"Right Brain  {right}%",
        "",
        f"Mixed Brain  {mixed}%",
        f"{first} {last}",
        screens.PERCENTAGES_HEADING,
        f"LEFT BRAIN   {left}%",
        f"RIGHT BRAIN  {right}%",
        f"MIXED BRAIN  {mixed}%",
        *screens.verdicts(answers),
    ]


@unittest.skipUnless(tmux_available(), "tmux is not installed")
@unittest.skipUnless(harness.binary_ready(), "HEMQUIZ_BINARY does not name the built program")
class TerminalTestCase(unittest.TestCase):
    maxDiff = None

    def session(self, **options):
        s = TmuxSession(**options)
        self.addCleanup(s.close)
        s.start()
        return s

    def launch(self, **options):
        s = self.session(**options)
        return s, ShellRun(s).launch()

    def assertScreen(self, actual, expected, rows=range(1, ROWS + 1)):
        got = [actual[r - 1] for r in rows]
        want = [expected[r - 1] for r in rows]
        if got != want:
            self.fail("screen differs\nexpected:\n" + format_screen(want) +
                      "\nshown:\n" + format_screen(got))

    def wait_screen(self, s, expected, what="the expected screen"):
        try:
            return s.wait_for(lambda rows: rows == expected, what=what)
        except AssertionError:
            self.assertScreen(s.capture(), expected)
            raise

    def wait_cursor(self, s, row, column, visible=True):
        """Waits for the cursor at row, column (from 1), shown or hidden."""
        try:
            s.wait_until(lambda: s.cursor() == (row, column, visible),
                         what=f"the cursor at {(row, column, visible)}")
        except AssertionError as failure:
            self.fail(f"cursor (row, column, shown) is {s.cursor()}; {failure}")

    def pass_openings(self, s):
        s.wait_for_row(5, TITLE[4])
        s.send_keys("x")
        s.wait_for_row(5, INSTRUCTIONS[4])
        s.send_keys("x")
        s.wait_for_row(1, NAME_INSTRUCTIONS[0])
        s.send_keys("x")
        s.wait_for_row(13, FIRST_PROMPT)
        self.wait_cursor(s, 13, ENTRY_COLUMN)

    def enter_name(self, s, first, last):
        """Types both names and waits for the confirmation (also over an earlier attempt)."""
        s.send_text(first)
        s.send_keys("Enter")
        self.wait_cursor(s, 14, len(LAST_PROMPT) + 1)
        s.send_text(last)
        s.send_keys("Enter")
        s.wait_for(lambda rows: rows[15].startswith(NAME_IS + f"{first} {last}") and
                   rows[19] == IF_RIGHT and s.cursor() == (21, 1, False),
                   what="the confirmation rows")

    def answer_key_prompt(self, s, run):
        """Waits for the key prompt and presses keys until the program has ended."""
        s.wait_for_text(HIT_ANY_KEY)
        s.press_until(("q",), run.finished, what="the key prompt to take a key")

    def assert_restored(self, s, run, status=0):
        code, before, after = run.finish()
        self.assertEqual(code, status, "exit status as the shell reports it")
        self.assertEqual(after, before, "stty -a after the program differs from before")
        self.wait_until_prompt(s)
        self.assertTrue(s.cursor()[2], "cursor left hidden")

    def wait_until_prompt(self, s):
        return s.wait_for(lambda rows: any(r.startswith(PROMPT.rstrip()) for r in rows[1:]),
                          what="the shell prompt after the program")


class OpeningScreensTest(TerminalTestCase):
    def test_opening_screens_and_the_keys_that_pass_a_pause(self):
        s, _ = self.launch()
        self.wait_screen(s, TITLE, "the title screen")
        self.assertFalse(s.cursor()[2], "cursor shown on the title screen")
        # A key without a character passes a pause as well as a letter does.
        s.send_keys("F5")
        self.wait_screen(s, INSTRUCTIONS, "the instruction screen")
        s.send_keys("Escape")
        self.wait_screen(s, NAME_INSTRUCTIONS, "the name instructions")
        s.send_keys("Enter")
        self.wait_screen(s, screen({13: FIRST_PROMPT}), "the first-name prompt")
        self.wait_cursor(s, 13, ENTRY_COLUMN)

    def test_keys_typed_ahead_pass_the_following_pauses(self):
        s, _ = self.launch()
        self.wait_screen(s, TITLE, "the title screen")
        s.send_keys("a", "b")  # one write: both keys wait in the buffer
        self.wait_screen(s, NAME_INSTRUCTIONS, "the name instructions")

    def test_alt_esc_is_one_key(self):
        # Esc Esc is Alt with Esc: one key without a code, which passes no pause (two Esc
        # keys would pass two).
        s, _ = self.launch()
        self.wait_screen(s, TITLE, "the title screen")
        s.send_keys("M-Escape")
        s.send_keys("x")
        self.wait_screen(s, INSTRUCTIONS, "the instruction screen")
        s.send_keys("Enter")
        self.wait_screen(s, NAME_INSTRUCTIONS, "the name instructions")


class LoginShellTest(TerminalTestCase):
    def test_a_user_without_a_login_shell(self):
        # A user whose login shell is nologin: tmux must not start it for the pane.
        for shell in (True, False):
            with self.subTest(shell=shell):
                s = self.session(shell=shell, login_shell="/usr/sbin/nologin")
                if shell:
                    ShellRun(s).launch()
                s.wait_for_row(5, TITLE[4])


class BreakTest(TerminalTestCase):
    def test_interrupt_during_a_pause(self):
        s, run = self.launch()
        s.wait_for_row(5, TITLE[4])
        s.signal(s.program_pid(), "INT")
        shown = s.wait_for_row(25, HIT_ANY_KEY)
        self.assertScreen(shown, screen({5: TITLE[4], 6: TITLE[5], 23: PRESS_ANY_KEY,
                                         24: BREAK, 25: HIT_ANY_KEY}))
        self.answer_key_prompt(s, run)
        self.assert_restored(s, run)
        # The line end after the key scrolled the screen up by one row.
        after = s.capture()
        self.assertEqual(after[3:5], TITLE[4:6])
        self.assertEqual(after[22:24], [BREAK, HIT_ANY_KEY])
        self.assertTrue(after[24].startswith(PROMPT.rstrip()), format_screen(after))

    def test_ctrl_c_at_a_pause_and_at_the_confirmation(self):
        # Ctrl+C stands for Ctrl+Break at every wait, not only in a typed entry.
        cases = [
            ("the title", lambda s: s.wait_for_row(5, TITLE[4]), 24,
             screen({5: TITLE[4], 6: TITLE[5], 23: PRESS_ANY_KEY, 24: BREAK, 25: HIT_ANY_KEY})),
            ("the confirmation", lambda s: (self.pass_openings(s), self.enter_name(s, "Jo", "Li")),
             21, screen({13: FIRST_PROMPT + "Jo", 14: LAST_PROMPT + "Li", 16: NAME_IS + "Jo Li",
                         18: IF_WRONG, 20: IF_RIGHT, 21: BREAK, 22: HIT_ANY_KEY})),
        ]
        for name, reach, break_row, shown in cases:
            with self.subTest(name):
                s, run = self.launch()
                reach(s)
                s.send_keys("C-c")
                rows = s.wait_for_row(break_row + 1, HIT_ANY_KEY)
                self.assertScreen(rows, shown)
                self.answer_key_prompt(s, run)
                self.assert_restored(s, run)
                s.close()

    def test_break_while_a_name_is_typed(self):
        typed = "Annabella"
        cases = [
            # Ctrl+C first moves the cursor to the end of the entry.
            ("Ctrl+C", lambda s: s.send_keys("C-c"), typed + BREAK),
            # The break key and SIGINT end where the cursor stands: Home.
            ("Ctrl+F12", lambda s: s.send_keys("C-F12"), overlay(typed, BREAK)),
            ("SIGINT", lambda s: s.signal(s.program_pid(), "INT"), overlay(typed, BREAK)),
        ]
        for name, do_break, row13 in cases:
            with self.subTest(name):
                s, run = self.launch()
                self.pass_openings(s)
                s.send_text(typed)
                s.wait_for_row(13, FIRST_PROMPT + typed)
                s.send_keys("Home")
                self.wait_cursor(s, 13, ENTRY_COLUMN)
                do_break(s)
                shown = s.wait_for_row(14, HIT_ANY_KEY)
                self.assertScreen(shown, screen({13: FIRST_PROMPT + row13, 14: HIT_ANY_KEY}))
                self.answer_key_prompt(s, run)
                self.assert_restored(s, run)
                s.close()

    def test_terminating_signals_restore_the_terminal(self):
        for name, number in (("TERM", 15), ("HUP", 1)):
            with self.subTest(name):
                s, run = self.launch()
                self.pass_openings(s)
                s.send_text("Ann")
                s.send_keys("IC")  # the cursor shown, in its insert shape
                s.wait_for_row(13, FIRST_PROMPT + "Ann")
                s.signal(s.program_pid(), name)
                self.assert_restored(s, run, status=128 + number)
                self.assertNotIn(HIT_ANY_KEY, "\n".join(s.capture()))
                s.close()


class SuspendTest(TerminalTestCase):
    def reach_typed_name(self, s):
        self.pass_openings(s)
        s.send_text("Ann")
        s.wait_for_row(13, FIRST_PROMPT + "Ann")
        self.wait_cursor(s, 13, ENTRY_COLUMN + 3)
        return s.capture(), s.cursor()

    def assert_raw(self, s):
        modes = s.stty_outside().split()
        self.assertIn("-icanon", modes)
        self.assertIn("-echo", modes)

    def test_stop_from_the_shell_and_fg(self):
        s = self.session()
        before = s.shell_output("stty -a", "stty-before")
        s.run_in_shell('"$HQ"')
        shown, cursor = self.reach_typed_name(s)
        pid = s.program_pid()
        s.signal(pid, "TSTP")
        s.wait_for_text("Stopped")
        self.assertEqual(s.process_state(pid), "T")
        self.wait_until_prompt(s)
        self.assertEqual(s.shell_output("stty -a", "stty-stopped"), before,
                         "terminal not restored while stopped")
        s.run_in_shell("fg")
        self.wait_screen(s, shown, "the screen redrawn after fg")
        self.wait_cursor(s, *cursor[:2])
        self.assert_raw(s)
        # The program takes keys again.
        s.send_text("e")
        s.send_keys("Enter")
        s.wait_for_row(14, LAST_PROMPT)
        self.assertEqual(s.capture()[12], FIRST_PROMPT + "Anne")

    def test_stop_and_continue_by_signals(self):
        # Run from a plain sh without job control: only SIGCONT wakes it.
        s = self.session(shell=False, before_start="stty -a >stty-before")
        shown, cursor = self.reach_typed_name(s)
        pid = s.program_pid()
        before = s.read("stty-before").decode()
        s.signal(pid, "TSTP")
        s.wait_until(lambda: s.process_state(pid) == "T", what="the program to stop")
        self.assertEqual(s.stty_outside(), before, "terminal not restored while stopped")
        s.signal(pid, "CONT")
        self.wait_screen(s, shown, "the screen redrawn after SIGCONT")
        self.wait_cursor(s, *cursor[:2])
        self.assert_raw(s)


class NameEntryTest(TerminalTestCase):
    def test_editing_keys(self):
        s, _ = self.launch()
        self.pass_openings(s)
        # (keys or text, entry shown afterwards, cursor position in the entry)
        steps = [
            (("text", "jane doe"), "jane doe", 8),
            (("keys", "Home"), "jane doe", 0),
            (("text", "J"), "Jane doe", 1),          # overwrite
            (("keys", "C-Right"), "Jane doe", 5),
            (("text", "D"), "Jane Doe", 6),
            (("keys", "IC"), "Jane Doe", 6),
            (("text", "r"), "Jane Droe", 7),         # insert
            (("text", "w"), "Jane Drwoe", 8),        # insert stays on while typing
            (("keys", "End"), "Jane Drwoe", 10),
            (("keys", "BSpace"), "Jane Drwo", 9),
            (("keys", "C-Left"), "Jane Drwo", 5),
            (("keys", "DC"), "Jane rwo", 5),
            (("text", "X"), "Jane Xwo", 6),          # the move ended insert mode
            (("keys", "Left"), "Jane Xwo", 5),
            (("keys", "IC"), "Jane Xwo", 5),
            (("keys", "Tab"), "Jane    Xwo", 8),     # blanks up to position 8
            (("keys", "C-Left"), "Jane    Xwo", 0),
            (("keys", "DC"), "ane    Xwo", 0),
            (("keys", "C-Right"), "ane    Xwo", 7),
            (("keys", "BSpace"), "ane   Xwo", 6),
        ]
        done = []
        for (kind, value), entry, position in steps:
            s.send_text(value) if kind == "text" else s.send_keys(value)
            done.append(value)
            want = FIRST_PROMPT + entry
            try:
                s.wait_for(lambda rows: rows[12] == want and
                           s.cursor() == (13, ENTRY_COLUMN + position, True),
                           what=f"entry {entry!r} with the cursor at position {position}")
            except AssertionError as failure:
                self.fail(f"after {done}: cursor at {s.cursor()}; {failure}")
        # Escape empties the line and blanks the cells it held.
        s.send_keys("Escape")
        s.wait_for_row(13, FIRST_PROMPT)
        self.wait_cursor(s, 13, ENTRY_COLUMN)
        s.send_text("Jo")
        s.send_keys("Enter")
        s.wait_for_row(14, LAST_PROMPT)
        s.send_text("Ray")
        s.send_keys("Enter")
        shown = s.wait_for_row(20, IF_RIGHT)
        self.assertScreen(shown, screen({13: FIRST_PROMPT + "Jo", 14: LAST_PROMPT + "Ray",
                                         16: NAME_IS + "Jo Ray", 18: IF_WRONG,
                                         20: IF_RIGHT}))
        self.wait_cursor(s, 21, 1, visible=False)

    def test_comma_is_refused_and_n_asks_again_on_a_clear_screen(self):
        s, _ = self.launch()
        self.pass_openings(s)
        s.send_text("Ann")
        s.send_keys("Enter")
        s.wait_for_row(14, LAST_PROMPT)
        s.send_text("Lee, Ann")
        s.send_keys("Enter")
        s.wait_for_row(17, "Type your last name? ")
        s.send_text("Lee")
        s.send_keys("Enter")
        # The refusal passed one row over; everything below moved down.
        shown = s.wait_for_row(23, IF_RIGHT)
        self.assertScreen(shown, screen({
            13: FIRST_PROMPT + "Ann", 14: LAST_PROMPT + "Lee, Ann",
            16: "Redo from start", 17: "Type your last name? Lee",
            19: NAME_IS + "Ann Lee", 21: IF_WRONG, 23: IF_RIGHT,
        }))
        s.send_keys("N")
        self.wait_screen(s, screen({13: FIRST_PROMPT}), "the prompt on a cleared screen")
        self.wait_cursor(s, 13, ENTRY_COLUMN)

    def test_other_key_asks_again_in_place_and_y_goes_on(self):
        s, _ = self.launch()
        self.pass_openings(s)
        self.enter_name(s, "Jonathan", "Smithson")
        s.send_keys("x")
        self.wait_cursor(s, 13, ENTRY_COLUMN)
        # Nothing was cleared, but the rows the new attempt writes show only the new, shorter
        # name: the name confirmed is the name kept.
        self.assertEqual(s.capture()[12], FIRST_PROMPT.rstrip())
        self.enter_name(s, "Jo", "Li")
        self.assertScreen(s.capture(), screen({
            13: FIRST_PROMPT + "Jo", 14: LAST_PROMPT + "Li", 16: NAME_IS + "Jo Li",
            18: IF_WRONG, 20: IF_RIGHT,
        }))
        s.send_keys("y")
        self.wait_screen(s, question_screen(1, shipped_choices(1)), "question 1")


class QuestionScreenTest(TerminalTestCase):
    def test_question_screen_and_refusals(self):
        s, _ = self.launch()
        self.pass_openings(s)
        self.enter_name(s, "Ann", "Lee")
        s.send_keys("Y")
        choices = shipped_choices(1)
        self.wait_screen(s, question_screen(1, choices), "question 1")
        self.wait_cursor(s, 14, len(CHOICE_PROMPT) + 1)
        row14 = CHOICE_PROMPT
        for entry in ["D", "ab", "", "1", "AB"]:
            with self.subTest(entry=entry):
                s.send_keys("Enter") if not entry else s.send_keys(entry, "Enter")
                # The prompt is written again over the last entry; one message row.
                row14 = overlay(row14, CHOICE_PROMPT + entry)
                expected = question_screen(1, choices, {14: row14, 15: REFUSAL})
                s.wait_for(lambda rows: rows == expected and
                           s.cursor() == (14, len(CHOICE_PROMPT) + 1, True),
                           what=f"question 1 asked again after {entry!r}")
        s.send_text("b")
        s.send_keys("Enter")
        self.wait_screen(s, question_screen(2, shipped_choices(2)), "question 2")


class CompleteRunTest(TerminalTestCase):
    def test_complete_run_leaves_its_results_and_the_terminal_as_it_was(self):
        answers = "ABC" * 12
        s, run = self.launch()
        self.pass_openings(s)
        self.enter_name(s, "Ann", "Lee")
        s.send_keys("Y")
        for question, answer in enumerate(answers, start=1):
            s.wait_for_row(5, f"QUESTION # {question}")
            # Every fourth answer typed in lower case.
            s.send_keys(answer.lower() if question % 4 == 0 else answer, "Enter")
        self.assert_restored(s, run)
        expected = final_rows("Ann", "Lee", answers)
        shown = self.wait_until_prompt(s)
        self.assertScreen(shown, screen({**dict(enumerate(expected, 1)), 22: PROMPT}))
        self.wait_cursor(s, 22, len(PROMPT) + 1)
        self.assertEqual(s.read("results.txt").decode("ascii"),
                         "".join(line + "\r\n" for line in expected[10:]))


class ShownCharactersTest(TerminalTestCase):
    def test_control_bytes_in_a_choice_show_as_symbols(self):
        items = [f"{'ABC'[k % 3]}. choice {k + 1}".encode() for k in range(108)]
        items[0] = b"A. \x1b[2J cleared?"
        items[1] = b"B. \x01\x08\x0e\x1b\x7f\xb0\xdb\xe1"
        s, _ = self.launch(qfile=b"\r\n".join(items) + b"\r\n")
        self.pass_openings(s)
        self.enter_name(s, "Ann", "Lee")
        s.send_keys("Y")
        self.wait_screen(s, question_screen(1, [
            "A. \u2190[2J cleared?", "B. \u263a\u25d8\u266b\u2190\u2302\u2591\u2588\u00df",
            "C. choice 3"]), "question 1 with its symbols")
        # Nothing of the choice acted on the terminal: every cell in plain attributes.
        self.assertNotIn("\x1b", "".join(s.capture(escapes=True)))


class FatalErrorTest(TerminalTestCase):
    def test_missing_question_file(self):
        s, run = self.launch(qfile=False)
        shown = s.wait_for_row(4, HIT_ANY_KEY)
        self.assertRegex(shown[1], r"^File not found in line 15 of module HEMQUIZ  at address "
                                   r"[0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertScreen(shown, screen({2: shown[1], 4: HIT_ANY_KEY}))
        self.answer_key_prompt(s, run)
        self.assert_restored(s, run)
        self.assertTrue(s.capture()[4].startswith(PROMPT.rstrip()))


def size_notice(columns, rows):
    return (f"hemquiz needs a terminal of at least 80 columns and 24 rows; this one has "
            f"{columns}x{rows}. Make the window at least 80 by 24, or press Ctrl+C to quit. "
            "The questionnaire goes on as soon as it fits.")


# The function-key labels, as the label row shows them.
LABELS = "".join(f"{number:<8}" for number in range(1, 11)).rstrip()
SHORT = 24  # the rows of the most common terminal window, one short of the grid


def top(rows, count=SHORT):
    """The rows that a terminal of count rows shows of a 25-row screen."""
    return rows[:count]


class TerminalSizeTest(TerminalTestCase):
    def wait_notice(self, s, columns, rows):
        """Waits for the notice from the top row, every word whole; returns its rows."""
        words = size_notice(columns, rows).split()

        def shown(screen_rows):
            lines = [row for row in screen_rows if row]
            return screen_rows[0] != "" and " ".join(lines).split() == words

        notice = s.wait_for(shown, what=f"the size notice for {columns}x{rows}")
        return [row for row in notice if row]

    def test_complete_run_in_a_terminal_of_24_rows(self):
        answers = "CAB" * 12
        s, run = self.launch(height=SHORT)
        self.wait_screen(s, top(TITLE), "the title screen on 24 rows")
        self.assertFalse(s.cursor()[2], "cursor shown on the title screen")
        s.send_keys("x")
        self.wait_screen(s, top(INSTRUCTIONS), "the instruction screen on 24 rows")
        s.send_keys("x")
        self.wait_screen(s, top(NAME_INSTRUCTIONS), "the name instructions on 24 rows")
        s.send_keys("x")
        self.wait_screen(s, top(screen({13: FIRST_PROMPT})), "the first-name prompt")
        self.wait_cursor(s, 13, ENTRY_COLUMN)
        self.enter_name(s, "Ann", "Lee")
        self.assertScreen(s.capture(), top(screen({
            13: FIRST_PROMPT + "Ann", 14: LAST_PROMPT + "Lee", 16: NAME_IS + "Ann Lee",
            18: IF_WRONG, 20: IF_RIGHT})), rows=range(1, SHORT + 1))
        s.send_keys("Y")
        for question, answer in enumerate(answers, start=1):
            expected = top(question_screen(question, shipped_choices(question)))
            self.wait_screen(s, expected, f"question {question} on 24 rows")
            s.send_keys(answer, "Enter")
        self.assert_restored(s, run)
        expected = final_rows("Ann", "Lee", answers)
        shown = self.wait_until_prompt(s)
        self.assertScreen(shown, top(screen({**dict(enumerate(expected, 1)), 22: PROMPT})),
                          rows=range(1, SHORT + 1))
        self.assertEqual(s.read("results.txt").decode("ascii"),
                         "".join(line + "\r\n" for line in expected[10:]))

    def test_the_label_row_shows_only_where_the_terminal_has_it(self):
        s, _ = self.launch(height=SHORT)
        self.pass_openings(s)
        s.send_keys("C-t")  # the labels on: in the model only, row 24 keeps what it holds
        s.send_text("Ann")
        with_name = top(screen({13: FIRST_PROMPT + "Ann"}))
        self.wait_screen(s, with_name, "the entry with the labels switched on")
        s.resize(80, ROWS)
        self.wait_screen(s, screen({13: FIRST_PROMPT + "Ann", 25: LABELS}),
                         "the labels on the 25th row")
        self.wait_cursor(s, 13, ENTRY_COLUMN + 3)
        s.resize(80, SHORT)
        self.wait_screen(s, with_name, "the screen drawn again on 24 rows")
        self.wait_cursor(s, 13, ENTRY_COLUMN + 3)
        s.send_keys("C-t", "Enter")
        self.wait_screen(s, top(screen({13: FIRST_PROMPT + "Ann", 14: LAST_PROMPT})),
                         "the last-name prompt")

    def test_the_break_ends_the_program_during_the_notice(self):
        cases = [
            ("Ctrl+C", lambda s: s.send_keys("C-c")),
            ("Ctrl+F12", lambda s: s.send_keys("C-F12")),
            ("SIGINT", lambda s: s.signal(s.program_pid(), "INT")),
        ]
        for name, do_break in cases:
            with self.subTest(name):
                s, run = self.launch(width=60, height=20)
                notice = self.wait_notice(s, 60, 20)
                s.send_keys("x")  # kept, but no pause ends while the notice shows
                do_break(s)
                shown = s.wait_for_row(len(notice) + 2, HIT_ANY_KEY)
                self.assertEqual(shown[:len(notice) + 1], [*notice, BREAK], format_screen(shown))
                self.answer_key_prompt(s, run)
                self.assert_restored(s, run)
                s.close()

    def test_sigint_during_the_notice_with_keys_from_a_pipe(self):
        # The keys come from a FIFO that stays silent: the break must not wait for a byte.
        s = self.session()
        s.resize(60, 20)
        s.run_in_shell('mkfifo keys; exec 3<>keys; "$HQ" <keys; echo $? >status; : >done')
        notice = self.wait_notice(s, 60, 20)
        s.signal(s.program_pid(), "INT")
        s.wait_until(lambda: s.path("done").exists(), what="the program to end")
        self.assertEqual(s.read("status").decode().strip(), "0")
        # No key prompt without a terminal to read it from: the shell's prompt follows at once.
        shown = s.wait_for_row(len(notice) + 1, BREAK + PROMPT)
        self.assertEqual(shown[:len(notice)], notice, format_screen(shown))

    def test_the_notice_fits_the_window_without_breaking_a_word(self):
        s, _ = self.launch(width=60, height=20)
        for columns, rows in ((60, 20), (79, 25), (80, 23), (30, 12), (13, 24)):
            with self.subTest(size=(columns, rows)):
                s.resize(columns, rows)
                notice = self.wait_notice(s, columns, rows)
                self.assertLessEqual(max(len(row) for row in notice), columns)
        s.resize(80, ROWS)
        self.wait_screen(s, TITLE, "the title screen once the window is large enough")

    def test_a_key_typed_during_the_notice_ends_the_pause_once_the_window_is_large(self):
        s, _ = self.launch()
        self.wait_screen(s, TITLE, "the title screen")
        s.resize(60, 20)
        self.wait_notice(s, 60, 20)
        s.send_keys("x")
        s.wait_input_taken()
        self.wait_notice(s, 60, 20)  # the key did not take the notice away
        s.resize(80, SHORT)
        # One key, one pause: the next screen waits for a key of its own.
        self.wait_screen(s, top(INSTRUCTIONS), "the instruction screen")
        s.send_keys("y")
        self.wait_screen(s, top(NAME_INSTRUCTIONS), "the name instructions")

    def test_an_entry_keeps_the_keys_typed_during_the_notice(self):
        s, _ = self.launch()
        self.pass_openings(s)
        s.send_text("Ann")
        s.wait_for_row(13, FIRST_PROMPT + "Ann")
        self.wait_cursor(s, 13, ENTRY_COLUMN + 3)
        s.resize(60, 20)
        notice = self.wait_notice(s, 60, 20)
        self.assertNotIn(FIRST_PROMPT.strip(), "\n".join(notice))
        s.send_text("e")
        s.wait_input_taken()
        s.resize(80, ROWS)
        self.wait_screen(s, screen({13: FIRST_PROMPT + "Anne"}), "the entry with the key typed")
        self.wait_cursor(s, 13, ENTRY_COLUMN + 4)
        s.send_keys("Enter")
        s.wait_for_row(14, LAST_PROMPT)


if __name__ == "__main__":
    unittest.main()
