"""The manual pages as a fresh clone has them: read with man where the README
says (in the source tree and in the build folder), named by --help, carrying the
project's version and pointing to each other."""

import os
import re
import shlex
import shutil
import subprocess
import unittest
from pathlib import Path

import harness

VERSION = os.environ.get("HEMQUIZ_VERSION", "")
PAGES = ("hemquiz.1", "hemquiz-results.1")


def shown_by_man(command, cwd):
    """What man shows for the command, as plain text; fails when man reports a problem."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=60,
                          env=dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80"))
    if done.returncode != 0 or done.stderr:
        raise AssertionError(f"{command} in {cwd}: status {done.returncode}, {done.stderr!r}")
    return re.sub(rb".\x08", b"", done.stdout).decode()


class ManualPageTest(unittest.TestCase):
    def test_each_page_carries_the_version_and_names_the_other(self):
        for page, other in zip(PAGES, reversed(PAGES)):
            with self.subTest(page):
                text = (harness.source_dir() / "doc" / page).read_text()
                title = text.splitlines()[0]
                self.assertIn(f'"hemquiz {VERSION}"', title)
                see_also = text.split(".SH SEE ALSO\n", 1)[1]
                self.assertIn(f".BR {other[:-2].replace('-', chr(92) + '-')} (1)", see_also)

    @unittest.skipUnless(shutil.which("man"), "no man")
    def test_man_reads_the_pages_where_the_readme_says(self):
        build = Path(os.environ.get("HEMQUIZ_BUILD_DIR", harness.binary().parent))
        for command, cwd, name in (
            (["man", "./doc/hemquiz.1"], harness.source_dir(), "HEMQUIZ(1)"),
            (["man", "./doc/hemquiz-results.1"], harness.source_dir(), "HEMQUIZ-RESULTS(1)"),
            (["man", "./hemquiz.1"], build, "HEMQUIZ(1)"),
        ):
            with self.subTest(command=command, cwd=cwd):
                self.assertTrue(shown_by_man(command, cwd).startswith(name))

    @unittest.skipUnless(shutil.which("man"), "no man")
    def test_the_help_names_a_man_command_that_works_before_any_install(self):
        with harness.RunDir(questions=None) as run_dir:
            run = harness.run_stream(b"", run_dir, args=["--help"])
            command = shlex.split(run.stdout.decode().splitlines()[-1])
            self.assertEqual(command[0], "man")
            self.assertIn("\nOPTIONS\n", shown_by_man(command, run_dir.path))


if __name__ == "__main__":
    unittest.main()
