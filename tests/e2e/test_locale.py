"""The locale's character set on a terminal: what is shown, and the bytes that reach it.

A question file whose first choice holds code page 437 box and accent symbols is shown in a
pseudo-terminal under a UTF-8 locale and under the C locale. An 8-bit terminal takes the bytes
0x80 to 0x9F as controls, so outside UTF-8 none may reach it.
"""
import io
import os
import shutil
import tempfile
import unittest

import pexpect

import harness
import screens

CHOICE = b"A. \xcd\xcd box \xba \x82t\xe9"  # two double lines, a double bar, e acute, Theta
OPENING_AND_NAME = b"xxxAnn\rLee\rY"


class LocaleTest(unittest.TestCase):
    def question_shown(self, locale):
        """Everything the program wrote up to question 1, with this locale."""
        run_dir = tempfile.mkdtemp(prefix="hemquiz-locale-")
        self.addCleanup(shutil.rmtree, run_dir, True)
        lines = harness.question_file().read_bytes().split(b"\r\n")
        lines[0] = CHOICE
        with open(os.path.join(run_dir, "qfile.txt"), "wb") as qfile:
            qfile.write(b"\r\n".join(lines))
        env = dict(os.environ, TERM="xterm-256color", LANG=locale, LC_ALL=locale)
        child = pexpect.spawn(str(harness.binary()), cwd=run_dir, env=env, dimensions=(25, 80),
                              timeout=20)
        self.addCleanup(child.terminate, True)
        seen = io.BytesIO()
        child.logfile_read = seen
        child.expect("continue")
        for key in OPENING_AND_NAME:
            child.send(bytes([key]))
        child.expect_exact(screens.CHOICE_PROMPT)
        return seen.getvalue()

    def test_utf8_locale_shows_the_symbols(self):
        shown = self.question_shown("C.UTF-8")
        self.assertIn("A. ══ box ║ étΘ".encode(), shown)

    def test_c_locale_sends_no_byte_beyond_ascii(self):
        shown = self.question_shown("C")
        self.assertEqual([b for b in shown if b >= 0x80], [], "bytes beyond ASCII reached it")
        self.assertIn(b"A. ?? box ? ?t?", shown)


if __name__ == "__main__":
    unittest.main()
