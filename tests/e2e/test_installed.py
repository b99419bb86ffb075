"""End-to-end tests of an installed hemquiz, of its archive and of its Debian package.

The project is built once for the module, configured for one prefix and
installed into another: the program finds its installed files from the folder
of its own real file, wherever that is.  The installed program is run in the
stream form.  It reads qfile.txt from the current folder when that folder has
one (under its exact name or the one name that differs in case only), and
otherwise the copy installed in share/hemquiz beside its bin folder;
results.txt is always written in the current folder.

The build and the packages are made by an unprivileged user, as a packager's
would be: when the tests run as root, a user of their own, added for them and
removed afterwards; otherwise the user running them.  That user also unpacks
the .tar.gz into a folder of its home and runs the program from there.
"""

import os
import pwd
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

import harness
from test_stream import CRLF, FIRST_PROMPT, OPENING, fatal_at_end, results_block, run_keys

BUILD_TIMEOUT = 900
VERSION = os.environ.get("HEMQUIZ_VERSION", "")


def main_build_setting(name):
    """A setting of the build under test, from its CMakeCache.txt (empty when unset)."""
    cache = Path(os.environ.get("HEMQUIZ_BUILD_DIR", "")) / "CMakeCache.txt"
    if not cache.is_file():
        return ""
    found = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache.read_text(), re.M)
    return found.group(1) if found else ""


class Builder:
    """The unprivileged user that builds, packages and unpacks: one added for the tests when they
    run as root (taken away by remove()), otherwise the user running them."""

    def __init__(self, home):
        self.home = home
        self.added = None
        if os.geteuid() == 0:
            name = f"hqbuild{os.getpid()}"
            subprocess.run(["useradd", "--home-dir", str(home), "--no-create-home", "--user-group",
                            "--shell", "/usr/sbin/nologin", name], check=True, capture_output=True)
            self.added = name
            entry = pwd.getpwnam(name)
            self.uid, self.gid = entry.pw_uid, entry.pw_gid
        else:
            self.uid, self.gid = os.geteuid(), os.getegid()
        self.folder(home)

    def prefix(self):
        """What goes before a command to run it as this user."""
        if not self.added:
            return []
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", "env",
                f"HOME={self.home}", f"USER={self.added}", f"LOGNAME={self.added}"]

    def run(self, command, **options):
        options.setdefault("capture_output", True)
        options.setdefault("timeout", BUILD_TIMEOUT)
        return subprocess.run(self.prefix() + [str(part) for part in command], **options)

    def folder(self, path):
        """A new folder of this user's."""
        path.mkdir(parents=True)
        os.chown(path, self.uid, self.gid)
        return path

    def remove(self):
        if self.added:
            subprocess.run(["userdel", self.added], capture_output=True)


class Build:
    """One build of the project by the builder: configured for one prefix, installed into
    another, and packaged."""

    def __init__(self):
        self.work = Path(tempfile.mkdtemp(prefix="hemquiz-install-"))
        os.chmod(self.work, 0o755)
        self.builder = None
        try:
            self.builder = Builder(self.work / "home")
            self.make()
        except BaseException:
            self.remove()
            raise

    def make(self):
        self.build = self.builder.folder(self.work / "build")
        self.configured = self.work / "configured"  # never installed into
        self.prefix = self.builder.folder(self.work / "prefix")
        self.packages = self.builder.folder(self.work / "packages")
        cmake = os.environ["CMAKE_COMMAND"]
        cpack = Path(cmake).with_name("cpack")
        configure = [cmake, "-S", self.source_for_builder(), "-B", self.build,
                     f"-DCMAKE_INSTALL_PREFIX={self.configured}", "-DCMAKE_BUILD_TYPE=Debug",
                     "-DBUILD_TESTING=OFF", "-DHEMQUIZ_BENCH=OFF"]
        for name in ("CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS"):
            value = main_build_setting(name)
            if value:
                configure.append(f"-D{name}={value}")
        jobs = str(min(os.cpu_count() or 2, 4))
        steps = [configure,
                 [cmake, "--build", self.build, "--target", "hemquiz", "hemquiz-results", "-j", jobs],
                 [cmake, "--install", self.build, "--prefix", self.prefix],
                 [cpack, "-G", "TGZ", "-B", self.packages]]
        self.debian = bool(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"))
        if self.debian:
            steps.append([cpack, "-G", "DEB", "-B", self.packages])
        for step in steps:
            done = self.builder.run(step, cwd=self.build)
            if done.returncode != 0:
                raise AssertionError(f"{' '.join(map(str, step))} failed:\n"
                                     f"{done.stdout.decode(errors='replace')}\n"
                                     f"{done.stderr.decode(errors='replace')}")

    def source_for_builder(self):
        """The source tree as the builder reaches it: a user added for the tests gets a copy of its
        own, since the tree may lie in a folder that only its owner may enter (a clone made in a
        mktemp folder, say)."""
        source = Path(harness.source_dir())
        if not self.builder.added:
            return source
        copy = self.work / "source"
        shutil.copytree(source, copy, symlinks=True,
                        ignore=lambda folder, names: [
                            name for name in names
                            if Path(folder) == source and (name.startswith("build") or
                                                           name == ".git")])
        for folder, folders, files in os.walk(copy):
            for name in [folder, *(os.path.join(folder, entry) for entry in folders + files)]:
                os.lchown(name, self.builder.uid, self.builder.gid)
        return copy

    def archive(self):
        return self.packages / f"hemquiz-{VERSION}-Linux.tar.gz"

    def debian_package(self):
        found = sorted(self.packages.glob("hemquiz_*.deb"))
        return found[0] if found else None

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)
        if self.builder:
            self.builder.remove()


BUILT = None


def setUpModule():
    global BUILT
    if not os.environ.get("CMAKE_COMMAND") or not VERSION:
        raise unittest.SkipTest("CMAKE_COMMAND or HEMQUIZ_VERSION is not set")
    if os.geteuid() == 0 and not (shutil.which("useradd") and shutil.which("setpriv")):
        raise unittest.SkipTest("running as root without useradd and setpriv: no unprivileged "
                                "user to build and unpack")
    BUILT = Build()


def tearDownModule():
    if BUILT:
        BUILT.remove()


def first_question_shows(test, run, choice):
    head = OPENING + FIRST_PROMPT
    test.assertEqual(run.stdout[: len(head)], head, run.stdout[-300:])
    test.assertIn(b"QUESTION # 1 " + CRLF + CRLF + choice + CRLF, run.stdout)


def manual_command(help_text):
    """The command that the help's last line gives for the manual page."""
    lines = help_text.decode().splitlines()
    assert lines[-2].startswith("Other arguments are ignored."), lines[-2:]
    return shlex.split(lines[-1])


class InstalledProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = BUILT.prefix
        cls.program = cls.prefix / "bin" / "hemquiz"
        cls.installed_qfile = cls.prefix / "share" / "hemquiz" / "qfile.txt"

    def run_in(self, run_dir, keys=run_keys("A" * 36), args=()):
        return harness.run_stream(keys, run_dir, program=self.program, args=args)

    def own_question_file(self, first_choice):
        """The shipped file with another text for question 1's first choice."""
        shipped = harness.question_file().read_bytes().split(CRLF)
        return CRLF.join([first_choice] + shipped[1:])

    def first_question_shows(self, run, choice):
        first_question_shows(self, run, choice)

    def test_installed_files(self):
        for relative in ("bin/hemquiz", "share/man/man1/hemquiz.1", "share/hemquiz/qfile.txt",
                         "share/doc/hemquiz/README.md", "share/doc/hemquiz/CHANGELOG.md",
                         "share/doc/hemquiz/LICENSE"):
            with self.subTest(relative):
                self.assertTrue((self.prefix / relative).is_file())

    def test_an_empty_folder_takes_the_installed_question_file(self):
        before = self.installed_qfile.read_bytes()
        with harness.RunDir(questions=None) as run_dir:
            run = self.run_in(run_dir)
            self.assertEqual(run.returncode, 0, run.stdout[-300:])
            self.first_question_shows(run, harness.shipped_choices()[0])
            self.assertEqual(run.results, results_block(b"Ann Lee", "A" * 36))
            self.assertEqual(sorted(p.name for p in run_dir.path.iterdir()), ["results.txt"])
        self.assertEqual(self.installed_qfile.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.installed_qfile.parent.iterdir()),
                         ["qfile.txt"])

    def test_the_current_folder_comes_first(self):
        own = b"A. a question file of the folder's own"
        for name in ("qfile.txt", "QFILE.TXT", "Qfile.txt"):
            with self.subTest(name), harness.RunDir(questions=None) as run_dir:
                run_dir.file(name).write_bytes(self.own_question_file(own))
                run = self.run_in(run_dir)
                self.assertEqual(run.returncode, 0)
                self.first_question_shows(run, own)

    def test_a_faulty_file_of_the_current_folder_is_reported(self):
        # The folder's own file is taken even when it cannot be read to the end.
        shipped = harness.question_file().read_bytes()
        first_107 = CRLF.join(shipped.split(CRLF)[:107]) + CRLF
        with harness.RunDir(questions=first_107) as run_dir:
            run = self.run_in(run_dir)
        self.assertRegex(run.stdout, b"\\A" + fatal_at_end("Input past end of file", 30).pattern)
        self.assertIsNone(run.results)

    def test_no_question_file_anywhere(self):
        hidden = self.installed_qfile.with_name("qfile.txt.hidden")
        self.installed_qfile.rename(hidden)
        try:
            with harness.RunDir(questions=None) as run_dir:
                run = self.run_in(run_dir)
        finally:
            hidden.rename(self.installed_qfile)
        self.assertRegex(run.stdout, b"\\A" + fatal_at_end("File not found", 15).pattern)
        self.assertEqual(run.returncode, 0)
        self.assertIsNone(run.results)

    def test_help_names_the_installed_question_file(self):
        with harness.RunDir(questions=None) as run_dir:
            run = self.run_in(run_dir, keys=b"", args=["--help"])
        self.assertIn(b"\n  " + str(self.installed_qfile).encode() + b"\n", run.stdout)


    def test_a_link_to_the_program_finds_the_install(self):
        with harness.RunDir(questions=None) as run_dir:
            link = run_dir.file("elsewhere")
            link.mkdir()
            (link / "hemquiz").symlink_to(self.program)
            run = harness.run_stream(run_keys("A" * 36), run_dir, program=link / "hemquiz")
            self.assertEqual(run.returncode, 0, run.stdout[-300:])
            self.first_question_shows(run, harness.shipped_choices()[0])

    def test_help_gives_a_manual_command_that_works(self):
        if not shutil.which("man"):
            self.skipTest("no man")
        with harness.RunDir(questions=None) as run_dir:
            run = self.run_in(run_dir, keys=b"", args=["--help"])
        command = manual_command(run.stdout)
        page = self.prefix / "share" / "man" / "man1" / "hemquiz.1"
        self.assertEqual(command, ["man", str(page)])
        shown = subprocess.run(command, capture_output=True, timeout=60,
                               env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn(b"hemquiz-results(1)", shown.stdout)


class PackageTest(unittest.TestCase):
    """The .tar.gz and the .deb that cpack makes, built by an unprivileged user from a build
    folder configured for another prefix."""

    @classmethod
    def setUpClass(cls):
        cls.top = f"hemquiz-{VERSION}-Linux"
        with tarfile.open(BUILT.archive()) as archive:
            cls.members = archive.getmembers()

    def test_every_entry_of_the_archive_belongs_to_root_with_sane_modes(self):
        for member in self.members:
            with self.subTest(member.name):
                self.assertEqual((member.uname, member.gname, member.uid, member.gid),
                                 ("root", "root", 0, 0))
                self.assertTrue(member.isdir() or member.isfile(), "a folder or a plain file")
                programs = member.isdir() or "/bin/" in member.name
                self.assertEqual(member.mode, 0o755 if programs else 0o644, oct(member.mode))

    def test_the_archive_holds_one_folder_of_its_own(self):
        self.assertEqual(self.members[0].name, self.top)
        self.assertTrue(self.members[0].isdir())
        for member in self.members[1:]:
            with self.subTest(member.name):
                self.assertTrue(member.name.startswith(self.top + "/"))
        names = {member.name[len(self.top) + 1:] for member in self.members[1:]}
        for expected in ("bin/hemquiz", "bin/hemquiz-results", "share/hemquiz/qfile.txt",
                         "share/man/man1/hemquiz.1", "share/man/man1/hemquiz-results.1"):
            self.assertIn(expected, names)

    def test_the_archive_unpacked_in_a_home_folder_runs_from_there(self):
        builder = BUILT.builder
        opt = builder.folder(BUILT.work / "home" / "opt")
        try:
            unpacked = builder.run(["tar", "-C", opt, "-xzf", BUILT.archive()])
            self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
            self.assertEqual(sorted(p.name for p in opt.iterdir()), [self.top])
            program = opt / self.top / "bin" / "hemquiz"
            run_dir = builder.folder(BUILT.work / "home" / "quiz")
            run = builder.run([program], input=run_keys("A" * 36), cwd=run_dir, timeout=60,
                              start_new_session=True)
            self.assertEqual(run.returncode, 0, run.stdout[-300:])
            first_question_shows(self, run, harness.shipped_choices()[0])
            self.assertEqual((run_dir / "results.txt").read_bytes(),
                             results_block(b"Ann Lee", "A" * 36))
            help_run = builder.run([program, "--help"], cwd=run_dir, timeout=60)
            qfile = opt / self.top / "share" / "hemquiz" / "qfile.txt"
            self.assertIn(b"\n  " + str(qfile).encode() + b"\n", help_run.stdout)
        finally:
            shutil.rmtree(opt, ignore_errors=True)
            shutil.rmtree(BUILT.work / "home" / "quiz", ignore_errors=True)

    def debian_package(self):
        if not BUILT.debian:
            self.skipTest("no dpkg-deb or dpkg-shlibdeps")
        return BUILT.debian_package()

    def test_the_debian_package_puts_everything_in_usr(self):
        listed = subprocess.run(["dpkg-deb", "--contents", self.debian_package()], capture_output=True,
                                text=True, check=True)
        paths = [line.split()[5] for line in listed.stdout.splitlines()]
        self.assertIn("./usr/bin/hemquiz", paths)
        for path in paths:
            with self.subTest(path):
                self.assertTrue(path == "./" or path.startswith("./usr/"))

    def test_the_debian_packages_program_finds_its_question_file(self):
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "--extract", self.debian_package(), unpacked], check=True)
            with harness.RunDir(questions=None) as run_dir:
                run = harness.run_stream(run_keys("A" * 36), run_dir,
                                         program=Path(unpacked) / "usr" / "bin" / "hemquiz")
            self.assertEqual(run.returncode, 0, run.stdout[-300:])
            first_question_shows(self, run, harness.shipped_choices()[0])


if __name__ == "__main__":
    unittest.main()
