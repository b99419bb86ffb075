"""Checks the shipped question file data/qfile.txt against the plain-file rules.

Each line must come out as exactly one choice text: any comma, leading double
quote, bare line feed or stray blank would shift or change the questions.
"""

import os
import unittest
from pathlib import Path

SOURCE_DIR = Path(
    os.environ.get("HEMQUIZ_SOURCE_DIR") or Path(__file__).resolve().parents[2]
)
QUESTION_FILE = SOURCE_DIR / "data" / "qfile.txt"

LINE_COUNT = 108
MAX_WIDTH = 76
LETTER_PREFIXES = ("A. ", "B. ", "C. ")


class QuestionFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = QUESTION_FILE.read_bytes()
        # Every line, the last included, ends with CR LF: splitting leaves one
        # empty piece after the final line end.
        pieces = cls.data.split(b"\r\n")
        cls.last_piece = pieces[-1]
        cls.lines = pieces[:-1]

    def test_every_line_ends_with_cr_lf(self):
        self.assertTrue(self.data.endswith(b"\r\n"), "last line lacks CR LF")
        self.assertEqual(self.last_piece, b"")
        for number, line in enumerate(self.lines, start=1):
            with self.subTest(line=number):
                self.assertNotIn(b"\r", line, "bare carriage return")
                self.assertNotIn(b"\n", line, "bare line feed")

    def test_holds_exactly_108_lines(self):
        self.assertEqual(len(self.lines), LINE_COUNT)

    def test_each_line_obeys_the_text_rules(self):
        for number, raw in enumerate(self.lines, start=1):
            with self.subTest(line=number):
                self.assertTrue(
                    all(0x20 <= byte <= 0x7E for byte in raw),
                    "not plain printable ASCII",
                )
                line = raw.decode("ascii")
                self.assertLessEqual(len(line), MAX_WIDTH)
                self.assertNotIn(",", line)
                self.assertNotIn('"', line)
                self.assertEqual(line, line.strip(" "), "leading or trailing blank")

    def test_each_line_carries_its_choice_letter(self):
        for number, raw in enumerate(self.lines, start=1):
            with self.subTest(line=number):
                prefix = LETTER_PREFIXES[(number - 1) % 3]
                line = raw.decode("ascii", errors="replace")
                self.assertTrue(line.startswith(prefix), f"expected {prefix!r}")
                self.assertGreater(len(line), len(prefix), "choice has no text")


if __name__ == "__main__":
    unittest.main()
