"""End-to-end tests of hemquiz with standard input and output redirected.

In this form every key is one byte of standard input and everything the
program writes arrives on standard output as a byte stream with CR LF line
ends, so whole runs can be typed in advance and their output compared byte for
byte.  The expected output and the expected results block are built here from
the texts the program shows, the answer key and the question groups.
"""

import os
import re
import unittest

import harness
import screens

CRLF = b"\r\n"

# ---------------------------------------------------------------------------
# What the program shows

PAUSE = screens.PRESS_ANY_KEY.encode() + CRLF


def lines(*texts):
    return b"".join((text.encode() if isinstance(text, str) else text) + CRLF for text in texts)


def screen_lines(screen, first, last):
    """Rows first to last of a screen as the stream form writes them: the first row's text
    without the blanks before it, the blank rows as empty lines."""
    rows = screens.text_rows(screen, first, last)
    return lines(rows[0].lstrip(), *rows[1:])


TITLE_SCREEN = lines(*(screens.TITLE[row].lstrip() for row in (5, 6))) + PAUSE
INSTRUCTION_SCREEN = screen_lines(screens.INSTRUCTIONS, 5, 14) + PAUSE
NAME_INSTRUCTION_SCREEN = lines(*screens.text_rows(screens.NAME_INSTRUCTIONS, 1, 5)) + PAUSE
OPENING = TITLE_SCREEN + INSTRUCTION_SCREEN + NAME_INSTRUCTION_SCREEN

# Any key passes a pause: a letter, Esc and Enter.
OPENING_KEYS = b"x\x1b\r"

FIRST_PROMPT = screens.FIRST_PROMPT.encode()
LAST_PROMPT = screens.LAST_PROMPT.encode()
ANSWER_PROMPT = screens.CHOICE_PROMPT.encode()
REDO = CRLF + screens.REDO.encode() + CRLF
REFUSED_ANSWER = lines(screens.REFUSAL)
BEEP = b"\x07"
WIDTH = 80


def starts_new_line_first(column, text):
    """The fit rule of the output stream: does `text` at `column` need a line end first?"""
    too_long = len(text) > WIDTH - column + 1 or len(text) >= 256
    return too_long and column != 1


def entered(prompt, shown):
    """A prompt, the entry line as the editor shows it when Enter ends it, the line end."""
    return prompt + shown + CRLF


def name_shown(full_name):
    """From the empty line after the last name to the confirmation question."""
    lead = (screens.INDENT + screens.NAME_IS).encode()
    gap = CRLF if starts_new_line_first(len(lead) + 1, full_name) else b""
    return (
        CRLF
        + lead + gap + full_name + CRLF
        + BEEP
        + CRLF
        + lines(screens.INDENT + screens.IF_WRONG)
        + CRLF
        + lines(screens.INDENT + screens.IF_RIGHT)
    )


def name_entry(first, last):
    """One attempt at the name with plain entries, shown as typed."""
    return entered(FIRST_PROMPT, first) + entered(LAST_PROMPT, last) + name_shown(first + b" " + last)


CHOICES = harness.shipped_choices()


def question(number):
    one, two, three = CHOICES[3 * number - 3: 3 * number]
    return (
        b"QUESTION # %d " % number + CRLF
        + CRLF + one + CRLF
        + CRLF + two + CRLF
        + CRLF + three + CRLF
        + CRLF + CRLF
        + ANSWER_PROMPT
    )


def fatal_at_end(message, line):
    """A pattern for the fatal-error report that ends the output."""
    return re.compile(re.escape(CRLF) + harness.fatal_report(message, line) + re.escape(CRLF) + b"\\Z")


# ---------------------------------------------------------------------------
# Scoring: the answer key, the percentages and the question groups

ANSWER_KEY = screens.ANSWER_KEY
INCONCLUSIVE = screens.INCONCLUSIVE
GROUPS = screens.GROUPS
UNGROUPED = screens.UNGROUPED
key_letter = screens.key_letter
tally = screens.tally
scored = screens.scored
verdicts = screens.verdicts


def percent_text(count):
    return b" %d" % screens.percent(count)


def report_lines(full_name, answers):
    left, right, mixed = (percent_text(c) for c in tally(scored(answers)))
    return [
        full_name,
        screens.PERCENTAGES_HEADING.encode(),
        b"LEFT BRAIN  " + left + b"%",
        b"RIGHT BRAIN " + right + b"%",
        b"MIXED BRAIN " + mixed + b"%",
    ] + [v.encode("ascii") for v in verdicts(answers)]


def results_block(full_name, answers):
    return lines(*report_lines(full_name, answers))


def summary(first_name, answers):
    """Everything after the last answer's line end, up to the report lines."""
    tail = b" your percentages are:"
    gap = CRLF if starts_new_line_first(1 + len(first_name), tail) else b""
    left, right, mixed = (percent_text(c) for c in tally(scored(answers)))
    return (
        CRLF
        + lines(screens.THANKS)
        + CRLF
        + first_name + gap + tail + CRLF
        + CRLF + b"Left Brain  " + left + b"%" + CRLF
        + CRLF + b"Right Brain " + right + b"%" + CRLF
        + CRLF + b"Mixed Brain " + mixed + b"%" + CRLF
    )


def answers_scoring(letters):
    """The answers (A, B, C) whose key letters are `letters`, question by question."""
    return "".join(
        "ABC"[ANSWER_KEY[3 * n - 3: 3 * n].index(letter)] for n, letter in enumerate(letters, 1)
    )


def pattern(ungrouped, *groups):
    """Key letters for all 36 questions: one string per group in table order, and
    the letters of the questions in no group (one letter repeats for all)."""
    letters = [None] * 36
    for (questions, *_), group_letters in zip(GROUPS, groups):
        assert len(questions) == len(group_letters)
        for q, letter in zip(questions, group_letters):
            letters[q - 1] = letter
    rest = ungrouped * len(UNGROUPED) if len(ungrouped) == 1 else ungrouped
    for q, letter in zip(UNGROUPED, rest):
        letters[q - 1] = letter
    return answers_scoring(letters)


def as_typed(number, answer):
    return answer.encode("ascii")


def run_keys(answers, names=b"Ann\rLee\r", confirm=b"Y", typed=as_typed):
    """The keys of a complete run: the pauses, the names, the confirmation, the answers."""
    answer_keys = b"".join(typed(n, answer) + b"\r" for n, answer in enumerate(answers, 1))
    return OPENING_KEYS + names + confirm + answer_keys


# Verdicts L (3, 1, 1), I (1, 2, 3), R (3 R, 2 L), a tie (2, 2, 0), I (2 I), R (2 R).
MIXED = pattern("LRILRIRL", "LLLRI", "LRRIII", "RRRLL", "LLRR", "IIRL", "RRLI")


class OpeningScreensTest(unittest.TestCase):
    def test_screens_and_end_of_input_at_each_pause(self):
        # The input ending while a pause polls ends the program normally.
        screens = [TITLE_SCREEN, INSTRUCTION_SCREEN, NAME_INSTRUCTION_SCREEN]
        for keys in range(3):
            with self.subTest(keys=keys):
                run = harness.run_once(OPENING_KEYS[:keys])
                self.assertEqual(run.stdout, b"".join(screens[: keys + 1]))
                self.assertEqual(run.returncode, 0)
                self.assertIsNone(run.results)


class ResultsFileTest(unittest.TestCase):
    def assert_block(self, keys, full_name, answers):
        run = harness.run_once(keys)
        self.assertEqual(run.returncode, 0, run.stdout[-300:])
        self.assertEqual(run.results, results_block(full_name, answers))
        return run

    def test_answer_patterns(self):
        cases = {
            "all A": "A" * 36,
            "all B": "B" * 36,
            "all C": "C" * 36,
            "every group L": pattern("L", "LLLLL", "LLLLLL", "LLLLL", "LLLL", "LLLL", "LLLL"),
            "every group R": pattern("R", "RRRRR", "RRRRRR", "RRRRR", "RRRR", "RRRR", "RRRR"),
            "every group I": pattern("I", "IIIII", "IIIIII", "IIIII", "IIII", "IIII", "IIII"),
            "ties in every group": pattern("L", "LLRRI", "LLRRII", "RRIIL", "LLRR", "RRII", "IILL"),
            "mixed verdicts": MIXED,
            "counts 12 12 12": pattern("LLRRIIII", "LRILR", "LRILRI", "LRILR", "LRIL", "RILR", "ILRI"),
            "counts 0 3 33": pattern("RRRIIIII", "IIIII", "IIIIII", "IIIII", "IIII", "IIII", "IIII"),
            "counts 2 2 32": pattern("LLRRIIII", "IIIII", "IIIIII", "IIIII", "IIII", "IIII", "IIII"),
        }
        for name, answers in cases.items():
            with self.subTest(name):
                self.assert_block(run_keys(answers), b"Ann Lee", answers)

    def test_model_against_known_blocks(self):
        # Guards the expectations above against a slip in the tables.
        self.assertEqual(
            report_lines(b"Ann Lee", "A" * 36)[2:6],
            [b"LEFT BRAIN   58%", b"RIGHT BRAIN  39%", b"MIXED BRAIN  3%",
             b"You show preference for processing visual info as labels or symbols"],
        )
        every_l = pattern("L", "LLLLL", "LLLLLL", "LLLLL", "LLLL", "LLLL", "LLLL")
        self.assertEqual(report_lines(b"", every_l)[2:5],
                         [b"LEFT BRAIN   100%", b"RIGHT BRAIN  0%", b"MIXED BRAIN  0%"])
        self.assertEqual(
            verdicts(MIXED),
            [GROUPS[0][1], GROUPS[1][3], GROUPS[2][2], INCONCLUSIVE, GROUPS[4][3], GROUPS[5][2]],
        )

    def test_answer_entry_forms(self):
        refusals = [b"AB", b"d", b"", b"a,b", b"Ab", b"1"]

        def lower(number, answer):
            return answer.lower().encode("ascii")

        def refused_first(number, answer):
            # One refused entry, then the answer in one of its accepted forms.
            forms = [answer, answer.lower(), "  " + answer.lower() + " ", '"' + answer + '"']
            return refusals[number % len(refusals)] + b"\r" + forms[number % 4].encode("ascii")

        for name, typed in {"lower case": lower, "refused entries in between": refused_first}.items():
            with self.subTest(name):
                self.assert_block(run_keys(MIXED, typed=typed), b"Ann Lee", MIXED)
        with self.subTest("CR LF line ends"):
            # Each line feed is read by the next entry's editor, which ignores it.  None
            # follows the last name: the confirmation would take it as a key (not Y).
            keys = OPENING_KEYS + b"Ann\r\nLee\rY" + b"".join(a.encode() + b"\r\n" for a in MIXED)
            self.assert_block(keys, b"Ann Lee", MIXED)

    def test_name_entries(self):
        cases = [
            ("plain", b"Ann\rLee\r", b"Ann Lee"),
            ("blanks around", b"   Ann  \r  Lee   \r", b"Ann Lee"),
            ("quoted with a comma", b'"Lee, Ann"\rSmith\r', b"Lee, Ann Smith"),
            ("quoted keeps blanks", b'" Ann "\rLee\r', b" Ann  Lee"),
            ("empty", b"\r\r", b" "),
            ("comma refused, then plain", b"Lee, Ann\rAnn\rLee\r", b"Ann Lee"),
            ("backspace and Esc", b"Anx\x08n\rjunk\x1bLee\r", b"Ann Lee"),
            ("N, then another key, then Y", b"Bob\rRoe\rNTim\rDoe\rqAnn\rLee\r", b"Ann Lee"),
            ("small n", b"Bob\rRoe\rnAnn\rLee\r", b"Ann Lee"),
        ]
        answers = "A" * 36
        for name, names, full_name in cases:
            with self.subTest(name):
                run = self.assert_block(run_keys(answers, names=names), full_name, answers)
                first = full_name[: full_name.rindex(b" ")]
                self.assertIn(CRLF + first + b" your percentages are:" + CRLF, run.stdout)

    def test_small_y_confirms(self):
        self.assert_block(run_keys("B" * 36, confirm=b"y"), b"Ann Lee", "B" * 36)

    def test_three_runs_append(self):
        earlier = b"Earlier Run\r\n"
        runs = [(b"Ann", b"Lee", "A" * 36), (b"Bob", b"Roe", MIXED), (b"", b"", "C" * 36)]
        with harness.RunDir() as run_dir:
            run_dir.file("results.txt").write_bytes(earlier)
            for first, last, answers in runs:
                run = harness.run_stream(run_keys(answers, names=first + b"\r" + last + b"\r"), run_dir)
                self.assertEqual(run.returncode, 0)
            expected = earlier + b"".join(results_block(f + b" " + l, a) for f, l, a in runs)
            self.assertEqual(run_dir.results(), expected)
            self.assertEqual(run_dir.results().count(CRLF), 1 + 33)


class TranscriptTest(unittest.TestCase):
    def test_whole_output_of_a_run(self):
        answers = MIXED
        keys = OPENING_KEYS
        expected = OPENING
        # A first attempt turned down with N.
        keys += b"  Bob \rRoe\rN"
        expected += entered(FIRST_PROMPT, b"  Bob ") + entered(LAST_PROMPT, b"Roe")
        expected += name_shown(b"Bob Roe")
        # A first name with a comma is refused by the line input itself.
        keys += b"Lee, Ann\rAnn\rLee\rY"
        expected += entered(FIRST_PROMPT, b"Lee, Ann") + REDO
        expected += name_entry(b"Ann", b"Lee")
        # Question 1: refused by the question, then by the line input, then accepted.
        keys += b"d\ra,b\rb\r"
        expected += question(1) + b"d" + CRLF + REFUSED_ANSWER
        expected += question(1) + b"a,b" + CRLF + REDO + ANSWER_PROMPT + b"b" + CRLF
        answers = "B" + answers[1:]
        for number in range(2, 37):
            keys += answers[number - 1].encode() + b"\r"
            expected += question(number) + answers[number - 1].encode() + CRLF
        expected += summary(b"Ann", answers) + results_block(b"Ann Lee", answers)

        run = harness.run_once(keys)
        self.assert_stream_equal(run.stdout, expected)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.results, results_block(b"Ann Lee", answers))

    def test_long_names_move_to_the_next_line(self):
        # "    Your name is: " leaves 62 columns, " your percentages are:" needs 22.
        cases = [
            (b"F" * 30, b"L" * 31),  # 62 characters: both fit
            (b"F" * 58, b"L" * 10),  # name line breaks, the summary line fits
            (b"F" * 59, b"L" * 2),   # both break
            (b"F" * 200, b"L" * 255),
        ]
        answers = "C" * 36
        for first, last in cases:
            with self.subTest(first=len(first), last=len(last)):
                full = first + b" " + last
                keys = run_keys(answers, names=first + b"\r" + last + b"\r")
                expected = OPENING + name_entry(first, last)
                expected += b"".join(question(n) + b"C" + CRLF for n in range(1, 37))
                expected += summary(first, answers) + results_block(full, answers)
                run = harness.run_once(keys)
                self.assert_stream_equal(run.stdout, expected)
                self.assertEqual(run.results, results_block(full, answers))

    def assert_stream_equal(self, actual, expected):
        if actual != expected:
            at = next((i for i, (a, e) in enumerate(zip(actual, expected)) if a != e),
                      min(len(actual), len(expected)))
            self.fail(
                f"output differs at byte {at} (lengths {len(actual)}, {len(expected)}):\n"
                f"  actual:   {actual[max(0, at - 120): at + 120]!r}\n"
                f"  expected: {expected[max(0, at - 120): at + 120]!r}"
            )


class EndOfInputTest(unittest.TestCase):
    NAMED = OPENING + name_entry(b"Ann", b"Lee")
    FIVE = b"".join(question(n) + b"A" + CRLF for n in range(1, 6))

    def test_end_of_input(self):
        cases = [
            # keys after the opening screens, output after them, line of the 62 or None
            ("at the first name", b"", FIRST_PROMPT, 230),
            # An entry cut off by the end of the input is written out before the report.
            ("within the first name", b"An", FIRST_PROMPT + b"An", 230),
            ("at the last name", b"Ann\r", entered(FIRST_PROMPT, b"Ann") + LAST_PROMPT, 240),
            ("at the confirmation", b"Ann\rLee\r", name_entry(b"Ann", b"Lee"), None),
            ("after N", b"Ann\rLee\rN", name_entry(b"Ann", b"Lee") + FIRST_PROMPT, 230),
            ("after another key", b"Ann\rLee\rx", name_entry(b"Ann", b"Lee") + FIRST_PROMPT, 230),
            ("within an answer", b"Ann\rLee\rY" + b"A\r" * 5 + b"b",
             name_entry(b"Ann", b"Lee") + self.FIVE + question(6) + b"b", 325),
            ("after a refused answer", b"Ann\rLee\rY" + b"A\r" * 5 + b"AB\r",
             name_entry(b"Ann", b"Lee") + self.FIVE + question(6) + b"AB" + CRLF
             + REFUSED_ANSWER + question(6), 325),
            ("after Redo from start", b"Ann\rLee\rY" + b"A\r" * 5 + b"a,b\r",
             name_entry(b"Ann", b"Lee") + self.FIVE + question(6) + b"a,b" + CRLF
             + REDO + ANSWER_PROMPT, 325),
            ("before the last answer", b"Ann\rLee\rY" + b"A\r" * 35,
             name_entry(b"Ann", b"Lee") + b"".join(question(n) + b"A" + CRLF for n in range(1, 36))
             + question(36), 325),
        ]
        for name, keys, shown, line in cases:
            with self.subTest(name):
                run = harness.run_once(OPENING_KEYS + keys)
                self.assertEqual(run.returncode, 0)
                self.assertIsNone(run.results)
                if line is None:
                    self.assertEqual(run.stdout, OPENING + shown)
                    continue
                head = OPENING + shown
                self.assertEqual(run.stdout[: len(head)], head)
                self.assertRegex(run.stdout[len(head):],
                                 fatal_at_end("Input past end of file", line))
                self.assertNotIn(b"Hit any key", run.stdout)


class BreakTest(unittest.TestCase):
    def test_ctrl_c_at_a_pause_is_an_ordinary_key(self):
        # Only from a terminal does Ctrl+C stand for the break at a pause.
        run = harness.run_once(b"\x03")
        self.assertEqual(run.stdout, TITLE_SCREEN + INSTRUCTION_SCREEN)
        self.assertEqual(run.returncode, 0)

    def test_break_within_an_entry_shows_what_was_typed(self):
        # Ctrl+C in an entry is the break; the entry typed so far comes out before "*Break*".
        cases = [
            ("first name", b"abc\x03", FIRST_PROMPT + b"abc"),
            ("edited first name", b"abd\x08c\x03", FIRST_PROMPT + b"abc"),
            ("emptied by Esc", b"abc\x1b\x03", FIRST_PROMPT),
            ("an answer", b"Ann\rLee\rYb\x03", name_entry(b"Ann", b"Lee") + question(1) + b"b"),
        ]
        for name, keys, shown in cases:
            with self.subTest(name):
                run = harness.run_once(OPENING_KEYS + keys)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stdout, OPENING + shown + b"*Break*")
                self.assertIsNone(run.results)


class FileFailureTest(unittest.TestCase):
    ALL_KEYS = run_keys("A" * 36)

    def test_question_file_failures(self):
        shipped = harness.question_file().read_bytes()
        first_107 = CRLF.join(shipped.split(CRLF)[:107]) + CRLF
        cases = [
            ("missing", None, "File not found", 15),
            ("107 lines", first_107, "Input past end of file", 30),
            ("empty", b"", "Input past end of file", 30),
        ]
        for name, contents, message, line in cases:
            with self.subTest(name):
                run = harness.run_once(self.ALL_KEYS, questions=contents)
                self.assertRegex(run.stdout, b"\\A" + fatal_at_end(message, line).pattern)
                self.assertEqual(run.returncode, 0)
                self.assertIsNone(run.results)

    def test_question_file_is_a_directory(self):
        with harness.RunDir(questions=None) as run_dir:
            run_dir.file("qfile.txt").mkdir()
            run = harness.run_stream(self.ALL_KEYS, run_dir)
        report = (b"\\A" + re.escape(CRLF) + b"(?:"
                  + harness.fatal_report("Path/File access error", "15|30") + b"|"
                  + harness.fatal_report("File not found", 15) + b")" + re.escape(CRLF) + b"\\Z")
        self.assertRegex(run.stdout, report)
        self.assertEqual(run.returncode, 0)

    def run_to_results(self, run_dir, prefix=(), first=b"Ann", last=b"Lee"):
        """A complete run; checks the output up to the report, returns the rest."""
        answers = "A" * 36
        keys = run_keys(answers, names=first + b"\r" + last + b"\r")
        run = harness.run_stream(keys, run_dir, prefix=prefix)
        before_report = (OPENING + name_entry(first, last)
                         + b"".join(question(n) + b"A" + CRLF for n in range(1, 37))
                         + summary(first, answers))
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout[: len(before_report)], before_report)
        return run.stdout[len(before_report):], report_lines(first + b" " + last, answers)

    def test_read_only_results_file(self):
        prefix = harness.unprivileged_prefix()
        if prefix is None:
            self.skipTest("running as root without a way to drop privileges")
        earlier = b"Earlier Run\r\n"
        with harness.RunDir() as run_dir:
            results = run_dir.file("results.txt")
            results.write_bytes(earlier)
            if prefix:
                run_dir.hand_to_nobody()
            os.chmod(results, 0o444)
            after_summary, _ = self.run_to_results(run_dir, prefix)
            self.assertRegex(after_summary,
                             b"\\A" + fatal_at_end("Path/File access error", 1510).pattern)
            self.assertEqual(results.read_bytes(), earlier)

    def test_full_disk(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        # A short name fits the file buffer until the close; a 511-character
        # first line overflows it during the first write.
        for first, last in [(b"Ann", b"Lee"), (b"F" * 255, b"L" * 255)]:
            with self.subTest(name_length=len(first) + 1 + len(last)):
                with harness.RunDir() as run_dir:
                    os.symlink("/dev/full", run_dir.file("results.txt"))
                    after_summary, report = self.run_to_results(run_dir, (), first, last)
                found = re.fullmatch(b"(?s)(.*?)" + fatal_at_end("Disk full", "1520|1530").pattern,
                                     after_summary)
                self.assertIsNotNone(found, after_summary[-300:])
                # Each report line goes to the file first, then to the screen: a
                # failed write of line n leaves lines 1 to n-1 shown, a failed
                # close all 11; and the failed file is not reported a second time.
                shown = found.group(1)
                shown_count = shown.count(CRLF)
                self.assertEqual(shown, lines(*report[:shown_count]))
                line = int(re.search(rb"in line (\d+)", after_summary).group(1))
                self.assertEqual(shown_count == 11, line == 1530, after_summary[-300:])

if __name__ == "__main__":
    unittest.main()
