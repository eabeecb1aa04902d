"""A display that is named but does not answer (a login's DISPLAY left in cron) never stops a job."""

import os
import unittest
from pathlib import Path

from cli_support import ScratchTestCase, headless_environment, run_orvandel, script_text, unzip_test, zip_contents


def free_x_display():
    """An X display number with no server behind it."""
    return next(f":{n}" for n in range(55, 200)
                if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))


def stale_environments(root):
    stale = free_x_display()
    return {
        "stale DISPLAY": {"DISPLAY": stale},
        "xcb named, its display stale": {"QT_QPA_PLATFORM": "xcb", "DISPLAY": stale},
        "a platform that cannot be loaded": {"QT_QPA_PLATFORM": "no-such-platform"},
        "stale WAYLAND_DISPLAY": {"WAYLAND_DISPLAY": "wayland-gone", "XDG_RUNTIME_DIR": str(root)},
    }


class StaleDisplayTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        (self.root / "dest").mkdir()
        self.write("daily.txt", script_text([f"{self.root}/journals/", "6", "Day", f"{self.root}/dest/",
                                             "After", "Day", "0", "Delete"]))

    def test_the_job_runs_and_failures_go_to_standard_error(self):
        for label, extra in stale_environments(self.root).items():
            with self.subTest(label):
                journals = {f"{label}.txt": label.encode() * 100}
                for name, data in journals.items():
                    self.write(f"journals/{name}", data)
                result = run_orvandel("daily.txt", cwd=self.root, env=headless_environment(**extra))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                [target] = list((self.root / "dest").iterdir())
                self.assertEqual(unzip_test(target).returncode, 0)
                self.assertEqual(zip_contents(target), journals)
                self.assertEqual(os.listdir(self.root / "journals"), [])
                target.unlink()

                missing = run_orvandel("missing.txt", cwd=self.root, env=headless_environment(**extra))
                self.assertEqual((missing.returncode, missing.stdout, missing.stderr),
                                 (1, "", "Kestrune: File not found.\n"))


if __name__ == "__main__":
    unittest.main()
