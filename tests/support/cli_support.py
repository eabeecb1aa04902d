"""Runs the real Orvandel binary the way a scheduler does: no display, a scratch working folder."""

import os
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

BINARY = os.environ.get("ORVANDEL", str(Path(__file__).resolve().parents[2] / "build" / "Orvandel"))


def headless_environment(**extra):
    """No display, then `extra` (a stale DISPLAY, say) on top."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env.update(extra)
    return env


def run_orvandel(*args, cwd, timeout=120, prefix=(), env=None):
    return subprocess.run([*prefix, BINARY, *args], cwd=cwd, env=env or headless_environment(),
                          capture_output=True, text=True, timeout=timeout)


def script_text(lines):
    """Eight (or any number of) script lines, each ended by CR LF."""
    return "".join(line + "\r\n" for line in lines)


def unzip_test(archive):
    """unzip -t: an independent reader's verdict on every entry's CRC."""
    return subprocess.run(["unzip", "-t", str(archive)], capture_output=True, text=True, errors="replace")


def zip_contents(archive):
    """Entry name -> bytes, read by Python's zipfile (which checks each CRC)."""
    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None
        return {info.filename: z.read(info) for info in z.infolist()}


class ScratchTestCase(unittest.TestCase):
    """A scratch folder per test, removed afterwards."""

    def setUp(self):
        self._scratch = tempfile.TemporaryDirectory(prefix="orvandel-cli-")
        self.root = Path(self._scratch.name)

    def tearDown(self):
        for path in self.root.rglob("*"):  # let cleanup into folders a test made read-only
            if path.is_dir():
                path.chmod(0o755)
        self._scratch.cleanup()

    def write(self, relative, data):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            data = data.encode()
        path.write_bytes(data)
        return path
