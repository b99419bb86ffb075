"""End-to-end tests of hemquiz --record FILE and of hemquiz-results reading such a record.

Real runs in the stream form: completed ones, a break, a fatal error and a
terminating signal each add one line to the record; results.txt stays as it is
without the option; and hemquiz-results shows the record's runs with their date
and duration, in every form, and lists the runs that did not finish.
"""

import csv
import fcntl
import html.parser
import io
import json
import os
import re
import resource
import signal
import socket
import subprocess
import unittest

import harness
from test_stream import MIXED, run_keys

ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+02:00$")
# A zone two hours east of Greenwich, whatever the machine's own.
ENV = {"TZ": "XYZ-2"}
GROUPS = ["visual", "problems", "solving", "communication", "reasoning", "wholes"]


def record_lines(path):
    return [json.loads(line) for line in path.read_bytes().decode("utf-8").splitlines()]


def run(run_dir, keys, *args):
    return harness.run_stream(keys, run_dir, args=("--record", "record.jsonl", *args))


class Cells(html.parser.HTMLParser):
    """The text of the cells of each table, by the table's class."""

    def __init__(self):
        super().__init__()
        self.tables, self.current, self.cell = {}, None, None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.current = self.tables.setdefault(dict(attrs).get("class"), [])
        elif tag == "tr" and self.current is not None:
            self.current.append([])
        elif tag in ("td", "th") and self.current is not None:
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self.current = None
        elif tag in ("td", "th") and self.cell is not None:
            self.current[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


class Record(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ.update(ENV)
        cls.run_dir = harness.RunDir()
        cls.people = [(b"Ann", b"Lee", "A" * 36), (b"Ren\x82", b"M\x81ller", MIXED)]
        for first, last, answers in cls.people:
            done = run(cls.run_dir, run_keys(answers, names=first + b"\r" + last + b"\r"))
            assert done.returncode == 0, done.stdout[-300:]
        # A break at the fifth question, after four answers.
        keys = run_keys("ABCA", names=b"Bob\rRoe\r")
        cls.broken = run(cls.run_dir, keys + b"\x03")
        cls.lines = record_lines(cls.run_dir.file("record.jsonl"))

    @classmethod
    def tearDownClass(cls):
        cls.run_dir.cleanup()
        for name in ENV:
            os.environ.pop(name, None)

    def test_one_whole_line_per_run(self):
        self.assertEqual(len(self.lines), 3)
        for line, (first, last, answers) in zip(self.lines, self.people):
            self.assertEqual(line["record"], "hemquiz 1")
            self.assertEqual(line["ended"], "completed")
            self.assertEqual(line["name"], (first + b" " + last).decode("cp437"))
            self.assertEqual([a["answer"] for a in line["answers"]], list(answers))
            for answer in line["answers"]:
                self.assertIsInstance(answer["seconds"], float)
                self.assertGreaterEqual(answer["seconds"], 0)
            self.assertRegex(line["start"], ISO_TIME)
            self.assertRegex(line["end"], ISO_TIME)
            self.assertLessEqual(line["start"], line["end"])
            self.assertGreaterEqual(line["seconds"], 0)

    def test_the_results_agree_with_results_txt(self):
        rows = list(csv.DictReader(io.StringIO(
            harness.run_results(["--csv", "results.txt"], self.run_dir.path).stdout.decode(),
            newline="")))
        self.assertEqual(len(rows), 2)
        for line, row in zip(self.lines, rows):
            for share in ("left", "right", "mixed"):
                self.assertEqual(line[share], int(row[share]))
            self.assertEqual(list(line["verdicts"]), GROUPS)
            for group in GROUPS:
                self.assertEqual(line["verdicts"][group], row[group] or None)

    def test_a_break_keeps_the_answers_so_far(self):
        self.assertEqual(self.broken.returncode, 0)
        line = self.lines[2]
        self.assertEqual(line["ended"], "break")
        self.assertEqual(line["name"], "Bob Roe")
        self.assertEqual([a["answer"] for a in line["answers"]], list("ABCA"))
        self.assertNotIn("left", line)
        self.assertNotIn("verdicts", line)

    def test_results_txt_is_written_as_without_the_option(self):
        with harness.RunDir() as plain:
            for first, last, answers in self.people:
                keys = run_keys(answers, names=first + b"\r" + last + b"\r")
                self.assertEqual(harness.run_stream(keys, plain).returncode, 0)
            harness.run_stream(run_keys("ABCA", names=b"Bob\rRoe\r") + b"\x03", plain)
            self.assertEqual(self.run_dir.results(), plain.results())

    def test_hemquiz_results_reads_the_record_among_other_files(self):
        # The record's runs have their date and duration; the results.txt runs have none.
        done = harness.run_results(["--csv", "record.jsonl", "results.txt"], self.run_dir.path)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        rows = list(csv.reader(io.StringIO(done.stdout.decode(), newline="")))
        self.assertEqual(rows[0][10:], ["start", "end", "seconds", "ended", "ending", "answers"])
        self.assertEqual(len(rows), 1 + 3 + 2)
        for row, line in zip(rows[1:4], self.lines):
            self.assertEqual(row[0], line["name"])
            self.assertEqual(row[10:14], [line["start"], line["end"], str(line["seconds"]),
                                          line["ended"]])
            self.assertEqual(row[15], "".join(a["answer"] for a in line["answers"]))
        self.assertEqual(rows[3][1:10], [""] * 9)  # the break has no results
        self.assertEqual(rows[4][10:], ["", "", "", "completed", "", ""])

        objects = json.loads(harness.run_results(["--json", "record.jsonl"],
                                         self.run_dir.path).stdout.decode())
        self.assertEqual([o["ended"] for o in objects], ["completed", "completed", "break"])
        self.assertEqual([o["start"] for o in objects], [line["start"] for line in self.lines])
        self.assertEqual(objects[2]["answers"], "ABCA")
        self.assertIsNone(objects[2]["left"])

    def test_the_summary_and_the_page_list_the_runs_that_did_not_finish(self):
        text = harness.run_results(["record.jsonl"], self.run_dir.path).stdout.decode()
        self.assertTrue(text.startswith("Runs: 2\nRuns that did not finish: 1\n"), text)
        table = text.split("Took\n", 1)[1].split("\n\n", 1)[0].splitlines()
        day = self.lines[0]["start"][:16].replace("T", " ")
        self.assertEqual(len(table), 2)
        self.assertIn(f"  {day} ", table[0])
        unfinished = text.split("Runs that did not finish\n", 1)[1].splitlines()
        self.assertTrue(unfinished[1].startswith("Bob Roe "), unfinished)
        self.assertTrue(unfinished[1].endswith("      4  break"), unfinished)

        page = Cells()
        page.feed(harness.run_results(["--html", "record.jsonl"],
                                      self.run_dir.path).stdout.decode())
        runs = page.tables["runs"]
        self.assertEqual(runs[0][-2:], ["Date", "Took"])
        self.assertEqual([row[0] for row in runs[1:]], ["Ann Lee", "René Müller"])
        self.assertEqual(runs[1][-2][:16], day)
        self.assertEqual(page.tables["unfinished"][1][0], "Bob Roe")
        self.assertEqual(page.tables["unfinished"][1][3:], ["4", "break"])


class Endings(unittest.TestCase):
    def test_a_fatal_error_names_its_message_and_line(self):
        with harness.RunDir() as run_dir:
            # The report cannot open it: it leads into a folder that is not there.
            os.symlink("no/such/folder/results.txt", run_dir.file("results.txt"))
            done = run(run_dir, run_keys("A" * 36))
            report = re.search(rb"\r\n(.+) in line (\d+) of module", done.stdout)
            self.assertIsNotNone(report, done.stdout[-300:])
            (line,) = record_lines(run_dir.file("record.jsonl"))
            self.assertEqual(line["ended"], "error")
            self.assertEqual(line["error"], report.group(1).decode())
            self.assertEqual(line["line"], int(report.group(2)))
            self.assertEqual(line["line"], 1510)
            self.assertEqual(len(line["answers"]), 36)

    def test_a_terminating_signal(self):
        with harness.RunDir() as run_dir:
            with open(run_dir.file("out.bin"), "wb") as out:
                proc = subprocess.Popen([str(harness.binary()), "--record=record.jsonl"],
                                        stdin=subprocess.PIPE, stdout=out,
                                        stderr=subprocess.DEVNULL, cwd=run_dir.path,
                                        start_new_session=True)
            self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
            proc.stdin.write(run_keys("BBC", names=b"Cy\rDoe\r"))
            proc.stdin.flush()
            harness.wait_until(lambda: b"QUESTION # 4" in run_dir.file("out.bin").read_bytes(),
                               "the fourth question")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=harness.DEFAULT_TIMEOUT), -signal.SIGTERM)
            proc.stdin.close()
            (line,) = record_lines(run_dir.file("record.jsonl"))
            self.assertEqual((line["ended"], line["signal"]), ("signal", "SIGTERM"))
            self.assertEqual([a["answer"] for a in line["answers"]], list("BBC"))
            self.assertEqual(line["name"], "Cy Doe")

    def test_a_record_that_cannot_be_written_is_named_before_the_questions(self):
        with harness.RunDir() as run_dir:
            with open(run_dir.file("err.txt"), "wb") as err:
                proc = subprocess.Popen([str(harness.binary()), "--record",
                                         "no/such/folder.jsonl"], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=err, cwd=run_dir.path,
                                        start_new_session=True)
            self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
            # Named while the title screen still waits for its key.
            harness.wait_until(lambda: run_dir.file("err.txt").read_bytes(), "the message")
            self.assertIsNone(proc.poll())
            proc.stdin.write(run_keys("A" * 36))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=harness.DEFAULT_TIMEOUT), 0)
            self.assertEqual(run_dir.file("err.txt").read_text(),
                             "hemquiz: no/such/folder.jsonl: No such file or directory; the run "
                             "is not recorded\n")
            self.assertEqual(run_dir.results().count(b"BASIC PERCENTAGES:"), 1)

    def test_a_line_that_does_not_fit_is_taken_back(self):
        # The record may grow by 60 bytes only (the file-size limit, SIGXFSZ ignored): the line's
        # write fails part of the way, and the part that landed is cut off again.
        with harness.RunDir() as run_dir:
            self.assertEqual(run(run_dir, run_keys("A" * 36)).returncode, 0)
            earlier = run_dir.file("record.jsonl").read_bytes() * 40
            run_dir.file("record.jsonl").write_bytes(earlier)
            limit = len(earlier) + 60

            def preexec():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            done = subprocess.run([str(harness.binary()), "--record", "record.jsonl"],
                                  input=run_keys("B" * 36), cwd=run_dir.path,
                                  capture_output=True, preexec_fn=preexec,
                                  timeout=harness.DEFAULT_TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"hemquiz: record.jsonl: the run was not recorded: File too large\n",
                          done.stderr)
            self.assertEqual(run_dir.file("record.jsonl").read_bytes(), earlier)
            self.assertEqual(run_dir.results().count(b"BASIC PERCENTAGES:"), 2)

    def test_a_fifo_without_a_reader_is_refused_at_once(self):
        with harness.RunDir() as run_dir:
            os.mkfifo(run_dir.file("record.jsonl"))
            done = run(run_dir, run_keys("A" * 36))
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr, b"hemquiz: record.jsonl: not a regular file; the run "
                                          b"is not recorded\n")
            self.assertEqual(run_dir.results().count(b"BASIC PERCENTAGES:"), 1)

    def start_recorded_run(self, run_dir, stderr=subprocess.PIPE):
        with open(run_dir.file("out.bin"), "wb") as out:
            proc = subprocess.Popen([str(harness.binary()), "--record", "record.jsonl"],
                                    stdin=subprocess.PIPE, stdout=out, stderr=stderr,
                                    cwd=run_dir.path, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        proc.stdin.write(run_keys("A" * 36))
        proc.stdin.close()
        return proc

    def wait_for_the_lock(self, run_dir, proc):
        def waiting_for_the_lock():
            results = run_dir.results() or b""
            done = results.count(b"\r\n") == 11
            return proc.poll() is not None or (done and harness.process_state(proc.pid) == "S")
        harness.wait_until(waiting_for_the_lock, "results.txt written, the record waiting")
        self.assertIsNone(proc.poll(), "the run ended without waiting for the lock")
        self.assertEqual(run_dir.file("record.jsonl").read_bytes(), b"")

    def test_the_line_waits_for_the_locks_of_another_run(self):
        # Another run holds one of the record's locks, as results.txt's are taken: the line goes
        # in once it lets go, whole, and no lock file stays behind.
        def kernel_lock(run_dir):
            holder = open(run_dir.file("record.jsonl"), "ab")
            fcntl.flock(holder, fcntl.LOCK_EX)
            return holder.close

        def lock_file(run_dir):
            # The lock file of a live process on this machine: the one lock a share carries.
            lock = run_dir.file("record.jsonl.lock")
            lock.write_text(f"{socket.gethostname()} {os.getpid()}\n")
            return lock.unlink

        for name, hold in [("flock", kernel_lock), ("the lock file", lock_file)]:
            with self.subTest(name), harness.RunDir() as run_dir:
                run_dir.file("record.jsonl").write_bytes(b"")
                let_go = hold(run_dir)
                proc = self.start_recorded_run(run_dir)
                self.wait_for_the_lock(run_dir, proc)
                let_go()
                self.assertEqual(proc.wait(timeout=harness.DEFAULT_TIMEOUT), 0)
                self.assertEqual(proc.stderr.read(), b"")
                proc.stderr.close()
                (line,) = record_lines(run_dir.file("record.jsonl"))
                self.assertEqual(line["ended"], "completed")
                self.assertFalse(run_dir.file("record.jsonl.lock").exists())

    def test_a_lock_file_kept_past_the_wait_is_reported(self):
        with harness.RunDir() as run_dir:
            lock = run_dir.file("record.jsonl.lock")
            holder = f"{socket.gethostname()} {os.getpid()}\n"
            lock.write_text(holder)
            with open(run_dir.file("err.txt"), "wb") as err:
                proc = self.start_recorded_run(run_dir, stderr=err)
            self.wait_for_the_lock(run_dir, proc)
            self.assertEqual(proc.wait(timeout=harness.DEFAULT_TIMEOUT), 0)
            self.assertEqual(run_dir.file("err.txt").read_text(),
                             "hemquiz: record.jsonl: the run was not recorded: another program "
                             "kept the file locked\n")
            self.assertEqual(run_dir.file("record.jsonl").read_bytes(), b"")
            self.assertEqual(run_dir.results().count(b"BASIC PERCENTAGES:"), 1)
            # Another holder's lock file is left to it.
            self.assertEqual(lock.read_text(), holder)

    def test_record_without_a_file_name(self):
        with harness.RunDir() as run_dir:
            done = harness.run_stream(run_keys("A" * 36), run_dir, args=("--record",))
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr,
                             b"hemquiz: --record needs a file name; the run is not recorded\n")
            self.assertEqual(sorted(os.listdir(run_dir.path)), ["qfile.txt", "results.txt"])


if __name__ == "__main__":
    unittest.main()
