"""Asks the terminal on standard input and output where its cursor is and what its cursor style
is, saves the answers, and then saves what a few keys typed at the terminal send.

Usage: terminal_report.py FILE

Sends a cursor position report request (CSI 6 n) first, before anything else can move the
cursor, then DECRQSS for the cursor style (DCS $ q SP q ST) and Primary DA (CSI c), which every
terminal answers, and reads in raw mode until the DA answer has come (at most 5 s).  FILE
receives every byte read, complete or not.  Then, still in raw mode, it reads the keys typed
until the end key (KEYS_END) has come (at most 20 s), and FILE.keys receives them.  Each file is
written under a temporary name first so that a reader never sees half of it.
"""

import os
import re
import select
import sys
import termios
import time
import tty

QUESTION = b"\x1b[6n" + b"\x1bP$q q\x1b\\" + b"\x1b[c"
DA_ANSWER = re.compile(rb"\x1b\[\?[0-9;]*c")
ANSWER_DEADLINE = 5.0
KEYS_DEADLINE = 20.0
# The keys a test types once FILE is there, in X key names: the cursor keys' mode shows in Up and
# Home, the keypad's in KP_Add, xterm's Alt mode in alt+a. The period ends them, plain or as the
# kitty protocol's CSI 46 u.
KEYS = ("Up", "Home", "KP_Add", "alt+a", "period")
KEYS_END = re.compile(rb"\.|\x1b\[46[;:0-9]*u")


def read_until(pattern, deadline):
    """Bytes from standard input until pattern matches them or deadline seconds have passed."""
    received = b""
    end = time.monotonic() + deadline
    while not pattern.search(received):
        left = end - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([0], [], [], left)
        if ready:
            chunk = os.read(0, 256)
            if not chunk:
                break
            received += chunk
    return received


def save(path, data):
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.rename(path + ".part", path)


def main(path):
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    try:
        os.write(1, QUESTION)
        save(path, read_until(DA_ANSWER, ANSWER_DEADLINE))
        save(path + ".keys", read_until(KEYS_END, KEYS_DEADLINE))
    finally:
        termios.tcsetattr(0, termios.TCSANOW, saved)


def cursor_style(answer):
    """The style number of a DECRQSS answer (DCS 1 $ r n SP q ST), or None without one."""
    found = re.search(rb"\x1bP1\$r(\d*) q\x1b\\", answer)
    return int(found.group(1) or 0) if found else None


def cursor_position(answer):
    """(row, column) of a cursor position report (CSI row ; column R), or None without one."""
    found = re.search(rb"\x1b\[(\d+);(\d+)R", answer)
    return (int(found.group(1)), int(found.group(2))) if found else None


if __name__ == "__main__":
    main(sys.argv[1])
