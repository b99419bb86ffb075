"""End-to-end tests of hemquiz --help and --version, in the stream form.

Either option answers on standard output and ends with status 0 before the
questionnaire starts; the first of them wins, and every other argument is
ignored, as are the arguments after "--".
"""

import os
import unittest
from pathlib import Path

import harness
from test_stream import TITLE_SCREEN

VERSION = os.environ.get("HEMQUIZ_VERSION", "")
DATADIR = os.environ.get("HEMQUIZ_INSTALLED_DATADIR", "")
# Run from its build folder, the program names the copy of its manual page kept there.
MANUAL = Path(os.path.realpath(os.environ.get("HEMQUIZ_BINARY", "."))).with_name("hemquiz.1")

HELP = f"""\
Usage: hemquiz [OPTION]...
Ask 36 questions with three choices each in the terminal, and estimate from the
answers whether you lean towards left-brain or right-brain ways of thinking.

The choices are read from qfile.txt in the current folder or, when there is
none, from the copy installed with the program:
  {DATADIR}/qfile.txt
Your name and results are appended to results.txt in the current folder.
When standard input or output is not a terminal, keys are read as bytes from
standard input and the screen is written to standard output as a byte stream.

      --record FILE  also append one line per run to FILE: its start and end,
                     how it ended, the name, each answer with the seconds it
                     took, the results (JSON; hemquiz-results reads it)
  -h, --help         display this help and exit
      --version      output version information and exit

Other arguments are ignored. The keys are described in the manual page:
  man {MANUAL}
""".encode()

VERSION_TEXT = f"""\
hemquiz {VERSION}
Copyright (c) 2026 the hemquiz authors
License MIT: <https://opensource.org/licenses/MIT>
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
""".encode()


@unittest.skipUnless(VERSION and DATADIR, "HEMQUIZ_VERSION and HEMQUIZ_INSTALLED_DATADIR unset")
class CommandLineTest(unittest.TestCase):
    def run_with(self, args, keys=b"x\r"):
        with harness.RunDir() as run_dir:
            return harness.run_stream(keys, run_dir, args=args)

    def test_answers(self):
        cases = [
            (["--help"], HELP),
            (["-h"], HELP),
            (["anything", "-h", "--version"], HELP),
            (["--version"], VERSION_TEXT),
            (["anything", "--version"], VERSION_TEXT),
            (["--help", "--version"], HELP),
            (["--version", "--help"], VERSION_TEXT),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                run = self.run_with(args)
                self.assertEqual(run.stdout, expected)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(run.returncode, 0)
                self.assertIsNone(run.results)

    def test_other_arguments_start_the_questionnaire(self):
        # The input ends at the title screen's pause: the normal end, status 0.
        for args in (["--", "--help"], ["--", "-h"], ["--hel"], ["-hh"], ["-H"], ["help"], ["-V"],
                     ["--version=1"]):
            with self.subTest(args=args):
                run = self.run_with(args, keys=b"")
                self.assertEqual(run.stdout, TITLE_SCREEN)
                self.assertEqual(run.returncode, 0)

    def test_a_failed_write_is_an_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for option in ("--help", "-h", "--version"):
            with self.subTest(option=option), open("/dev/full", "wb") as full:
                with harness.RunDir() as run_dir:
                    run = harness.run_stream(b"", run_dir, args=[option], stdout=full)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, b"hemquiz: write error: No space left on device\n")


if __name__ == "__main__":
    unittest.main()
