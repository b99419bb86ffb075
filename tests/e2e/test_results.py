"""End-to-end tests of hemquiz-results on the results.txt that real runs made.

Complete questionnaires are run in the stream form, each answering differently;
then hemquiz-results reads the file they made, and every field of its CSV and
JSON forms is compared with what the runs answered.  The expected values come
from the answer key and the question groups of test_stream, not from the
reader's own tables.
"""

import csv
import fcntl
import io
import json
import os
import re
import subprocess
import unittest

import harness
from test_stream import GROUPS, INCONCLUSIVE, MIXED, pattern, run_keys, scored, tally, verdicts

FIELDS = ["name", "left", "right", "mixed",
          "visual", "problems", "solving", "communication", "reasoning", "wholes"]

# First and last name as typed, and the full name the file keeps (code page 437 bytes).
PEOPLE = [
    (b"Ann", b"Lee", b"Ann Lee"),
    (b'"Lee, Ann"', b"Smith", b"Lee, Ann Smith"),
    (b"Ren\x82", b"M\x81ller", b"Ren\x82 M\x81ller"),  # René Müller
    (b'O"Brien', b'"Q"', b'O"Brien Q'),
    (b"", b"", b" "),
    (b"Bob", b"Roe", b"Bob Roe"),
]
ANSWERS = [
    "A" * 36,
    MIXED,
    "C" * 36,
    pattern("L", "LLRRI", "LLRRII", "RRIIL", "LLRR", "RRII", "IILL"),  # every group a tie
    pattern("I", "IIIII", "IIIIII", "IIIII", "IIII", "IIII", "IIII"),
    "B" * 36,
]


def percentages(answers):
    return [(count * 277 + 50) // 100 for count in tally(scored(answers))]


def verdict_letters(answers):
    """L, R, I or None (inconclusive) for the six groups."""
    letters = []
    for (questions, *sentences), verdict in zip(GROUPS, verdicts(answers)):
        letters.append(None if verdict == INCONCLUSIVE else "LRI"[sentences.index(verdict)])
    return letters


def expected_record(full_name, answers):
    values = [full_name.decode("cp437")] + percentages(answers) + verdict_letters(answers)
    return dict(zip(FIELDS, values))


class GroupOfRuns(unittest.TestCase):
    """One folder where the whole group has taken the questionnaire."""

    @classmethod
    def setUpClass(cls):
        cls.run_dir = harness.RunDir()
        for (first, last, _), answers in zip(PEOPLE, ANSWERS):
            run = harness.run_stream(run_keys(answers, names=first + b"\r" + last + b"\r"),
                                     cls.run_dir)
            assert run.returncode == 0, run.stdout[-300:]
        cls.expected = [expected_record(full, answers)
                        for (_, _, full), answers in zip(PEOPLE, ANSWERS)]
        cls.file_before = cls.run_dir.results()

    @classmethod
    def tearDownClass(cls):
        cls.run_dir.cleanup()

    def results(self, *args, lang="C.UTF-8"):
        done = harness.run_results(args, self.run_dir.path, lang)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)
        return done.stdout

    def test_csv_field_by_field(self):
        out = self.results("--csv")
        self.assertTrue(out.endswith(b"\r\n"))
        self.assertNotIn(b"\n", out.replace(b"\r\n", b""))  # every row ends with CR LF
        rows = list(csv.reader(io.StringIO(out.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], FIELDS)
        self.assertEqual(len(rows) - 1, len(self.expected))
        for row, want in zip(rows[1:], self.expected):
            with self.subTest(name=want["name"]):
                got = dict(zip(FIELDS, row))
                for field in FIELDS:
                    expected = want[field]
                    expected = "" if expected is None else str(expected)
                    self.assertEqual(got[field], expected, field)

    def test_json_field_by_field(self):
        records = json.loads(self.results("--json").decode("utf-8"))
        self.assertEqual(len(records), len(self.expected))
        for got, want in zip(records, self.expected):
            with self.subTest(name=want["name"]):
                self.assertEqual(list(got), FIELDS)
                for field in FIELDS:
                    self.assertEqual(got[field], want[field], field)
                for field in ("left", "right", "mixed"):
                    self.assertIs(type(got[field]), int)

    def test_summary_in_a_utf8_locale(self):
        text = self.results().decode("utf-8")
        self.assertTrue(text.startswith(f"Runs: {len(self.expected)}\n"))
        self.assertIn("\u2588", text)
        self.assert_group_counts(text)
        rows = text.split("Verdicts\n", 1)[1].splitlines()
        self.assertEqual(len(rows), len(self.expected))
        for row, want in zip(rows, self.expected):
            with self.subTest(name=want["name"]):
                self.assertTrue(row.startswith(want["name"]), row)
                numbers = [str(want[f]) for f in ("left", "right", "mixed")]
                letters = [want[f] or "-" for f in FIELDS[4:]]
                self.assertEqual(row[len(want["name"]):].split()[-9:], numbers + letters)
        # The summary lines up: every run row is as long as the widest one.
        widths = {len(row.rstrip()) for row in rows}
        self.assertEqual(len(widths), 1, rows)

    def test_summary_in_an_ascii_locale(self):
        text = self.results(lang="C").decode("ascii")
        self.assertNotIn("\u2588", text)
        self.assertIn(" #", text)
        self.assertIn("\nRen? M?ller ", text)
        self.assert_group_counts(text)

    def assert_group_counts(self, text):
        titles = ["visual information", "simple and complex problems",
                  "convergent and divergent solving", "oral and visual communication",
                  "rational and creative reasoning", "parts and wholes"]
        for field, title in zip(FIELDS[4:], titles):
            letters = [want[field] for want in self.expected]
            counts = [letters.count(letter) for letter in ("L", "R", "I", None)]
            match = re.search("^" + re.escape(title) + r" +(\d+) +(\d+) +(\d+) +(\d+)$", text,
                              re.MULTILINE)
            self.assertIsNotNone(match, title)
            self.assertEqual([int(n) for n in match.groups()], counts, title)

    def test_histogram_bins(self):
        text = self.results(lang="C").decode("ascii")
        for title, share in (("Left brain", "left"), ("Right brain", "right"),
                             ("Mixed brain", "mixed")):
            section = text.split(title + "\n", 1)[1].split("\n\n", 1)[0].splitlines()
            self.assertEqual(len(section), 10)
            values = [want[share] for want in self.expected]
            for row, low in zip(section, range(0, 100, 10)):
                high = 100 if low == 90 else low + 9
                count = sum(low <= v <= high for v in values)
                self.assertEqual(row.split()[:2], [f"{low}-{high}", str(count)], title)
                self.assertEqual("#" in row, count > 0, row)

    def test_the_file_is_only_read(self):
        for args in ([], ["--csv"], ["--json"]):
            self.results(*args)
        self.assertEqual(self.run_dir.results(), self.file_before)


class DamagedFile(unittest.TestCase):
    def test_skipped_lines_are_named_and_the_runs_still_found(self):
        with harness.RunDir() as run_dir:
            for answers in ("A" * 36, "B" * 36):
                self.assertEqual(harness.run_stream(run_keys(answers), run_dir).returncode, 0)
            lines = [line + b"\r\n" for line in run_dir.results().split(b"\r\n")[:-1]]
            first, second, torn = lines[:11], lines[11:], lines[:4]
            run_dir.file("results.txt").write_bytes(
                b"written by hand\r\n" + b"".join(first + torn + second) + b"\x1aleft over\r\n")
            done = harness.run_results(["--csv"], run_dir.path)
            self.assertEqual(done.returncode, 1)
            rows = done.stdout.decode().split("\r\n")
            self.assertEqual([row.split(",")[0] for row in rows[1:-1]], ["Ann Lee", "Ann Lee"])
            self.assertEqual(done.stderr.decode().splitlines(), [
                "hemquiz-results: results.txt: line 1 skipped: not part of a whole run",
                "hemquiz-results: results.txt: lines 13-16 skipped: not part of a whole run",
                "hemquiz-results: results.txt: line 28 skipped: after the end mark (byte 0x1A)",
            ])

    def test_missing_and_unreadable_files(self):
        with harness.RunDir() as run_dir:
            for args, name in (([], "results.txt"), (["other.txt"], "other.txt"),
                               (["."], ".")):
                with self.subTest(args=args):
                    done = harness.run_results(args, run_dir.path)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, b"")
                    lines = done.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(f"hemquiz-results: {name}: "), lines)

    def test_an_empty_file(self):
        with harness.RunDir() as run_dir:
            run_dir.file("results.txt").write_bytes(b"")
            self.assertEqual(harness.run_results(["--json"], run_dir.path).stdout, b"[]\n")
            self.assertEqual(harness.run_results(["--csv"], run_dir.path).stdout,
                             (",".join(FIELDS) + "\r\n").encode())
            self.assertTrue(harness.run_results([], run_dir.path).stdout.startswith(b"Runs: 0\n"))


class AppendInProgress(unittest.TestCase):
    def test_a_block_being_appended_is_waited_for(self):
        # hemquiz holds an exclusive lock on results.txt while it appends a block; the reader
        # started meanwhile must not meet the block half written.
        with harness.RunDir() as run_dir:
            self.assertEqual(harness.run_stream(run_keys("A" * 36), run_dir).returncode, 0)
            block = run_dir.results()
            path = run_dir.file("results.txt")
            with open(path, "ab") as appending:
                fcntl.flock(appending, fcntl.LOCK_EX)
                appending.write(block[:200])
                appending.flush()
                reader = self.start_reader(run_dir)
                self.wait_until_open(reader.pid, path)
                appending.write(block[200:])
                appending.flush()
                fcntl.flock(appending, fcntl.LOCK_UN)
            out, err = reader.communicate(timeout=harness.DEFAULT_TIMEOUT)
            self.assertEqual(err, b"")
            self.assertEqual(reader.returncode, 0)
            self.assertEqual(out.count(b"\r\nAnn Lee,"), 2)

    def test_a_block_being_appended_on_a_share_is_waited_for(self):
        # On a share the kernel's locks of another machine are not seen here: only the lock file
        # that hemquiz makes beside results.txt tells that a block is going in.
        with harness.RunDir() as run_dir:
            self.assertEqual(harness.run_stream(run_keys("A" * 36), run_dir).returncode, 0)
            block = run_dir.results()
            path = run_dir.file("results.txt")
            lock_file = run_dir.file("results.txt.lock")
            lock_file.write_bytes(b"lab3.school.example 4711\n")  # another machine's run
            with open(path, "ab") as appending:
                appending.write(block[:200])
                appending.flush()
                reader = self.start_reader(run_dir)
                self.wait_until_open(reader.pid, path)
                appending.write(block[200:])
                appending.flush()
            lock_file.unlink()
            out, err = reader.communicate(timeout=harness.DEFAULT_TIMEOUT)
            self.assertEqual(err, b"")
            self.assertEqual(reader.returncode, 0)
            self.assertEqual(out.count(b"\r\nAnn Lee,"), 2)
            # The file is only read: nothing was made beside it.
            self.assertEqual(sorted(os.listdir(run_dir.path)), ["qfile.txt", "results.txt"])

    def start_reader(self, run_dir):
        """hemquiz-results --csv started in run_dir, its output and errors piped."""
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return subprocess.Popen([str(harness.results_binary()), "--csv"], cwd=run_dir.path,
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def wait_until_open(self, pid, path, timeout=harness.DEFAULT_TIMEOUT):
        """Until the process has the file open (it then meets the lock)."""
        target = os.path.realpath(path)

        def opened():
            try:
                fds = os.listdir(f"/proc/{pid}/fd")
            except FileNotFoundError:
                self.fail("hemquiz-results ended before it opened the file")
            for fd in fds:
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                        return True
                except OSError:
                    continue
            return False

        # Polled often: the file is open only for a moment before the lock is met.
        harness.wait_until(opened, "hemquiz-results to open the file", timeout, interval=0.001)


class Arguments(unittest.TestCase):
    def version(self):
        text = (harness.source_dir() / "CMakeLists.txt").read_text()
        return re.search(r"project\(hemquiz VERSION ([0-9.]+)", text).group(1)

    def test_help_and_version(self):
        with harness.RunDir() as run_dir:
            for option in ("--help", "-h"):
                done = harness.run_results([option], run_dir.path)
                self.assertEqual(done.returncode, 0, option)
                self.assertTrue(done.stdout.startswith(
                    b"Usage: hemquiz-results [--csv | --json | --html] [FILE]..."), option)
            done = harness.run_results(["--version"], run_dir.path)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout.decode(), f"hemquiz-results (hemquiz) {self.version()}\n")

    def test_man_page_names_the_version(self):
        page = (harness.source_dir() / "doc" / "hemquiz-results.1").read_text()
        self.assertIn(f'"hemquiz {self.version()}"', page.splitlines()[0])

    def test_wrong_arguments(self):
        with harness.RunDir() as run_dir:
            for args in (["--cvs"], ["--csv", "--json"], ["--json", "--html"], ["-", "-"]):
                with self.subTest(args=args):
                    done = harness.run_results(args, run_dir.path)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, b"")
                    self.assertIn(b"hemquiz-results: ", done.stderr)


if __name__ == "__main__":
    unittest.main()
