"""Shared helpers for the end-to-end tests of hemquiz.

The binary is named by HEMQUIZ_BINARY, the results reader by HEMQUIZ_RESULTS_BINARY
and the source tree by HEMQUIZ_SOURCE_DIR (all set by CTest).  Every run gets a fresh directory of its own holding a copy
of the shipped question file, so runs never see each other's results.txt.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

DEFAULT_TIMEOUT = 30.0

# The locale of every test, whatever the caller's shell has: UTF-8, which xdotool needs to type
# "Renée" and tmux to show the symbols. Set here, on import, for this process and so for every
# program and tool a test starts; a test that needs another one says so (locale_env()).
TEST_LOCALE = "C.UTF-8"


def is_locale_setting(name):
    return name.startswith("LC_") or name in ("LANG", "LANGUAGE")


def locale_env(locale=TEST_LOCALE, base=None):
    """The environment base (default: this process's) with locale as its only locale setting."""
    env = {name: value for name, value in (os.environ if base is None else base).items()
           if not is_locale_setting(name)}
    env["LANG"] = locale
    return env


def _use_test_locale():
    for name in [name for name in os.environ if is_locale_setting(name)]:
        del os.environ[name]
    os.environ["LANG"] = TEST_LOCALE


_use_test_locale()

# The user that unprivileged runs switch to when the tests run as root.
NOBODY_ID = 65534


def source_dir() -> Path:
    value = os.environ.get("HEMQUIZ_SOURCE_DIR")
    return Path(value) if value else Path(__file__).resolve().parents[2]


def binary() -> Path:
    value = os.environ.get("HEMQUIZ_BINARY")
    if not value:
        raise RuntimeError("HEMQUIZ_BINARY must name the built hemquiz binary")
    path = Path(value)
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"HEMQUIZ_BINARY {path} is not an executable file")
    return path


def results_binary() -> Path:
    """hemquiz-results, named by HEMQUIZ_RESULTS_BINARY."""
    value = os.environ.get("HEMQUIZ_RESULTS_BINARY")
    if not value or not os.access(value, os.X_OK):
        raise RuntimeError("HEMQUIZ_RESULTS_BINARY must name the built hemquiz-results binary")
    return Path(value)


def binary_ready() -> bool:
    """Whether HEMQUIZ_BINARY names the built program (tests skip themselves otherwise)."""
    try:
        binary()
        return True
    except RuntimeError:
        return False


class DeadlineExpired(AssertionError):
    """A wait_until() that ran out."""


def wait_until(condition, what="a condition", timeout=DEFAULT_TIMEOUT, interval=0.02):
    """Polls condition() until it gives something true, and returns that; fails after timeout
    seconds. Every end-to-end wait goes through here: a deadline, never a fixed sleep."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DeadlineExpired(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def press_until(press, condition, what="a key to be taken", timeout=DEFAULT_TIMEOUT, interval=0.5,
                poll=0.02):
    """Calls press() again every interval seconds until condition() holds, and returns what it
    gave; fails after timeout seconds. For a prompt that drops the keys typed before it is ready."""
    def pressed():
        press()
        try:
            return wait_until(condition, what, interval, poll)
        except DeadlineExpired:
            return None

    return wait_until(pressed, what, timeout, 0)


def question_file() -> Path:
    """The question file shipped with the program."""
    return source_dir() / "data" / "qfile.txt"


def shipped_choices() -> list:
    """The 108 choice texts of the shipped question file, as bytes, in file order.

    The shipped file is plain (one choice per CR LF line, no commas or quotes),
    so each line is one choice with its surrounding blanks removed.
    """
    lines = question_file().read_bytes().split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [line.strip(b" ") for line in lines]


def fatal_report(message: str, line) -> bytes:
    """A regular expression (bytes) for one fatal-error report line.

    `line` may be a number or a regular expression such as "1520|1530".  The
    location after "at address" is matched by form, not by value.
    """
    return (
        re.escape(message.encode("ascii"))
        + b" in line (?:"
        + str(line).encode("ascii")
        + b") of module HEMQUIZ  at address [0-9A-F]{4}:[0-9A-F]{4}"
    )


@dataclass
class RunResult:
    stdout: bytes
    stderr: bytes
    returncode: int
    results: bytes  # the bytes of results.txt after the run, or None if absent


class RunDir:
    """A fresh temporary working directory for runs of the program.

    By default it holds a copy of the shipped qfile.txt.  Pass questions=None
    for a directory without one, or bytes to use as its contents.  Use it as a
    context manager, or call cleanup() when done.
    """

    def __init__(self, questions=True):
        self.path = Path(tempfile.mkdtemp(prefix="hemquiz-e2e-"))
        if questions is True:
            shutil.copyfile(question_file(), self.path / "qfile.txt")
        elif questions is not None:
            (self.path / "qfile.txt").write_bytes(questions)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def cleanup(self):
        # Undo read-only modes so that the tree can be removed.
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                full = os.path.join(root, name)
                if not os.path.islink(full):
                    os.chmod(full, 0o777)
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, name: str) -> Path:
        return self.path / name

    def results(self):
        """The bytes of results.txt, or None when there is none."""
        path = self.path / "results.txt"
        if not path.exists() or path.is_symlink():
            return None
        return path.read_bytes()

    def hand_to_nobody(self):
        """Give the directory and its files to the unprivileged user."""
        os.chown(self.path, NOBODY_ID, NOBODY_ID)
        os.chmod(self.path, 0o755)
        for entry in self.path.iterdir():
            if not entry.is_symlink() and entry.is_file():
                os.chmod(entry, entry.stat().st_mode | 0o444)


def unprivileged_prefix():
    """Command prefix that runs a program without root's rights.

    Empty when the tests already run unprivileged; None when they run as root
    and no way to drop the rights is available.
    """
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv:
        prefix = [setpriv, f"--reuid={NOBODY_ID}", f"--regid={NOBODY_ID}", "--clear-groups"]
        probe = subprocess.run(prefix + ["true"], capture_output=True)
        if probe.returncode == 0:
            return prefix
    return None


def run_stream(stdin: bytes, run_dir: RunDir, timeout: float = DEFAULT_TIMEOUT,
               prefix=(), args=(), program=None, stdout=None) -> RunResult:
    """Run the binary in run_dir with stdin and stdout redirected (not a terminal).

    `stdin` is written in full and then closed, so the program meets the end of
    its input after the last byte.  `prefix` goes before the command (for
    example unprivileged_prefix()); the binary is then copied into run_dir so
    that the other user can execute it.  `args` follow the program's name;
    `program` runs another copy of the program than HEMQUIZ_BINARY; `stdout`
    (an open file) takes the output instead of a pipe.
    """
    program = program or binary()
    if prefix:
        program = run_dir.path / "hemquiz"
        shutil.copyfile(binary(), program)
        os.chmod(program, 0o755)
    try:
        completed = subprocess.run(
            list(prefix) + [str(program), *args],
            input=stdin,
            stdout=stdout if stdout is not None else subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=run_dir.path,
            timeout=timeout,
            start_new_session=True,  # no controlling terminal to fall back on
        )
    except subprocess.TimeoutExpired as err:
        tail = (err.stdout or b"")[-400:]
        raise AssertionError(
            f"hemquiz did not end within {timeout} s; last output: {tail!r}"
        ) from None
    return RunResult(
        stdout=completed.stdout or b"",
        stderr=completed.stderr,
        returncode=completed.returncode,
        results=run_dir.results(),
    )


def run_once(stdin: bytes, questions=True, timeout: float = DEFAULT_TIMEOUT) -> RunResult:
    """One run in a fresh directory that is removed afterwards."""
    with RunDir(questions) as run_dir:
        return run_stream(stdin, run_dir, timeout)


def run_results(args, cwd, lang=TEST_LOCALE, stdin=None, env=None, prefix=()):
    """hemquiz-results with these arguments in cwd, under lang as LANG and LC_ALL (env adds to
    the environment, prefix goes before the command): the completed process."""
    environment = dict(os.environ, LANG=lang, LC_ALL=lang)
    environment.update(env or {})
    return subprocess.run([*prefix, str(results_binary()), *args], cwd=cwd, input=stdin,
                          capture_output=True, env=environment, timeout=DEFAULT_TIMEOUT)


def process_state(pid):
    """The state letter of a process (R, S, T, Z, ...), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None
