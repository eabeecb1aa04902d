"""`cmake --install` puts the program, its menu entry and its icon where a desktop finds them."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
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

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-utils not installed")
    def test_the_menu_entry_is_valid(self):
        entry = os.path.join(self.prefix, "share", "applications", "orvandel.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
