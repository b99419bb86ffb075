"""Real X terminal emulators under Xvfb, driven with real X key events.

An `XDisplay` is a private Xvfb server; a `Terminal` is one emulator window on
it (xterm, urxvt, st, kitty, konsole or xfce4-terminal) at 80x25, running a
given command in a given folder with a given environment and a home folder of
its own.  Keys are typed with xdotool through the XTEST
extension to the focused window, so the emulator sees them exactly as it sees a
keyboard (xdotool's `--window` to a window without the focus falls back to
XSendEvent, whose events xterm ignores by default).  Every wait has a deadline.

A terminal or tool that is not installed, or that cannot start here, raises
unittest.SkipTest with the reason.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

import harness

DEFAULT_TIMEOUT = harness.DEFAULT_TIMEOUT
POLL_INTERVAL = 0.02

COLUMNS, ROWS = 80, 25

# Per emulator: the program to run, its WM_CLASS class, and how to ask for
# 80x25 and a command.  kitty needs OpenGL 3.3, which Mesa's software renderer
# (llvmpipe) gives under Xvfb.
TERMINALS = {
    "xterm": {
        "program": "xterm",
        "class": "XTerm",
        "argv": lambda cmd, term: ["-geometry", f"{COLUMNS}x{ROWS}", "-tn", term or "xterm-256color",
                                   "-e", *cmd],
        "env": {},
    },
    "urxvt": {
        "program": "urxvt",
        "class": "URxvt",
        "argv": lambda cmd, term: ["-geometry", f"{COLUMNS}x{ROWS}",
                                   *(["-tn", term] if term else []), "-e", *cmd],
        "env": {},
    },
    "st": {
        "program": "stterm",
        "class": "st-256color",
        "argv": lambda cmd, term: ["-g", f"{COLUMNS}x{ROWS}", "-e", *cmd],
        "env": {},
    },
    "kitty": {
        "program": "kitty",
        "class": "kitty",
        "argv": lambda cmd, term: ["--config", "NONE",
                                   "-o", "remember_window_size=no",
                                   "-o", f"initial_window_width={COLUMNS}c",
                                   "-o", f"initial_window_height={ROWS}c",
                                   "-o", "update_check_interval=0",
                                   *(["-o", f"term={term}"] if term else []),
                                   *cmd],
        "env": {"LIBGL_ALWAYS_SOFTWARE": "1"},
    },
    # konsole and xfce4-terminal talk to a session bus: each gets a private one, which ends with
    # it (konsole would start one of its own that outlives it). konsole draws through X only
    # with Qt's xcb platform; xfce4-terminal without its server is a process of its own.
    "konsole": {
        "program": "konsole",
        "wrapper": ["dbus-run-session", "--"],
        "class": "konsole",
        "argv": lambda cmd, term: ["--separate", "--hide-menubar", "--hide-tabbar",
                                   "-p", f"TerminalColumns={COLUMNS}", "-p", f"TerminalRows={ROWS}",
                                   "-e", *cmd],
        "env": {"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "0"},
    },
    "xfce4-terminal": {
        "program": "xfce4-terminal",
        "wrapper": ["dbus-run-session", "--"],
        "class": "xfce4-terminal",
        "argv": lambda cmd, term: ["--disable-server", f"--geometry={COLUMNS}x{ROWS}",
                                   "--hide-menubar", "--hide-toolbar", "--hide-scrollbar",
                                   "-x", *cmd],
        "env": {"NO_AT_BRIDGE": "1"},
    },
}


DeadlineExpired = harness.DeadlineExpired


def wait_until(condition, timeout=DEFAULT_TIMEOUT, what="a condition"):
    return harness.wait_until(condition, what, timeout, POLL_INTERVAL)


def wait_for_file(path, predicate=lambda data: bool(data), timeout=DEFAULT_TIMEOUT, what=None):
    """Wait until the file exists and predicate(its bytes) holds; return the bytes."""
    path = Path(path)

    def ready():
        try:
            data = path.read_bytes()
        except OSError:
            return None
        return (data,) if predicate(data) else None  # a tuple: an empty file is an answer too

    return wait_until(ready, timeout, what or f"the expected content of {path}")[0]


def tools_missing(*programs):
    """The names among programs that are not on PATH."""
    return [p for p in programs if shutil.which(p) is None]


def keysym_of(character):
    """The X keysym of a character: Latin-1 keysyms are the code points, the others
    0x1000000 plus it."""
    point = ord(character)
    return point if 0x20 <= point <= 0xFF else 0x1000000 + point


def private_home(folder):
    """HOME and the XDG folders in folder, made here: no terminal reads or keeps the settings of
    the user running the tests, and none shares them with another test."""
    names = {"HOME": "", "XDG_CONFIG_HOME": ".config", "XDG_CACHE_HOME": ".cache",
             "XDG_DATA_HOME": ".local/share", "XDG_RUNTIME_DIR": "run"}
    env = {}
    for variable, name in names.items():
        path = folder / name
        path.mkdir(mode=0o700, parents=True, exist_ok=True)
        env[variable] = str(path)
    return env


class XDisplay:
    """A private Xvfb server on a free display number (Xvfb picks it: -displayfd)."""

    def __init__(self, width=1280, height=1024, timeout=DEFAULT_TIMEOUT):
        missing = tools_missing("Xvfb", "xdotool")
        if missing:
            raise unittest.SkipTest(f"not installed: {', '.join(missing)}")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        os.close(write_end)
        try:
            number = self._read_display_number(read_end, timeout)
        finally:
            os.close(read_end)
        self.display = f":{number}"

    def _read_display_number(self, fd, timeout):
        deadline = time.monotonic() + timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                self._give_up()
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    self._give_up()
                text += chunk
        return int(text.strip())

    def _give_up(self):
        try:
            self.process.wait(timeout=5)  # it closed the pipe: it is ending
            reason = self.process.stderr.read().decode(errors="replace")[:500]
        except subprocess.TimeoutExpired:
            reason = "no display number in time"
        self.close()
        raise unittest.SkipTest(f"Xvfb did not start: {reason}")

    def bind_characters(self, text):
        """Give each character of text a key of its own in the server's keyboard map.

        xdotool types a character that no key produces by changing the keyboard map
        for a moment; a terminal that reloads its map then may lose the keys typed
        just before.  Bound once before any terminal starts, the map never changes.
        The map is read and written back with xkbcomp (the X server's own tool).
        """
        with tempfile.TemporaryDirectory(prefix="xkb-") as folder:
            keymap = Path(folder) / "keymap.xkb"
            subprocess.run(["xkbcomp", "-w", "0", "-xkb", self.display, str(keymap)],
                           env=self.env(), capture_output=True, timeout=DEFAULT_TIMEOUT, check=True)
            source = keymap.read_text()
            symbols_at = source.index("xkb_symbols")
            codes = dict(re.findall(r"<(\w+)>\s*=\s*(\d+);", source[:symbols_at]))
            taken = set(re.findall(r"key\s+<(\w+)>", source[symbols_at:]))
            free = sorted((int(code), name) for name, code in codes.items() if name not in taken)
            if len(free) < len(text):
                raise RuntimeError("no unused key codes left")
            lines = "".join(f"    key <{name}> {{ [ 0x{keysym_of(c):x} ] }};\n"
                            for c, (_, name) in zip(text, reversed(free)))
            body_at = source.index("{", symbols_at) + 1
            keymap.write_text(source[:body_at] + "\n" + lines + source[body_at:])
            subprocess.run(["xkbcomp", "-w", "0", str(keymap), self.display], env=self.env(),
                           capture_output=True, timeout=DEFAULT_TIMEOUT, check=True)

    def env(self, extra=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.update(extra or {})
        return env

    def xdotool(self, *args, timeout=DEFAULT_TIMEOUT, check=True):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                              timeout=timeout, check=check)

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if self.process.stderr:
            self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Terminal:
    """One emulator window on an XDisplay running `command` in `cwd`.

    `env` is added to the environment of the emulator (and so of the command:
    the emulators pass their environment on, with their own TERM).  `term`
    overrides the emulator's TERM where it has an option for it.
    """

    def __init__(self, display, name, command, cwd, env=None, term=None, extra_args=(),
                 timeout=DEFAULT_TIMEOUT):
        if name not in TERMINALS:
            raise ValueError(f"unknown terminal {name}")
        self.display = display
        self.name = name
        entry = TERMINALS[name]
        wrapper = entry.get("wrapper", [])
        missing = tools_missing(entry["program"], *wrapper[:1])
        if missing:
            raise unittest.SkipTest(f"{name}: {', '.join(missing)} not installed")
        self.log_path = Path(cwd) / f".{name}-terminal.log"
        self._log = open(self.log_path, "wb")
        argv = [*wrapper, entry["program"], *extra_args, *entry["argv"](list(command), term)]
        environment = display.env({**private_home(Path(cwd) / f".{name}-home"), **entry["env"],
                                   **(env or {})})
        self.process = subprocess.Popen(argv, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        try:
            self.window = self._find_window(entry["class"], timeout)
        except DeadlineExpired:
            output = self.output()
            self.close()
            raise unittest.SkipTest(f"{name} shows no window within {timeout} s: {output}")
        self.focus()

    def output(self):
        """What the emulator itself printed (its errors), for messages."""
        try:
            return self.log_path.read_bytes().decode(errors="replace")[-800:]
        except OSError:
            return ""

    def _find_window(self, window_class, timeout):
        def visible_window():
            if self.process.poll() is not None:
                self._log.flush()
                raise unittest.SkipTest(
                    f"{self.name} ended at once (status {self.process.returncode}): {self.output()}")
            found = self.display.xdotool("search", "--onlyvisible", "--class", window_class,
                                         check=False)
            ids = found.stdout.split()
            return ids[0].decode() if ids else None

        return wait_until(visible_window, timeout, f"the {self.name} window")

    def focus(self, timeout=DEFAULT_TIMEOUT):
        """Give the window the keyboard focus (there is no window manager).

        A window just mapped can still refuse the focus (kitty under load does), so
        this is tried again, with the window looked up again, until it succeeds.
        """
        window_class = TERMINALS[self.name]["class"]

        def focused():
            # The pointer goes into the window too; either step fails while the window is still
            # being replaced (kitty maps a window of its own again under load).
            steps = (("windowfocus", "--sync", self.window),
                     ("mousemove", "--window", self.window, "20", "20"))
            if all(self.display.xdotool(*step, check=False).returncode == 0 for step in steps):
                return True
            self.window = self._find_window(window_class, timeout)
            return False

        wait_until(focused, timeout, f"the keyboard focus on the {self.name} window")

    def key(self, *keys, delay_ms=20):
        """Press and release each X key name in turn (for example "ctrl+Left", "eacute")."""
        if keys:
            self.display.xdotool("key", "--delay", str(delay_ms), *keys)

    def type(self, text, delay_ms=20):
        """Type text; each character becomes the key events that produce it."""
        self.display.xdotool("type", "--delay", str(delay_ms), text)

    def alive(self):
        return self.process.poll() is None

    def close(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def tty_is_raw(pid):
    """True when the terminal on standard input of process pid reads without line editing.

    The program flushes pending input when it switches its terminal to raw mode,
    so keys must not be typed before that: this tells when they may be.
    """
    try:
        fd = os.open(f"/proc/{pid}/fd/0", os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        lflag = termios.tcgetattr(fd)[3]
    except termios.error:
        return False
    finally:
        os.close(fd)
    return not lflag & termios.ICANON


def wait_for_pid_file(path, timeout=DEFAULT_TIMEOUT):
    """The process id written to path by the command's wrapper (`echo $$ > path; exec ...`)."""
    data = wait_for_file(path, lambda d: d.endswith(b"\n"), timeout,
                         f"the process id in {path}")
    return int(data.strip())
