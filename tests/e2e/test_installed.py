"""End-to-end tests of an installed hemquiz, run in folders of its user's.

The project is configured for a prefix of the test's own, built and installed
there once for the whole class; the installed program is then run in the
stream form.  It reads qfile.txt from the current folder when that folder has
one (under its exact name or the one name that differs in case only), and
otherwise the copy installed in <prefix>/share/hemquiz; results.txt is always
written in the current folder.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from test_stream import CRLF, OPENING, fatal_at_end, results_block, run_keys

BUILD_TIMEOUT = 900


def main_build_setting(name):
    """A setting of the build under test, from its CMakeCache.txt (empty when unset)."""
    cache = Path(os.environ.get("HEMQUIZ_BUILD_DIR", "")) / "CMakeCache.txt"
    if not cache.is_file():
        return ""
    found = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache.read_text(), re.M)
    return found.group(1) if found else ""


@unittest.skipUnless(os.environ.get("CMAKE_COMMAND"), "CMAKE_COMMAND is not set")
class InstalledProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="hemquiz-install-"))
        cls.prefix = cls.work / "prefix"
        build = cls.work / "build"
        cmake = os.environ["CMAKE_COMMAND"]
        configure = [cmake, "-S", str(harness.source_dir()), "-B", str(build),
                     f"-DCMAKE_INSTALL_PREFIX={cls.prefix}", "-DCMAKE_BUILD_TYPE=Debug",
                     "-DBUILD_TESTING=OFF", "-DHEMQUIZ_BENCH=OFF"]
        for name in ("CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS"):
            value = main_build_setting(name)
            if value:
                configure.append(f"-D{name}={value}")
        jobs = str(min(os.cpu_count() or 2, 4))
        for step in (configure,
                     [cmake, "--build", str(build), "--target", "hemquiz", "hemquiz-results", "-j", jobs],
                     [cmake, "--install", str(build)]):
            done = subprocess.run(step, capture_output=True, text=True, timeout=BUILD_TIMEOUT)
            if done.returncode != 0:
                shutil.rmtree(cls.work, ignore_errors=True)
                raise AssertionError(f"{' '.join(step)} failed:\n{done.stdout}\n{done.stderr}")
        cls.program = cls.prefix / "bin" / "hemquiz"
        cls.installed_qfile = cls.prefix / "share" / "hemquiz" / "qfile.txt"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_in(self, run_dir, keys=run_keys("A" * 36), args=()):
        return harness.run_stream(keys, run_dir, program=self.program, args=args)

    def own_question_file(self, first_choice):
        """The shipped file with another text for question 1's first choice."""
        shipped = harness.question_file().read_bytes().split(CRLF)
        return CRLF.join([first_choice] + shipped[1:])

    def first_question_shows(self, run, choice):
        head = OPENING + b"Type your 1st name? "
        self.assertEqual(run.stdout[: len(head)], head, run.stdout[-300:])
        self.assertIn(b"QUESTION # 1 " + CRLF + CRLF + choice + CRLF, run.stdout)

    def test_installed_files(self):
        for relative in ("bin/hemquiz", "share/man/man1/hemquiz.1", "share/hemquiz/qfile.txt",
                         "share/doc/hemquiz/README.md", "share/doc/hemquiz/CHANGELOG.md",
                         "share/doc/hemquiz/LICENSE"):
            with self.subTest(relative):
                self.assertTrue((self.prefix / relative).is_file())

    def test_an_empty_folder_takes_the_installed_question_file(self):
        before = self.installed_qfile.read_bytes()
        with harness.RunDir(questions=None) as run_dir:
            run = self.run_in(run_dir)
            self.assertEqual(run.returncode, 0, run.stdout[-300:])
            self.first_question_shows(run, harness.shipped_choices()[0])
            self.assertEqual(run.results, results_block(b"Ann Lee", "A" * 36))
            self.assertEqual(sorted(p.name for p in run_dir.path.iterdir()), ["results.txt"])
        self.assertEqual(self.installed_qfile.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.installed_qfile.parent.iterdir()),
                         ["qfile.txt"])

    def test_the_current_folder_comes_first(self):
        own = b"A. a question file of the folder's own"
        for name in ("qfile.txt", "QFILE.TXT", "Qfile.txt"):
            with self.subTest(name), harness.RunDir(questions=None) as run_dir:
                run_dir.file(name).write_bytes(self.own_question_file(own))
                run = self.run_in(run_dir)
                self.assertEqual(run.returncode, 0)
                self.first_question_shows(run, own)

    def test_a_faulty_file_of_the_current_folder_is_reported(self):
        # The folder's own file is taken even when it cannot be read to the end.
        shipped = harness.question_file().read_bytes()
        first_107 = CRLF.join(shipped.split(CRLF)[:107]) + CRLF
        with harness.RunDir(questions=first_107) as run_dir:
            run = self.run_in(run_dir)
        self.assertRegex(run.stdout, b"\\A" + fatal_at_end("Input past end of file", 30).pattern)
        self.assertIsNone(run.results)

    def test_no_question_file_anywhere(self):
        hidden = self.installed_qfile.with_name("qfile.txt.hidden")
        self.installed_qfile.rename(hidden)
        try:
            with harness.RunDir(questions=None) as run_dir:
                run = self.run_in(run_dir)
        finally:
            hidden.rename(self.installed_qfile)
        self.assertRegex(run.stdout, b"\\A" + fatal_at_end("File not found", 15).pattern)
        self.assertEqual(run.returncode, 0)
        self.assertIsNone(run.results)

    def test_help_names_the_installed_question_file(self):
        with harness.RunDir(questions=None) as run_dir:
            run = self.run_in(run_dir, keys=b"", args=["--help"])
        self.assertIn(b"\n  " + str(self.installed_qfile).encode() + b"\n", run.stdout)


if __name__ == "__main__":
    unittest.main()
