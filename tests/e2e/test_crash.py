"""A crash restores the terminal and reports the low-level fault with exit status 255."""
import io
import os
import re
import shutil
import signal
import tempfile
import termios
import unittest

import pexpect

import harness


class CrashTest(unittest.TestCase):
    def test_fault_signals_restore_the_terminal_and_report(self):
        cases = [
            (signal.SIGSEGV, "R6021", "- invalid memory access"),
            (signal.SIGBUS, "R6022", "- bus error"),
            (signal.SIGFPE, "R6023", "- floating-point fault"),
            (signal.SIGABRT, "R6024", "- abnormal program termination"),
        ]
        for number, code, description in cases:
            with self.subTest(signal=number.name):
                run_dir = tempfile.mkdtemp(prefix="hemquiz-crash-")
                self.addCleanup(shutil.rmtree, run_dir, True)
                shutil.copy(harness.question_file(), run_dir)
                env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
                child = pexpect.spawn(str(harness.binary()), cwd=run_dir, env=env,
                                      dimensions=(25, 80), timeout=20)
                self.addCleanup(child.terminate, True)
                seen = io.BytesIO()
                child.logfile_read = seen
                child.expect("continue")
                # Raw mode is on while the program runs.
                self.assertFalse(termios.tcgetattr(child.child_fd)[3] & termios.ICANON)
                os.kill(child.pid, number)
                # The terminal is given back first, so its own output processing may add a CR.
                child.expect(f"\r+\nrun-time error {code}\r+\n{re.escape(description)}\r+\n"
                             .encode())
                lflag = termios.tcgetattr(child.child_fd)[3]
                child.expect(pexpect.EOF)
                child.close()
                self.assertEqual(child.exitstatus, 255)
                self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO,
                                "terminal modes not restored")
                self.assertIn(b"\x1b[?25h", seen.getvalue(), "cursor not shown again")


if __name__ == "__main__":
    unittest.main()
