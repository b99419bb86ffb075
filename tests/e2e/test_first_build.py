"""The README's two commands on a machine with only a C++20 compiler and CMake.

GoogleTest and Python are hidden from a fresh configuration of the source tree
(CMAKE_DISABLE_FIND_PACKAGE_<name>, as though they were not installed).  The
first command must then build and start the quiz, saying once which tests are
left out; the second must not pass, and must name what to install.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import screens

BUILD_TIMEOUT = 900
HIDDEN = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"]


def run(command, **options):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          timeout=BUILD_TIMEOUT, **options)


@unittest.skipUnless(os.environ.get("CMAKE_COMMAND"), "CMAKE_COMMAND is not set")
class WithoutTheTestToolsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="hemquiz-first-build-"))
        cls.build = cls.work / "build"
        cmake = os.environ["CMAKE_COMMAND"]
        cls.ctest = Path(cmake).with_name("ctest")
        cls.configured = run([cmake, "-S", harness.source_dir(), "-B", cls.build, *HIDDEN])
        jobs = str(min(os.cpu_count() or 2, 4))
        cls.built = run([cmake, "--build", cls.build, "-j", jobs])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_first_command_builds_and_starts_the_quiz(self):
        self.assertEqual(self.configured.returncode, 0, self.configured.stderr)
        self.assertEqual(self.built.returncode, 0, self.built.stdout[-2000:] + self.built.stderr)
        started = subprocess.run(["./hemquiz"], cwd=self.build, input=b"", capture_output=True,
                                 timeout=60, start_new_session=True)
        self.assertEqual(started.returncode, 0)
        self.assertTrue(started.stdout.startswith(screens.TITLE_TEXT.encode() + b"\r\n"), started.stdout[:200])

    def test_one_message_names_what_is_left_out_and_what_to_install(self):
        output = self.configured.stdout + self.configured.stderr
        self.assertEqual(output.count("left out"), 1, output)
        self.assertIn("GoogleTest not found: install libgtest-dev", output)
        self.assertIn("Python 3 not found: install python3", output)
        self.assertNotIn("CMake Warning", output)

    def test_the_second_command_fails_naming_what_is_missing(self):
        tested = run([self.ctest, "--test-dir", self.build, "--output-on-failure", "-j4"])
        self.assertNotEqual(tested.returncode, 0, tested.stdout)
        self.assertIn("tests_left_out", tested.stdout)
        self.assertIn("GoogleTest not found: install libgtest-dev", tested.stdout)
        self.assertIn("Python 3 not found: install python3", tested.stdout)


if __name__ == "__main__":
    unittest.main()
