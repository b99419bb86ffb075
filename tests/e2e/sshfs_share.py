"""One folder mounted twice with sshfs, the way two machines see one share.

An sshd of the test's own listens on 127.0.0.1 at a free port, with its own
host key, configuration and authorized key in a temporary folder; sshfs logs
in with that key as the user running the tests.  Each mount is its own FUSE
connection with its own kernel caches and its own locks, as two machines have.
"""

import getpass
import os
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

import harness

SSHD = "/usr/sbin/sshd"


def missing_tools():
    """Why a share cannot be set up here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse (FUSE is not available)"
    for tool in ("sshfs", "ssh", "ssh-keygen"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not os.access(SSHD, os.X_OK):
        return f"{SSHD} is not installed"
    if shutil.which("fusermount3") is None and shutil.which("fusermount") is None:
        return "fusermount is not installed"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Share:
    """Start with `with Share(2) as share:`; share.folder is the server's folder,
    share.mounts the mount points.  Raises SetupFailed with the reason where a
    step is refused (no FUSE in a container, say)."""

    class SetupFailed(Exception):
        pass

    def __init__(self, mounts=2):
        self.count = mounts
        self.root = None
        self.sshd = None
        self.mounts = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _run(self, *command):
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise Share.SetupFailed(f"{' '.join(command[:2])} failed: {result.stderr.strip()}")

    def _start(self):
        self.root = Path(tempfile.mkdtemp(prefix="hemquiz-share-"))
        os.chmod(self.root, 0o755)
        self.folder = self.root / "server"
        self.folder.mkdir()
        self._run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.root / "host_key"))
        self._run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(self.root / "client_key"))
        shutil.copyfile(self.root / "client_key.pub", self.root / "authorized_keys")
        if os.geteuid() == 0:
            # sshd run as root wants its privilege separation folder, which the system's own
            # service would make at boot.
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.port = free_port()
        config = self.root / "sshd_config"
        config.write_text("\n".join([
            f"Port {self.port}",
            "ListenAddress 127.0.0.1",
            f"HostKey {self.root / 'host_key'}",
            f"AuthorizedKeysFile {self.root / 'authorized_keys'}",
            f"PidFile {self.root / 'sshd.pid'}",
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "PermitRootLogin prohibit-password",
            "StrictModes no",
            "UsePAM no",
            "LogLevel ERROR",
            "Subsystem sftp internal-sftp",
        ]) + "\n")
        self.log = open(self.root / "sshd.log", "wb")
        self.sshd = subprocess.Popen([SSHD, "-D", "-e", "-f", str(config)],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        try:
            harness.wait_until(self._listening, what="sshd to listen", timeout=30)
        except AssertionError:
            raise Share.SetupFailed("sshd did not start: "
                                    + (self.root / "sshd.log").read_text(errors="replace"))
        for number in range(1, self.count + 1):
            mount = self.root / f"mount{number}"
            mount.mkdir()
            self._run("sshfs", "-p", str(self.port),
                      "-o", f"IdentityFile={self.root / 'client_key'}",
                      "-o", "StrictHostKeyChecking=no",
                      "-o", f"UserKnownHostsFile={self.root / 'known_hosts'}",
                      "-o", "BatchMode=yes",
                      f"{getpass.getuser()}@127.0.0.1:{self.folder}", str(mount))
            self.mounts.append(mount)

    def _listening(self):
        if self.sshd.poll() is not None:
            raise Share.SetupFailed("sshd ended: "
                                    + (self.root / "sshd.log").read_text(errors="replace"))
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def close(self):
        unmount = shutil.which("fusermount3") or shutil.which("fusermount")
        for mount in self.mounts:
            subprocess.run([unmount, "-u", "-z", str(mount)], capture_output=True)
        self.mounts = []
        if self.sshd is not None:
            if self.sshd.poll() is None:
                self.sshd.terminate()
                try:
                    self.sshd.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.sshd.kill()
                    self.sshd.wait()
            self.log.close()
            self.sshd = None
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
