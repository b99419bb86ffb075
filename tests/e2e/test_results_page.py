"""End-to-end tests of the page of hemquiz-results --html, in a real browser.

A group takes the questionnaire in the stream form; the page made from its
results.txt is opened in headless Chromium, which takes a screenshot (it must
not be blank, and the charts must be drawn), gives the page's text as it took
it (every name, percentage and verdict must be there, the names as text even
when they look like markup), and prints it to A4.
"""

import csv
import html.parser
import io
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness
from test_stream import MIXED, run_keys

BROWSER_TIMEOUT = 120.0

PEOPLE = [
    (b"Ann", b"Lee", "A" * 36),
    (b"<img src=x onerror=alert(1)>", b"<b>bold</b>", "B" * 36),
    (b"Ren\x82", b"M\x81ller & Co", MIXED),  # René Müller & Co
    (b'"Lee, Ann"', b"O'Neil", "C" * 36),
    # A name without a blank wider than the page: it wraps within its cell.
    (b"Hubert", b"Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftschaferswessen",
     "A" * 36),
]

# The colours of the left, right and mixed bars.
BAR_COLOURS = [(0x2B, 0x6C, 0xB0), (0xC0, 0x39, 0x2B), (0x2E, 0x8B, 0x57)]


def chromium():
    return shutil.which("chromium")


def browser(*args):
    """Headless Chromium with a profile of its own, nothing fetched in the background."""
    profile = tempfile.mkdtemp(prefix="hemquiz-chromium-")
    command = [chromium(), "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # the sandbox refuses to run as root
    try:
        return subprocess.run(command + list(args), capture_output=True,
                              timeout=BROWSER_TIMEOUT)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def png_pixels(data):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlacing."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                nearest = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + nearest) & 0xFF
        rows.append([tuple(row[i:i + 3]) for i in range(0, stride, channels)])
        previous = row
    return width, height, rows


class TableText(html.parser.HTMLParser):
    """The text of each cell of each row of the tables of a given class."""

    def __init__(self, table_class):
        super().__init__()
        self.table_class, self.inside, self.rows, self.cell = table_class, False, [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and attrs.get("class") == self.table_class:
            self.inside = True
        elif self.inside and tag == "tr":
            self.rows.append([])
        elif self.inside and tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self.inside = False
        elif self.inside and tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def table_rows(page, table_class):
    parser = TableText(table_class)
    parser.feed(page)
    return parser.rows


@unittest.skipUnless(chromium(), "headless Chromium (Debian's chromium) is not installed")
class PageInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_dir = harness.RunDir()
        for first, last, answers in PEOPLE:
            done = harness.run_stream(run_keys(answers, names=first + b"\r" + last + b"\r"),
                                      cls.run_dir)
            assert done.returncode == 0, done.stdout[-300:]
        cls.page = cls.results("--html").decode("utf-8")
        cls.csv = list(csv.reader(io.StringIO(cls.results("--csv").decode("utf-8"), newline="")))
        cls.path = cls.run_dir.file("page.html")
        cls.path.write_text(cls.page, encoding="utf-8")

    @classmethod
    def tearDownClass(cls):
        cls.run_dir.cleanup()

    @classmethod
    def results(cls, *args):
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        done = subprocess.run([str(harness.results_binary()), *args], cwd=cls.run_dir.path,
                              capture_output=True, env=env, timeout=harness.DEFAULT_TIMEOUT)
        assert done.returncode == 0 and done.stderr == b"", done.stderr
        return done.stdout

    def test_the_page_loads_nothing_and_runs_nothing(self):
        lowered = self.page.lower()
        for needle in ("<script", "src=", "href=", "url(", "@import", "<link", "<img", "<iframe",
                       "onerror"):
            self.assertNotIn(needle, lowered.replace("&lt;img src=x onerror=", ""), needle)

    def test_the_browser_shows_every_run_as_the_csv_gives_it(self):
        done = browser("--dump-dom", self.path.as_uri())
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        dom = done.stdout.decode("utf-8")
        rows = table_rows(dom, "runs")
        header, runs = rows[0], rows[1:]
        self.assertEqual(header, ["Name", "Left", "Right", "Mixed"] + self.csv[0][4:10])
        # The same runs in the same order as the CSV form, a verdict left inconclusive as "-".
        want = [[row[0]] + row[1:4] + [letter or "-" for letter in row[4:10]]
                for row in self.csv[1:]]
        self.assertEqual(runs, want)
        self.assertEqual([run[0] for run in runs], [
            "Ann Lee", "<img src=x onerror=alert(1)> <b>bold</b>", "René Müller & Co",
            "Lee, Ann O'Neil",
            "Hubert Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftschaferswessen"])
        # The markup in a name stayed text: the browser made no element of it.
        self.assertNotIn("<img", dom.replace("&lt;img", ""))
        self.assertNotIn("<b>", dom)
        groups = table_rows(dom, "groups")
        self.assertEqual([row[0] for row in groups[1:]], [
            "visual information", "simple and complex problems",
            "convergent and divergent solving", "oral and visual communication",
            "rational and creative reasoning", "parts and wholes"])
        for row in groups[1:]:
            self.assertEqual(sum(int(n) for n in row[1:5]), len(PEOPLE), row)

    def test_the_screenshot_shows_the_page_and_its_charts(self):
        shot = self.run_dir.file("shot.png")
        done = browser("--window-size=1000,1400", f"--screenshot={shot}", self.path.as_uri())
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        width, height, rows = png_pixels(shot.read_bytes())
        self.assertEqual((width, height), (1000, 1400))
        pixels = [pixel for row in rows for pixel in row]
        background = max(set(pixels[:: 97]), key=pixels[:: 97].count)
        self.assertEqual(background, (255, 255, 255))
        inked = sum(pixel != background for pixel in pixels)
        self.assertGreater(inked, len(pixels) // 50, "the screenshot is all but blank")
        for colour in BAR_COLOURS:
            self.assertGreater(pixels.count(colour), 100, f"no bar of colour {colour}")

    def test_the_tables_fit_the_width_of_a4(self):
        # 180 mm, the width of A4 within the page's margins, is 680 CSS pixels. A copy of the
        # page measures itself there (the page itself has no script) and writes what it found.
        probe = self.run_dir.file("probe.html")
        probe.write_text(self.page.replace("</body>", (
            "<script>document.body.setAttribute('data-overflow', "
            "String(document.documentElement.scrollWidth - document.documentElement.clientWidth));</script></body>")),
            encoding="utf-8")
        done = browser("--window-size=680,1000", "--dump-dom", probe.as_uri())
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertIn('data-overflow="0"', done.stdout.decode("utf-8"))

    def test_a_long_table_prints_on_a4_pages(self):
        block = self.run_dir.results()
        with harness.RunDir(questions=None) as many:
            many.file("results.txt").write_bytes(block * 40)  # 160 runs
            env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
            page = subprocess.run([str(harness.results_binary()), "--html"], cwd=many.path,
                                  capture_output=True, env=env, timeout=harness.DEFAULT_TIMEOUT)
            self.assertEqual(page.returncode, 0)
            many.file("page.html").write_bytes(page.stdout)
            pdf = many.file("page.pdf")
            done = browser("--no-pdf-header-footer", f"--print-to-pdf={pdf}",
                           many.file("page.html").as_uri())
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            data = pdf.read_bytes()
        self.assertTrue(data.startswith(b"%PDF"))
        pages = data.count(b"/Type /Page\n") + data.count(b"/Type /Page/") + \
            data.count(b"/Type /Page>") + data.count(b"/Type/Page/") + data.count(b"/Type/Page>")
        self.assertGreaterEqual(pages, 3, "160 runs take more than two pages")
        # A4 is 595 by 842 points.
        self.assertRegex(data, rb"/MediaBox \[0 0 59[45](\.\d+)? 84[12](\.\d+)?\]")


if __name__ == "__main__":
    unittest.main()
