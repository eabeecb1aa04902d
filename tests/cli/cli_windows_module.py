"""The windows are a module the program loads only where a display is named: a batch run never
loads Qt, and where the module is missing or unusable, a run on a display runs as one without."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

from cli_support import BINARY, ScratchTestCase, headless_environment, run_orvandel, script_text, zip_contents

MODULE = Path(BINARY).parent / "orvandel-windows.so"
MODULE_BUILT = os.environ.get("ORVANDEL_WINDOWS_BUILT", "1") == "1"
NOTICE = ("You didn't provide me with a proper scriptfile. Please read the instructions below or try again.\n"
          "Syntax: [Path]Orvandel \"[Path]filename\"\n")


def loaded_files(result):
    """The files the dynamic loader opened, from its LD_DEBUG=files report on standard error."""
    return [line.split("file=", 1)[1].split()[0] for line in result.stderr.splitlines() if "file=" in line]


class WindowsModuleTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        (self.root / "dest").mkdir()
        self.write("daily.txt", script_text([f"{self.root}/journals/", "6", "Day", f"{self.root}/dest/",
                                             "After", "Day", "0", "Leave"]))
        self.journals = {"a.log": b"first\n" * 50, "b.log": b"second\n" * 50}
        for name, data in self.journals.items():
            self.write(f"journals/{name}", data)

    def stored(self):
        [target] = list((self.root / "dest").iterdir())
        return zip_contents(target)

    @unittest.skipUnless(shutil.which("readelf"), "binutils is not installed")
    def test_the_program_needs_no_qt_library(self):
        dynamic = subprocess.run(["readelf", "--wide", "--dynamic", BINARY], capture_output=True, text=True, check=True)
        needed = [line for line in dynamic.stdout.splitlines() if "(NEEDED)" in line]
        self.assertTrue(needed)
        self.assertFalse([line for line in needed if "Qt" in line or "xcb" in line], needed)

    def test_a_run_without_a_display_loads_neither_the_module_nor_qt(self):
        result = run_orvandel("daily.txt", cwd=self.root, env=headless_environment(LD_DEBUG="files"))
        self.assertEqual(result.returncode, 0, result.stderr)
        loaded = loaded_files(result)
        self.assertTrue(any("libzip" in path for path in loaded), loaded)  # the report is there
        self.assertFalse([path for path in loaded if "orvandel-windows" in path or "Qt" in path])
        self.assertEqual(self.stored(), self.journals)

    @unittest.skipUnless(MODULE_BUILT, "the windows module is not built (ORVANDEL_WINDOWS=OFF)")
    def test_on_a_display_the_module_runs_the_job_before_any_window(self):
        on_display = headless_environment(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(self.root), LD_DEBUG="files")
        result = run_orvandel("--verbose", "daily.txt", cwd=self.root, env=on_display, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(str(MODULE), loaded_files(result))
        self.assertTrue(result.stdout.endswith("; deleted 0 originals.\n"), result.stdout)
        self.assertEqual(self.stored(), self.journals)

    def test_without_a_usable_module_a_run_on_a_display_runs_as_without_one(self):
        (self.root / "not-a-library.so").write_text("text\n")
        zlib = next(Path(folder) / "libz.so.1" for folder in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                                             "/lib64", "/usr/lib64", "/lib", "/usr/lib")
                    if (Path(folder) / "libz.so.1").exists())
        modules = {"missing": self.root / "nowhere.so",
                   "not a library": self.root / "not-a-library.so",
                   "a library without the windows": zlib}
        for label, module in modules.items():
            env = headless_environment(QT_QPA_PLATFORM="offscreen", ORVANDEL_WINDOWS_MODULE=str(module))
            with self.subTest(label):
                job = run_orvandel("daily.txt", cwd=self.root, env=env, timeout=30)
                self.assertEqual((job.returncode, job.stdout, job.stderr), (0, "", ""))
                self.assertEqual(self.stored(), self.journals)
                missing = run_orvandel("missing.txt", cwd=self.root, env=env, timeout=30)
                self.assertEqual((missing.returncode, missing.stdout, missing.stderr), (1, "", "Kestrune: File not found.\n"))
                none = run_orvandel(cwd=self.root, env=env, timeout=30)
                self.assertEqual((none.returncode, none.stdout, none.stderr), (1, "", NOTICE))


if __name__ == "__main__":
    unittest.main()
