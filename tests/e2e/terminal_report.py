"""Asks the terminal on standard input and output for its cursor style and saves the answer.

Usage: terminal_report.py FILE

Sends DECRQSS for the cursor style (DCS $ q SP q ST) and then Primary DA
(CSI c), which every terminal answers, and reads in raw mode until the DA
answer has come (at most 5 s).  FILE receives every byte read, complete or
not, written under a temporary name first so that a reader never sees half of it.
"""

import os
import re
import select
import sys
import termios
import time
import tty

QUESTION = b"\x1bP$q q\x1b\\" + b"\x1b[c"
DA_ANSWER = re.compile(rb"\x1b\[\?[0-9;]*c")
DEADLINE = 5.0


def main(path):
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    received = b""
    try:
        os.write(1, QUESTION)
        end = time.monotonic() + DEADLINE
        while not DA_ANSWER.search(received):
            left = end - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([0], [], [], left)
            if ready:
                chunk = os.read(0, 256)
                if not chunk:
                    break
                received += chunk
    finally:
        termios.tcsetattr(0, termios.TCSANOW, saved)
    with open(path + ".part", "wb") as out:
        out.write(received)
    os.rename(path + ".part", path)


def cursor_style(answer):
    """The style number of a DECRQSS answer (DCS 1 $ r n SP q ST), or None without one."""
    found = re.search(rb"\x1bP1\$r(\d*) q\x1b\\", answer)
    return int(found.group(1) or 0) if found else None


if __name__ == "__main__":
    main(sys.argv[1])
