"""End-to-end tests of how hemquiz-results finds and reads its files.

The files come from real runs of hemquiz in the stream form: the end mark that
hemquiz writes over and the one it does not, a results file under another case,
a file whose line ends an editor changed, several files and standard input, and
a /tmp that takes no files.
"""

import os
import shutil
import subprocess
import unittest

import harness
from test_stream import run_keys

ANSWERS = ["A" * 36, "B" * 36, "C" * 36]


def csv_names(out):
    """The names of the CSV rows."""
    return [row.split(",")[0] for row in out.decode().split("\r\n")[1:-1]]


def make_runs(run_dir, people):
    """One complete run per (first name, last name, answers)."""
    for first, last, answers in people:
        done = harness.run_stream(run_keys(answers, names=first + b"\r" + last + b"\r"), run_dir)
        assert done.returncode == 0, done.stdout[-300:]


class EndMark(unittest.TestCase):
    def test_a_name_typed_with_ctrl_z_hides_no_later_run(self):
        # The line editor types Ctrl+Z as code 26 and hemquiz writes it as it is; it appends the
        # next runs after it, since only a 0x1A among the last 128 bytes is its end mark.
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"An\x1an", b"Lee", ANSWERS[0]), (b"Bob", b"Roe", ANSWERS[1]),
                                (b"Cy", b"Doe", ANSWERS[2])])
            self.assertEqual(run_dir.results().count(b"\r\nBASIC PERCENTAGES:\r\n"), 3)
            done = harness.run_results(["--csv"], run_dir.path)
            self.assertEqual(done.stderr, b"")
            self.assertEqual(done.returncode, 0)
            self.assertEqual(csv_names(done.stdout), ["An\u2192n Lee", "Bob Roe", "Cy Doe"])

    def test_what_hemquiz_writes_over_is_the_end(self):
        # A file that ends with a 0x1A and some bytes after it: hemquiz's next block goes where
        # the mark was, so the reader takes the mark as the end, before and after that run.
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"Ann", b"Lee", ANSWERS[0])])
            path = run_dir.file("results.txt")
            path.write_bytes(path.read_bytes() + b"\x1aold\r\n")
            done = harness.run_results(["--csv"], run_dir.path)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr.decode(), "hemquiz-results: results.txt: line 12 "
                             "skipped: after the end mark (byte 0x1A)\n")
            make_runs(run_dir, [(b"Bob", b"Roe", ANSWERS[1])])
            self.assertNotIn(b"\x1a", run_dir.results())
            done = harness.run_results(["--csv"], run_dir.path)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(csv_names(done.stdout), ["Ann Lee", "Bob Roe"])


class FindingTheFile(unittest.TestCase):
    def test_results_file_under_another_case(self):
        # hemquiz appends to the one file whose name differs from results.txt in case only.
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"Ann", b"Lee", ANSWERS[0])])
            os.rename(run_dir.file("results.txt"), run_dir.file("RESULTS.TXT"))
            make_runs(run_dir, [(b"Bob", b"Roe", ANSWERS[1])])
            self.assertEqual(sorted(os.listdir(run_dir.path)), ["RESULTS.TXT", "qfile.txt"])
            done = harness.run_results(["--csv"], run_dir.path)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(csv_names(done.stdout), ["Ann Lee", "Bob Roe"])

    def test_two_files_that_differ_in_case_only(self):
        # Neither is the one hemquiz would take: results.txt is looked for under its own name.
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"Ann", b"Lee", ANSWERS[0])])
            shutil.copyfile(run_dir.file("results.txt"), run_dir.file("Results.txt"))
            os.rename(run_dir.file("results.txt"), run_dir.file("RESULTS.TXT"))
            done = harness.run_results([], run_dir.path)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stderr.decode(),
                             "hemquiz-results: results.txt: No such file or directory\n")


class LineEnds(unittest.TestCase):
    def test_line_feeds_alone_are_read_with_one_notice(self):
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"Ann", b"Lee", ANSWERS[0]), (b"Bob", b"Roe", ANSWERS[1])])
            path = run_dir.file("results.txt")
            path.write_bytes(path.read_bytes().replace(b"\r\n", b"\n"))
            for args in (["--csv"], ["--json"], [], ["--html"]):
                with self.subTest(args=args):
                    done = harness.run_results(args, run_dir.path)
                    self.assertEqual(done.returncode, 0)
                    self.assertEqual(done.stderr.decode(), (
                        "hemquiz-results: results.txt: lines end with LF alone, not with CR LF "
                        "as hemquiz writes them; read all the same\n"))
            self.assertEqual(csv_names(harness.run_results(["--csv"], run_dir.path).stdout),
                             ["Ann Lee", "Bob Roe"])


class SeveralFiles(unittest.TestCase):
    def test_files_and_standard_input_in_the_order_given(self):
        with harness.RunDir() as one, harness.RunDir() as two:
            make_runs(one, [(b"Ann", b"Lee", ANSWERS[0])])
            make_runs(two, [(b"Bob", b"Roe", ANSWERS[1]), (b"Cy", b"Doe", ANSWERS[2])])
            first, second = str(one.file("results.txt")), str(two.file("results.txt"))
            for form in ("--csv", None):
                args = [a for a in (form, second, "-", first) if a]
                with self.subTest(form=form):
                    done = harness.run_results(args, one.path, stdin=one.results())
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    if form == "--csv":
                        self.assertEqual(csv_names(done.stdout),
                                         ["Bob Roe", "Cy Doe", "Ann Lee", "Ann Lee"])
                    else:
                        text = done.stdout.decode()
                        self.assertTrue(text.startswith("Runs: 4\n"), text)
                        rows = text.split("Verdicts\n", 1)[1].splitlines()
                        self.assertEqual([row.split("  ")[0] for row in rows],
                                         ["Bob Roe", "Cy Doe", "Ann Lee", "Ann Lee"])

    def test_a_file_that_cannot_be_read_among_others(self):
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"Ann", b"Lee", ANSWERS[0])])
            done = harness.run_results(["--csv", "missing.txt", "results.txt"], run_dir.path)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stderr.decode(),
                             "hemquiz-results: missing.txt: No such file or directory\n")
            self.assertEqual(csv_names(done.stdout), ["Ann Lee"])


class LargeFiles(unittest.TestCase):
    def test_a_large_file_reads_as_it_does_through_a_pipe(self):
        # A large regular file is read in stretches side by side, standard input as it comes:
        # whatever lies where a stretch begins, both give the same output and the same notices.
        with harness.RunDir() as run_dir:
            make_runs(run_dir, [(b"Ann", b"Lee", ANSWERS[0]), (b"Bob", b"Roe", ANSWERS[1]),
                                (b"Cy", b"Doe", ANSWERS[2])])
            lines = run_dir.results().split(b"\r\n")
            tails = [b"\r\n".join(lines[i + 1:i + 11]) + b"\r\n" for i in range(0, 33, 11)]
            odd = [b"by hand\r\n", b"\r\n".join(lines[:5]) + b"\r\n", b"x" * 3000 + b"\r\n",
                   (b"Lf %d\r\n" + tails[0]).replace(b"\r\n", b"\n"), b"BASIC PERCENTAGES:\r\n"]
            content = b""
            for i in range(4000):
                content += b"Name %d\r\n" % i + tails[i % 3]
                if i % 13 == 0:
                    content += odd[(i // 13) % len(odd)].replace(b"%d", b"%d" % i)
            content += b"\x1aold\r\n"
            run_dir.file("results.txt").write_bytes(content)
            for form in (None, "--html", "--csv", "--json"):
                with self.subTest(form=form):
                    args = [form] if form else []
                    whole = harness.run_results(args + ["results.txt"], run_dir.path)
                    piped = harness.run_results(args + ["-"], run_dir.path, stdin=content)
                    self.assertEqual(whole.returncode, 1, whole.stderr[-300:])
                    self.assertEqual(whole.returncode, piped.returncode)
                    self.assertEqual(whole.stderr.replace(b"results.txt", b"standard input"),
                                     piped.stderr)
                    self.assertEqual(whole.stdout, piped.stdout)
                    self.assertIn(b"Name 3999", whole.stdout)


def without_tmp(command):
    """The command with an empty, read-only /tmp of its own (a mount namespace), or None."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    probe = subprocess.run([unshare, "-rm", "sh", "-c", "mount -t tmpfs -o ro tmpfs /tmp"],
                           capture_output=True)
    if probe.returncode != 0:
        return None
    # The program is opened before /tmp is covered and run through that descriptor: the build
    # folder may itself be under /tmp (a clone made with mktemp, say). The working folder stays
    # reachable for the same reason: a process keeps the folder it is in.
    program, *args = command
    return [unshare, "-rm", "sh", "-c",
            'exec 3<"$1" && shift && mount -t tmpfs -o ro tmpfs /tmp && exec /proc/self/fd/3 "$@"',
            "sh", program, *args]


class NoTemporaryFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_dir = harness.RunDir()
        make_runs(cls.run_dir, [(b"Ann", b"Lee", ANSWERS[0])])
        # 10,047 lines: 913 runs and four lines more.
        block = cls.run_dir.results()
        cls.run_dir.file("results.txt").write_bytes(block * 913 + b"by\r\nhand\r\n" * 2)
        cls.prefix = without_tmp([str(harness.results_binary())])

    @classmethod
    def tearDownClass(cls):
        cls.run_dir.cleanup()

    def run_without_tmp(self, args, stdin=None, env=None):
        if self.prefix is None:
            self.skipTest("no mount namespace for a /tmp of its own (unshare -rm)")
        environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        environment.update(env or {})
        return subprocess.run(self.prefix + list(args), cwd=self.run_dir.path, input=stdin,
                              capture_output=True, env=environment,
                              timeout=harness.DEFAULT_TIMEOUT)

    def test_a_regular_file_needs_no_temporary_file(self):
        done = self.run_without_tmp(["results.txt"], env={"TMPDIR": "/tmp"})
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(), "hemquiz-results: results.txt: lines 10044-10047 "
                         "skipped: not part of a whole run\n")
        rows = done.stdout.decode().split("Verdicts\n", 1)[1].splitlines()
        self.assertEqual(len(rows), 913)

    def test_standard_input_is_copied_into_tmpdir(self):
        # The folder is named from the working folder: /tmp, where the others are, is hidden.
        spool = self.run_dir.file("spool")
        spool.mkdir()
        try:
            done = self.run_without_tmp(["-"], stdin=self.run_dir.results(),
                                        env={"TMPDIR": "spool"})
            self.assertEqual(done.returncode, 1, done.stderr)
            rows = done.stdout.decode().split("Verdicts\n", 1)[1].splitlines()
            self.assertEqual(len(rows), 913)
            self.assertEqual(os.listdir(spool), [])  # the copy has no name
        finally:
            spool.rmdir()

    def test_a_tmpdir_that_takes_no_file_is_named_with_the_real_error(self):
        done = self.run_without_tmp(["-"], stdin=self.run_dir.results(), env={"TMPDIR": "/tmp"})
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(), "hemquiz-results: standard input: Read-only file "
                         "system (a copy kept for the second reading, in /tmp)\n")


if __name__ == "__main__":
    unittest.main()
