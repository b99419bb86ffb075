"""A private tmux server that runs hemquiz in a real terminal (80x25 unless asked).

Each TmuxSession starts its own tmux server on its own socket (no user
configuration), in a fresh temporary run directory that holds a copy of the
shipped question file, or a question file of the test's own.  The pane runs
either an interactive bash (prompt "PROMPT$ ") from which the test starts the
program, or a plain sh that runs it.  The environment of the pane is set in
full: TERM as tmux sets it, LANG=C.UTF-8, HQ=<the binary>.

Keys go in with tmux's own key names (Home, End, C-Left, IC, DC, Escape,
BSpace, Tab, Enter, C-F12, ...) or as literal text; the screen comes out as
its rows.  Nothing here sleeps for a fixed time: callers wait for what they
expect with wait_for().

One caution on keys: everything given to one send_keys() call reaches the
program in one write, and the program takes an Escape that is followed at once
by more bytes as the start of a longer key.  Send Escape on its own and wait
for its effect before the next key.
"""

import fcntl
import itertools
import os
import shlex
import shutil
import subprocess
import struct
import tempfile
import termios
import uuid
from pathlib import Path

import harness

SOURCE_DIR = Path(
    os.environ.get("HEMQUIZ_SOURCE_DIR") or Path(__file__).resolve().parents[2]
)
SHIPPED_QFILE = SOURCE_DIR / "data" / "qfile.txt"

PROMPT = "PROMPT$ "
DEFAULT_TIMEOUT = 20.0
POLL_INTERVAL = 0.05

_counter = itertools.count(1)


def binary_path():
    """The binary under test, from HEMQUIZ_BINARY (absolute)."""
    return harness.binary().resolve()


def tmux_available():
    return shutil.which("tmux") is not None


class WaitTimeout(AssertionError):
    """A wait_for() that ran out; the message shows the last screen."""


def format_screen(rows):
    width = max([80] + [len(r) for r in rows])
    ruler = "+" + "-" * width + "+"
    body = [f"|{row.ljust(width)}| {n:2}" for n, row in enumerate(rows, start=1)]
    return "\n".join([ruler, *body, ruler])


def _process_table():
    """pid -> (parent pid, state letter) for every process that can be read."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name sits in parentheses and may itself hold blanks.
        fields = stat[stat.rindex(")") + 2 :].split()
        table[int(entry)] = (int(fields[1]), fields[0])
    return table


class TmuxSession:
    """One tmux server with one window, 80x25 unless width and height say otherwise.

    shell=True runs bash in the pane and the program is started from it with
    ShellRun; shell=False runs the program from a plain `sh -c` (after the
    shell command before_start), with the pane kept after it ends
    (remain-on-exit) so that its last screen and exit status can be read.

    qfile: None copies the shipped question file, bytes writes those bytes as
    qfile.txt, False leaves the run directory without one.

    login_shell: the SHELL that the tmux server is started with, standing for
    the user's login shell (None: not set, so tmux takes the one of the
    password file).  The pane never runs it: tmux is given /bin/sh.
    """

    def __init__(self, *, shell=True, qfile=None, width=80, height=25,
                 before_start="", login_shell=None):
        self.shell = shell
        self.login_shell = login_shell
        self.width = width
        self.height = height
        self.binary = binary_path()
        self.socket = f"hemquiz-e2e-{os.getpid()}-{next(_counter)}-{uuid.uuid4().hex[:8]}"
        self.run_dir = Path(tempfile.mkdtemp(prefix="hemquiz-tmux-"))
        if qfile is None:
            shutil.copyfile(SHIPPED_QFILE, self.run_dir / "qfile.txt")
        elif qfile is not False:
            (self.run_dir / "qfile.txt").write_bytes(qfile)
        # A shell command run in the pane before the program when shell=False.
        self.before_start = before_start
        self.started = False
        self.socket_path = None

    # -- lifetime ---------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _tmux_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", str(self.run_dir)),
            "LANG": "C.UTF-8",
            "TMUX_TMPDIR": os.environ.get("TMUX_TMPDIR", "/tmp"),
        }
        if self.login_shell:
            env["SHELL"] = self.login_shell
        return env

    def tmux(self, *args, check=True):
        result = subprocess.run(
            ["tmux", "-u", "-L", self.socket, "-f", "/dev/null", *args],
            env=self._tmux_env(),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            encoding="utf-8",
            errors="replace",
            timeout=DEFAULT_TIMEOUT,
        )
        if check and result.returncode != 0:
            raise RuntimeError(
                f"tmux {' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}"
            )
        return result.stdout

    def _pane_command(self):
        env = [
            "env", "-i",
            f"PATH={os.environ.get('PATH', '/usr/bin:/bin')}",
            f"HOME={self.run_dir}",
            "TERM=tmux-256color",
            "LANG=C.UTF-8",
            f"HQ={self.binary}",
            "INPUTRC=/dev/null",
            "HISTFILE=/dev/null",
        ]
        if self.shell:
            env.append(f"PS1={PROMPT}")
            command = [*env, "bash", "--norc", "--noprofile"]
        else:
            # No exec: tmux itself continues a pane process that stops, so the program runs
            # as the child of a plain sh (no job control), which waits for it as it is.
            script = (self.before_start + "; " if self.before_start else "") + '"$HQ"'
            command = [*env, "sh", "-c", script]
        return shlex.join(command)

    def start(self):
        if not tmux_available():
            raise RuntimeError("tmux is not installed")
        self.tmux(
            "start-server", ";",
            "set-option", "-g", "remain-on-exit", "on", ";",
            # tmux runs a pane's command with the user's login shell, which may be none at
            # all (nologin); the commands here are plain sh.
            "set-option", "-g", "default-shell", "/bin/sh", ";",
            "set-option", "-g", "default-terminal", "tmux-256color", ";",
            "new-session", "-d", "-s", self.SESSION, "-x", str(self.width), "-y", str(self.height),
            "-c", str(self.run_dir), self._pane_command(),
        )
        self.started = True
        self.socket_path = self.display("#{socket_path}")
        if self.shell:
            try:
                self.wait_for(lambda s: any(r.startswith(PROMPT.rstrip()) for r in s),
                              what="the shell prompt")
            except BaseException:
                self.close()
                raise

    def close(self):
        if self.started:
            self.tmux("kill-server", check=False)
            self.started = False
            if self.socket_path:
                # tmux leaves its socket file behind.
                Path(self.socket_path).unlink(missing_ok=True)
        shutil.rmtree(self.run_dir, ignore_errors=True)

    # -- keys -------------------------------------------------------------

    def send_keys(self, *keys):
        """tmux key names, all in one write: send_keys("Home"), send_keys("C-F12")."""
        self.tmux("send-keys", "-t", self._target(), *keys)

    def send_text(self, text):
        """Literal characters, all in one write."""
        self.tmux("send-keys", "-t", self._target(), "-l", "--", text)

    def wait_input_taken(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the program has read everything typed so far.

        A round trip to the server comes after its write of the keys sent before; then the
        pane's terminal holds no unread input once the program has read it."""
        self.display("#{pane_id}")
        fd = os.open(self.pane_tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            def unread():
                answer = fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0))
                return struct.unpack("i", answer)[0]
            self.wait_until(lambda: unread() == 0, timeout, what="the keys to be read")
        finally:
            os.close(fd)

    def run_in_shell(self, command):
        """Types a command line at the shell prompt and presses Enter."""
        self.send_text(command)
        self.send_keys("Enter")

    def shell_output(self, command, name, timeout=DEFAULT_TIMEOUT):
        """Runs command at the shell prompt with its output to file name; returns the output."""
        self.run_in_shell(f"{command} >{name}.part; mv {name}.part {name}")
        self.wait_until(lambda: self.path(name).exists(), timeout, what=f"{command} to finish")
        return self.read(name).decode()

    SESSION = "hq"

    def _target(self):
        return f"{self.SESSION}:0.0"

    # -- screen -----------------------------------------------------------

    def capture(self, escapes=False):
        """The rows of the pane, top to bottom, trailing blanks removed.

        escapes=True keeps the attribute sequences (capture-pane -e)."""
        args = ["capture-pane", "-p", "-t", self._target()]
        if escapes:
            args.append("-e")
        text = self.tmux(*args)
        rows = text.split("\n")
        if rows and rows[-1] == "":
            rows.pop()
        rows = [r.rstrip() if not escapes else r for r in rows]
        rows += [""] * (self.pane_size()[1] - len(rows))
        return rows

    def display(self, fmt):
        return self.tmux("display-message", "-p", "-t", self._target(), fmt).rstrip("\n")

    def cursor(self):
        """(row, column, visible), row and column counted from 1."""
        x, y, flag = self.display("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def pane_size(self):
        w, h = self.display("#{pane_width} #{pane_height}").split()
        return int(w), int(h)

    def resize(self, width, height):
        # Resizing a window by hand makes its size manual: it stays as set.
        self.tmux("resize-window", "-t", f"{self.SESSION}:0",
                  "-x", str(width), "-y", str(height))

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="the expected screen"):
        """Polls the screen until predicate(rows) is true; returns those rows."""
        shown = []

        def matching():
            shown[:] = [self.capture()]
            return shown[0] if predicate(shown[0]) else None

        try:
            return harness.wait_until(matching, what, timeout, POLL_INTERVAL)
        except harness.DeadlineExpired:
            raise WaitTimeout(f"timed out waiting for {what}; screen:\n"
                              f"{format_screen(shown[0])}") from None

    def wait_for_row(self, row, text, timeout=DEFAULT_TIMEOUT):
        """Waits until row (from 1) reads exactly text (trailing blanks ignored)."""
        return self.wait_for(lambda s: s[row - 1] == text.rstrip(), timeout,
                             what=f"row {row} to read {text!r}")

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until some row contains text."""
        return self.wait_for(lambda s: any(text in r for r in s), timeout,
                             what=f"{text!r} on the screen")

    def wait_until(self, condition, timeout=DEFAULT_TIMEOUT, what="a condition"):
        """Polls any condition (not the screen) with the same deadline rules."""
        try:
            return harness.wait_until(condition, what, timeout, POLL_INTERVAL)
        except harness.DeadlineExpired:
            raise WaitTimeout(f"timed out waiting for {what}; screen:\n"
                              f"{format_screen(self.capture())}") from None

    def press_until(self, keys, condition, timeout=DEFAULT_TIMEOUT, interval=0.5,
                    what="the key to be taken"):
        """Sends keys again every interval until condition() holds.

        For a prompt that drops the keys typed before it is ready."""
        try:
            harness.press_until(lambda: self.send_keys(*keys), condition, what, timeout, interval,
                                POLL_INTERVAL)
        except harness.DeadlineExpired:
            raise WaitTimeout(f"timed out waiting for {what}; screen:\n"
                              f"{format_screen(self.capture())}") from None

    # -- processes --------------------------------------------------------

    def pane_pid(self):
        return int(self.display("#{pane_pid}"))

    def pane_tty(self):
        return self.display("#{pane_tty}")

    def pane_dead_status(self):
        """The exit status of the pane's process once it has ended, else None."""
        dead, status = self.display("#{pane_dead} #{pane_dead_status}").split(" ", 1)
        if dead != "1":
            return None
        return int(status) if status.strip().lstrip("-").isdigit() else status

    def program_pid(self, timeout=DEFAULT_TIMEOUT):
        """The pid of the running program (the pane's process or one of its descendants)."""
        binary = str(self.binary)

        def find():
            root = self.pane_pid()
            table = _process_table()
            stack, seen = [root], set()
            while stack:
                pid = stack.pop()
                if pid in seen:
                    continue
                seen.add(pid)
                try:
                    if os.readlink(f"/proc/{pid}/exe") == binary:
                        return pid
                except OSError:
                    pass
                stack.extend(p for p, (ppid, _) in table.items() if ppid == pid)
            return None

        return self.wait_until(find, timeout, what="the program's process")

    @staticmethod
    def process_state(pid):
        """The state letter of a process (R, S, T, Z, ...), or None when it is gone."""
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            return None
        return stat[stat.rindex(")") + 2 :].split()[0]

    def signal(self, pid, name):
        """Sends a signal the way a user would: kill -NAME pid."""
        subprocess.run(["kill", f"-{name}", str(pid)], check=True)

    # -- the run directory -----------------------------------------------

    def path(self, name):
        return self.run_dir / name

    def read(self, name):
        return (self.run_dir / name).read_bytes()

    def stty_outside(self):
        """stty -a of the pane's terminal, read from outside the pane."""
        result = subprocess.run(["stty", "-a", "-F", self.pane_tty()],
                                capture_output=True, text=True, check=True)
        return result.stdout


class ShellRun:
    """A program run started from the pane's shell with its before/after record.

    The command line records `stty -a` before the program, runs it, then
    records its exit status and `stty -a` after it, and writes a marker file
    last; finish() waits for the marker.
    """

    def __init__(self, session):
        self.session = session
        self.tag = uuid.uuid4().hex[:8]
        self.before = f"stty-before-{self.tag}"
        self.after = f"stty-after-{self.tag}"
        self.status = f"status-{self.tag}"
        self.done = f"done-{self.tag}"

    def launch(self):
        self.session.run_in_shell(
            f'stty -a >{self.before}; "$HQ"; echo $? >{self.status}; '
            f"stty -a >{self.after}; : >{self.done}"
        )
        return self

    def finished(self):
        return self.session.path(self.done).exists()

    def finish(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the end of the command line; returns (status, stty before, stty after)."""
        self.session.wait_until(self.finished, timeout, what="the program to end")
        status = int(self.session.read(self.status).decode().strip())
        return (status, self.session.read(self.before).decode(),
                self.session.read(self.after).decode())
