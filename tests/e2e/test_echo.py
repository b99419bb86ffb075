"""The echo to the printer: Shift+F12 switches it, the text goes to the spooler command `lp`."""
import os
import shutil
import stat
import tempfile
import unittest

import pexpect

import harness
import screens

SHIFT_F12 = "\x1b[24;2~"


class EchoTest(unittest.TestCase):
    def setUp(self):
        self.run_dir = tempfile.mkdtemp(prefix="hemquiz-echo-")
        shutil.copy(harness.question_file(), self.run_dir)
        self.bin_dir = os.path.join(self.run_dir, "bin")
        os.mkdir(self.bin_dir)
        self.printout = os.path.join(self.run_dir, "printout")

    def tearDown(self):
        shutil.rmtree(self.run_dir, ignore_errors=True)

    def fake_spooler(self, script):
        path = os.path.join(self.bin_dir, "lp")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(path, stat.S_IRWXU)

    def spawn(self, path):
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", PATH=path)
        return pexpect.spawn(str(harness.binary()), cwd=self.run_dir, env=env, dimensions=(25, 80),
                             encoding="utf-8", timeout=20)

    def wait_for_file(self, needle):
        def printed():
            try:
                with open(self.printout, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                return None
            return data if needle in data else None

        return harness.wait_until(printed, f"{needle!r} at the printer", timeout=20, interval=0.05)

    def test_echoed_screen_text_reaches_the_spooler(self):
        self.fake_spooler(f'cat > "{self.printout}"')
        child = self.spawn(self.bin_dir + os.pathsep + os.environ["PATH"])
        child.expect("TARNOVELL")
        child.send(SHIFT_F12)  # echo on; the echo key is also a key: it passes the title pause
        child.expect("enjoy!")
        child.send(SHIFT_F12)  # echo off: the print job ends
        data = self.wait_for_file(b"start.\r\n")
        self.assertIn(b"This program is going to present you with 36 questions\r\n", data)
        self.assertIn(b"    When you are ready to begin just press a key to start.\r\n", data)
        self.assertNotIn(b"TARNOVELL", data)  # written before the echo was on
        child.terminate(force=True)

    def test_missing_spooler_is_a_device_timeout(self):
        child = self.spawn(self.bin_dir)  # no lp anywhere on this PATH
        child.expect("TARNOVELL")
        child.send(SHIFT_F12)
        child.expect(r"Device timeout in line \d+ of module HEMQUIZ  at address [0-9A-F]{4}:[0-9A-F]{4}")
        child.expect(screens.HIT_ANY_KEY)
        # Keys typed in the prompt's first moment are discarded: press until one counts.
        def key_taken():
            child.send("x")
            return child.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=0.3) == 0

        harness.wait_until(key_taken, "the key prompt to take a key", timeout=20, interval=0)
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)


if __name__ == "__main__":
    unittest.main()
