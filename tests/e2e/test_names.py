"""Names in every alphabet, and terminals that cannot draw.

Whole questionnaires run in a pseudo-terminal and through pipes; what counts is the name that
results.txt keeps (code page 437 bytes) and the bytes the program wrote.

- Letters that code page 437 lacks are typed as the one letter their transliteration gives.
- The C locale with a UTF-8 terminal: typed UTF-8 is decoded, other bytes stay Latin-1.
- The stream form reads and writes the locale's character set; the C locale's bytes stay.
- TERM dumb, empty or unset: the output of the stream form, keys from the terminal, and no
  escape sequence at all.
"""
import os
import unittest
from unittest import mock

import pexpect

import harness
from test_stream import run_keys

ANSWERS = "ABC" * 12


def environment(locale=None, term="xterm-256color"):
    """This process's environment with this locale (None: no locale setting at all) and TERM
    (None: unset)."""
    env = {name: value for name, value in os.environ.items()
           if not harness.is_locale_setting(name) and name != "TERM"}
    if locale is not None:
        env["LANG"] = locale
    if term is not None:
        env["TERM"] = term
    return env


def block_name(results):
    """The full name in the one block of results.txt."""
    assert results is not None, "no results.txt"
    lines = results.split(b"\r\n")
    assert len(lines) == 12 and lines[-1] == b"", results
    return lines[0]


def run_in_terminal(first, last, env, enter=b"\r"):
    """A whole questionnaire typed in a pseudo-terminal, each entry ended by enter: everything it
    wrote, and the name that results.txt keeps."""
    with harness.RunDir() as run_dir:
        child = pexpect.spawn(str(harness.binary()), cwd=str(run_dir.path), env=env,
                              dimensions=(25, 80), timeout=harness.DEFAULT_TIMEOUT)
        try:
            output = bytearray()
            child.logfile_read = _Collect(output)
            # Keys typed before the start are thrown away: the first screen shows first.
            child.expect("continue")
            keys = run_keys(ANSWERS, names=first + b"\r" + last + b"\r")
            # The opening's Esc would take the next key as Alt with it.
            keys = keys.replace(b"\x1b", b"x", 1).replace(b"\r", enter)
            child.send(keys)
            child.expect(pexpect.EOF)
            child.close()
            assert child.exitstatus == 0, bytes(output[-300:])
            return bytes(output), block_name(run_dir.results())
        finally:
            child.terminate(True)


class _Collect:
    def __init__(self, into):
        self.into = into

    def write(self, data):
        self.into.extend(data)

    def flush(self):
        pass


def run_streams(first, last, locale):
    """A whole questionnaire through pipes: its standard output and the kept name."""
    with mock.patch.dict(os.environ, environment(locale), clear=True):
        with harness.RunDir() as run_dir:
            run = harness.run_stream(run_keys(ANSWERS, names=first + b"\r" + last + b"\r"),
                                     run_dir)
    assert run.returncode == 0, run.stdout[-300:]
    return run.stdout, block_name(run.results)


# Typed as UTF-8; the name as results.txt keeps it.
TRANSLITERATED = [
    ("Søren", "Kierkegaard", b"Soren Kierkegaard"),
    ("Łukasz", "Dvořák", b"Lukasz Dvor\xa0k"),
    ("Ayşe", "Demir", b"Ayse Demir"),
    ("Nguyễn", "Văn", b"Nguyen Van"),
    ("Tomás", "Ó Briain", b"Tom\xa0s O Briain"),
]


class LettersTheCodePageLacks(unittest.TestCase):
    # en_US.UTF-8 where the system has it; where it has not, the C locale stands in, and the
    # letters must come out the same.
    LOCALES = ("C.UTF-8", "en_US.UTF-8")

    def test_typed_in_a_terminal(self):
        for locale in self.LOCALES:
            for first, last, kept in TRANSLITERATED:
                with self.subTest(locale=locale, name=first + " " + last):
                    _, name = run_in_terminal(first.encode(), last.encode(), environment(locale))
                    self.assertEqual(name, kept)

    def test_piped_in(self):
        for first, last, kept in TRANSLITERATED:
            with self.subTest(name=first + " " + last):
                _, name = run_streams(first.encode(), last.encode(), "C.UTF-8")
                self.assertEqual(name, kept)


class CLocaleWithAUtf8Terminal(unittest.TestCase):
    def test_utf8_typed_without_a_locale(self):
        _, name = run_in_terminal("José".encode(), "Núñez".encode(), environment(None))
        self.assertEqual(name, b"Jos\x82 N\xa3\xa4ez")

    def test_latin1_typed_in_the_c_locale(self):
        # An 8-bit terminal's bytes: a lone e acute, and one before another letter.
        _, name = run_in_terminal(b"Ren\xe9e", b"Cl\xe9", environment("C"))
        self.assertEqual(name, b"Ren\x82e Cl\x82")


class StreamFormInTheLocaleSet(unittest.TestCase):
    def test_utf8_locale_reads_and_writes_utf8(self):
        output, name = run_streams("Zoë".encode(), "Ãlvarez".encode(), "C.UTF-8")
        self.assertEqual(name, b"Zo\x89 Alvarez")
        self.assertIn("Zoë your percentages are:".encode(), output)
        output.decode("utf-8")  # all of it UTF-8

    def test_code_page_bytes_that_are_no_utf8_stay(self):
        output, name = run_streams(b"Ren\x82", b"M\x81ller", "C.UTF-8")
        self.assertEqual(name, b"Ren\x82 M\x81ller")
        self.assertIn("René your percentages are:".encode(), output)

    def test_c_locale_keeps_the_bytes(self):
        output, name = run_streams(b"Zo\x89", b"Lee", "C")
        self.assertEqual(name, b"Zo\x89 Lee")
        self.assertIn(b"Zo\x89 your percentages are:", output)


class TerminalsThatCannotDraw(unittest.TestCase):
    def test_whole_run_without_an_escape_sequence(self):
        for term in ("dumb", "", None):
            with self.subTest(TERM=term):
                output, name = run_in_terminal(b"Ann", b"Lee", environment("C.UTF-8", term))
                self.assertEqual(name, b"Ann Lee")
                self.assertNotIn(b"\x1b", output)
                # The stream form's text, line by line.
                self.assertIn(b"Ann your percentages are:\r\n", output)

    def test_line_feed_ends_an_entry_as_in_an_editors_shell_buffer(self):
        # Such a buffer sends what was typed when Enter is pressed there, with a line feed.
        _, name = run_in_terminal(b"Ann", b"Lee", environment("C.UTF-8", "dumb"), enter=b"\n")
        self.assertEqual(name, b"Ann Lee")


if __name__ == "__main__":
    unittest.main()
