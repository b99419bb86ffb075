"""A class on one machine: students under accounts of their own append to one
results.txt in a shared folder.  Two real accounts are made for the test
(useradd, with names of its own) and removed afterwards; the tests run only as
root.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import screens

CRLF = b"\r\n"
DEADLINE = 60.0
TOOLS = ("useradd", "userdel", "groupadd", "groupdel", "setpriv")


keys = screens.whole_run_keys


def why_no_accounts():
    if os.geteuid() != 0:
        return "making accounts needs root"
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


@unittest.skipUnless(harness.binary_ready(), "HEMQUIZ_BINARY does not name the built program")
class ClassTest(unittest.TestCase):
    def setUp(self):
        reason = why_no_accounts()
        if reason:
            self.skipTest(reason)
        tag = f"hqc{os.getpid() % 100000}"
        self.group = tag
        self.accounts = [tag + "a", tag + "b"]
        self.command("groupadd", self.group)
        self.addCleanup(subprocess.run, ["groupdel", self.group], capture_output=True)
        for account in self.accounts:
            self.command("useradd", "-M", "-N", "-g", self.group, "-d", "/nonexistent",
                         "-s", "/usr/sbin/nologin", account)
            self.addCleanup(subprocess.run, ["userdel", account], capture_output=True)
        self.root = Path(tempfile.mkdtemp(prefix="hemquiz-class-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        # A copy of the program and its questions that every account may read.
        self.program = self.root / "hemquiz"
        shutil.copyfile(harness.binary(), self.program)
        os.chmod(self.program, 0o755)

    def command(self, *command):
        result = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, f"{command[0]}: {result.stderr}")

    def folder(self, mode, group=True):
        folder = self.root / f"class-{mode:o}"
        folder.mkdir()
        if group:
            shutil.chown(folder, group=self.group)
        os.chmod(folder, mode)
        shutil.copyfile(harness.question_file(), folder / "qfile.txt")
        os.chmod(folder / "qfile.txt", 0o644)
        return folder

    def run_as(self, account, folder, first):
        """A whole run under `account` with the usual umask 022; its output."""
        result = subprocess.run(
            ["setpriv", f"--reuid={account}", f"--regid={self.group}", "--init-groups",
             str(self.program)],
            input=keys(first), capture_output=True, cwd=folder, timeout=DEADLINE,
            preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_two_accounts_append_to_one_file(self):
        cases = [
            # the folder's mode and group, what a new results.txt gets
            ("a group folder with setgid", 0o2775, True, 0o664),
            ("a sticky folder that everyone may write, as /tmp", 0o1777, False, 0o666),
        ]
        for name, mode, group, file_mode in cases:
            with self.subTest(name):
                folder = self.folder(mode, group)
                for account, first in zip(self.accounts, [b"First", b"Second"]):
                    shown = self.run_as(account, folder, first)
                    self.assertNotIn(b" in line ", shown[-300:], f"{account}: {shown[-300:]!r}")
                results = folder / "results.txt"
                info = results.stat()
                self.assertEqual(info.st_mode & 0o777, file_mode)
                blocks = results.read_bytes().split(CRLF)
                self.assertEqual([blocks[0], blocks[11]], [b"First Lee", b"Second Lee"])
                self.assertEqual(len(blocks), 23)
                self.assertFalse((folder / "results.txt.lock").exists())


if __name__ == "__main__":
    unittest.main()
