"""`cmake --install` puts the program, its windows, its menu entry and its icon where a desktop finds them."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path
from xml.etree import ElementTree

CMAKE = os.environ.get("CMAKE", "cmake")
BUILD = os.environ["ORVANDEL_BUILD"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class DesktopInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="orvandel-install-")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def test_the_menu_entry_starts_the_installed_program_with_its_icon(self):
        program = os.path.join(self.prefix, "bin", "Orvandel")
        self.assertTrue(os.access(program, os.X_OK))
        entry = desktop_entry(os.path.join(self.prefix, "share", "applications", "orvandel.desktop"))
        self.assertEqual(entry["Name"], "Orvandel")
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Exec"], program)  # the prefix given at install time
        self.assertEqual(entry["Icon"], "orvandel")

    def test_the_icon_is_in_the_hicolor_theme_at_every_size_and_scalable(self):
        hicolor = os.path.join(self.prefix, "share", "icons", "hicolor")
        for size in (16, 32, 48, 64, 128, 256):
            icon = os.path.join(hicolor, f"{size}x{size}", "apps", "orvandel.png")
            self.assertEqual(png_size(icon), (size, size))
        svg = ElementTree.parse(os.path.join(hicolor, "scalable", "apps", "orvandel.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 32 32")
        self.assertGreater(len(svg), 10)  # drawn, not empty

    def test_the_installed_program_loads_the_installed_windows(self):
        # Wherever the prefix put them: the program finds the module from its own folder.
        [module] = list(Path(self.prefix).glob("lib/**/orvandel/orvandel-windows.so"))
        scratch = Path(self.prefix) / "job"
        (scratch / "journals").mkdir(parents=True)
        script = scratch / "daily.txt"  # a quiet day: the windows end before any appears
        script.write_bytes(f"{scratch}/journals/\r\n6\r\nDay\r\n{scratch}/\r\nAfter\r\nDay\r\n0\r\nLeave\r\n".encode())
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(scratch), LD_DEBUG="files")
        result = subprocess.run([os.path.join(self.prefix, "bin", "Orvandel"), "--verbose", str(script)], cwd=scratch,
                                env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, "Nothing to archive; nothing was stored.\n"))
        loaded = [line.split("file=", 1)[1].split()[0] for line in result.stderr.splitlines() if "file=" in line]
        self.assertIn(str(module), loaded)

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-utils not installed")
    def test_the_menu_entry_is_valid(self):
        entry = os.path.join(self.prefix, "share", "applications", "orvandel.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
