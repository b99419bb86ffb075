"""results.txt on a share that several machines append to: one folder mounted
twice with sshfs over an sshd of the test's own on 127.0.0.1, ten runs through
each mount finishing at once, several rounds.  Every block must be there once,
whole, and unmixed, and every run must end without an error.

The kernel's locks stay inside each mount, and each mount caches the file's
size; only the lock file beside results.txt, O_APPEND passed on to the server
and the size asked afresh keep the blocks apart.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
import screens
import sshfs_share

CRLF = b"\r\n"
DEADLINE = 120.0  # twenty runs on a share, on what may be two busy cores
COPIES_PER_MOUNT = 10
ROUNDS = 3
PROMPT = screens.CHOICE_PROMPT.encode()


keys = screens.whole_run_keys


def first_name(mount, round_number, copy):
    # Long enough for the block to outgrow the file service's 512-byte buffer.
    return b"M%dR%dC%02d" % (mount, round_number, copy) + b"x" * 200


class ShareRun:
    """The program in the stream form in a mount's folder, its output in a local file."""

    def __init__(self, test, folder, output, run_keys):
        self.output = output
        self.keys = run_keys
        with open(output, "wb") as out:
            self.proc = subprocess.Popen([str(harness.binary())], stdin=subprocess.PIPE,
                                         stdout=out, stderr=subprocess.STDOUT, cwd=folder,
                                         start_new_session=True)
        test.addCleanup(self.kill)

    def at_last_question(self):
        shown = self.output.read_bytes()
        return shown.endswith(PROMPT) and b"QUESTION # 36 " in shown[-2000:]

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass


@unittest.skipUnless(harness.binary_ready(), "HEMQUIZ_BINARY does not name the built program")
class ShareTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        reason = sshfs_share.missing_tools()
        if reason:
            self.skipTest(reason)
        self.share = sshfs_share.Share(2)
        try:
            self.share.__enter__()
        except sshfs_share.Share.SetupFailed as failure:
            self.skipTest(f"no sshfs share here: {failure}")
        self.addCleanup(self.share.close)
        self.local = Path(tempfile.mkdtemp(prefix="hemquiz-share-out-"))
        self.addCleanup(shutil.rmtree, self.local, True)
        shutil.copyfile(harness.question_file(), self.share.folder / "qfile.txt")

    def block_tail(self):
        """Lines 2 to 11 of every block here: all runs give the same answers."""
        with harness.RunDir() as run_dir:
            result = harness.run_stream(keys(b"Ann"), run_dir, timeout=DEADLINE)
            self.assertEqual(result.returncode, 0)
            return result.results.split(CRLF)[1:11]

    def run_round(self, round_number):
        """Twenty runs, ten per mount, released together at their last answer."""
        runs = []
        for mount_number, mount in enumerate(self.share.mounts, start=1):
            for copy in range(COPIES_PER_MOUNT):
                first = first_name(mount_number, round_number, copy)
                output = self.local / f"out-{round_number}-{mount_number}-{copy}"
                runs.append((first, ShareRun(self, mount, output, keys(first))))
        for _, run in runs:
            run.proc.stdin.write(run.keys[:-1])
            run.proc.stdin.flush()
        harness.wait_until(lambda: all(run.at_last_question() for _, run in runs),
                           what="every run at its last question", timeout=DEADLINE)
        for _, run in runs:
            run.proc.stdin.write(run.keys[-1:])
        for _, run in runs:
            run.proc.stdin.close()
        for first, run in runs:
            try:
                status = run.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.fail(f"run {first[:8]!r} did not end")
            shown = run.output.read_bytes()
            self.assertEqual(status, 0, shown[-300:])
            self.assertNotIn(b" in line ", shown[-300:], f"run {first[:8]!r} failed")
        return [first for first, _ in runs]

    def test_two_mounts_appending_at_once(self):
        tail = self.block_tail()
        # The first block of all goes where an end mark stands, the one case without O_APPEND.
        earlier = b"".join(line + CRLF for line in [b"Earlier Person"] + tail)
        (self.share.folder / "results.txt").write_bytes(earlier + b"\x1a")
        expected = [b"Earlier Person"]
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number):
                expected += [first + b" Lee" for first in self.run_round(round_number)]
                content = (self.share.folder / "results.txt").read_bytes()
                self.assertTrue(content.endswith(CRLF), content[-200:])
                lines = content.split(CRLF)[:-1]
                self.assertEqual(len(lines) % 11, 0, "a block torn short or mixed")
                names = []
                for start in range(0, len(lines), 11):
                    block = lines[start:start + 11]
                    self.assertEqual(block[1:], tail, f"block {start // 11 + 1} is not whole")
                    names.append(block[0])
                lost = len(set(expected) - set(names))
                doubled = len(names) - len(set(names))
                self.assertEqual((lost, doubled), (0, 0),
                                 f"of {len(expected)} blocks, {lost} lost and {doubled} doubled")
                self.assertEqual(sorted(names), sorted(expected))
                self.assertFalse((self.share.folder / "results.txt.lock").exists(),
                                 "the lock file is left behind")


if __name__ == "__main__":
    unittest.main()
