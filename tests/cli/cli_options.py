"""The command line's options, with the real binary and no display."""

import datetime
import os
import shutil
import subprocess
import unittest
import zipfile
from pathlib import Path

from cli_support import (BINARY, ScratchTestCase, headless_environment, run_orvandel, script_text, unzip_test,
                         zip_contents)

SAMPLES = Path(__file__).resolve().parents[2] / "samples"


def yesterday():
    return (datetime.date.today() - datetime.timedelta(days=1)).strftime("%Y_%m_%d")


def snapshot(root):
    """Every file and folder under root with its size, modification time and mode."""
    listing = {}
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        listing[str(path.relative_to(root))] = (st.st_size, st.st_mtime_ns, st.st_mode)
    return listing


class OptionsTest(ScratchTestCase):
    def sample_job(self):
        shutil.copytree(SAMPLES, self.root, dirs_exist_ok=True)
        (self.root / "archive" / "daily").mkdir(parents=True)

    def test_help_shows_syntax_script_lines_options_and_exit_codes(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                result = run_orvandel(option, cwd=self.root)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith('Usage: Orvandel [OPTION]... "[Path]filename"\n'))
                for text in ("Sourcepath", "Leave them", "--dry-run", "--verbose", "--version", "Exit status",
                             "archived, ending in / (", "stored in, ending in /\n", "The manual page Orvandel(1)"):
                    self.assertIn(text, result.stdout)

    def test_version_names_the_version_and_the_licence(self):
        for option in ("--version", "-V"):
            result = run_orvandel(option, cwd=self.root)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            first, licence = result.stdout.splitlines()
            self.assertEqual(first, "Orvandel 2.1")
            self.assertIn("MIT", licence)

    def test_an_unknown_option_is_a_usage_error(self):
        cases = {
            ("--frobnicate",): "Orvandel: unrecognized option '--frobnicate'",
            ("daily.txt", "-x"): "Orvandel: invalid option -- 'x'",
            ("--ver",): "Orvandel: option '--ver' is ambiguous; possibilities: '--verify' '--verbose' '--version'",
        }
        for args, message in cases.items():
            with self.subTest(args):
                result = run_orvandel(*args, cwd=self.root)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr.splitlines(),
                                 [message, 'Usage: Orvandel [OPTION]... "[Path]filename"',
                                  "Try 'Orvandel --help' for more information."])

    def test_double_dash_lets_a_script_path_start_with_a_dash(self):
        (self.root / "dest").mkdir()
        self.write("src/a.log", "a")
        self.write("-x.txt", script_text([f"{self.root}/src/", "6", "Day", f"{self.root}/dest/",
                                          "After", "Day", "-1", "Leave"]))
        result = run_orvandel("--", "-x.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        target = self.root / "dest" / f"Day_{yesterday()}.zip"
        self.assertEqual(unzip_test(target).returncode, 0)
        self.assertEqual(zip_contents(target), {"a.log": b"a"})

    def test_dry_run_lists_the_sample_job_and_changes_nothing(self):
        self.sample_job()
        before = snapshot(self.root)
        for option in ("--dry-run", "-n"):
            with self.subTest(option):
                result = run_orvandel(option, "daily.txt", cwd=self.root)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                for journal in sorted((self.root / "journals").iterdir()):
                    self.assertRegex(result.stdout, rf"\b{journal.stat().st_size}  {journal.name}\n")
                self.assertIn(f"Target: archive/daily/Day_{yesterday()}.zip\n", result.stdout)
                self.assertIn("Working archive: Day.zip\n", result.stdout)
                self.assertIn("originals would be deleted", result.stdout)
                self.assertEqual(snapshot(self.root), before)

    def test_dry_run_on_a_quiet_day_names_a_leftover_that_would_be_stored(self):
        self.write("quiet.txt", script_text([f"{self.root}/empty/", "6", "Day", "dest/", "After", "Day", "-1",
                                             "Delete"]))
        (self.root / "empty").mkdir()
        (self.root / "dest").mkdir()
        result = run_orvandel("-n", "quiet.txt", cwd=self.root)
        self.assertEqual(result.returncode, 0)
        self.assertIn("Nothing would be stored.", result.stdout)
        with zipfile.ZipFile(self.root / "Day.zip", "w") as leftover:
            leftover.writestr("journal.txt", b"left by a failed run")
        left = (self.root / "Day.zip").read_bytes()
        result = run_orvandel("-n", "quiet.txt", cwd=self.root)
        self.assertIn("Working archive: Day.zip (left by an earlier run", result.stdout)
        self.assertIn(f"Target: dest/Day_{yesterday()}.zip\n", result.stdout)
        self.assertIn("No original would be deleted.", result.stdout)
        self.assertEqual((self.root / "Day.zip").read_bytes(), left)

    def test_dry_run_reports_failures_as_a_run_does(self):
        self.write("bad.txt", script_text(["src/", "7x", "Day", "dest/", "After", "Day", "-1", "Leave"]))
        self.write("nosource.txt", script_text([f"{self.root}/gone/", "6", "Day", "dest/", "After", "Day", "-1",
                                                "Leave"]))
        for script, description in (("missing.txt", "File not found."), ("bad.txt", "Invalid numeric input.")):
            with self.subTest(script):
                result = run_orvandel("--dry-run", script, cwd=self.root)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", f"Kestrune: {description}\n"))
        (self.root / "dest").mkdir()  # the destination is checked first, as a run checks it
        result = run_orvandel("-n", "nosource.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertTrue(result.stderr.startswith("Kestrune: ") and "gone" in result.stderr, result.stderr)

    def test_verbose_says_what_was_stored_and_a_plain_run_stays_silent(self):
        self.sample_job()
        result = run_orvandel("daily.txt", "--verbose", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        journals = sorted(p.name for p in (SAMPLES / "journals").iterdir())
        # A line for each file archived and each original deleted, as zip -v and logrotate -v give them.
        self.assertEqual(result.stdout, "".join(f"archived journals/{name}\n" for name in journals) +
                         "".join(f"deleted journals/{name}\n" for name in journals) +
                         f"Stored 3 files in archive/daily/Day_{yesterday()}.zip; deleted 3 originals.\n")
        shutil.copytree(SAMPLES / "journals", self.root / "journals", dirs_exist_ok=True)
        plain = run_orvandel("daily.txt", cwd=self.root)
        self.assertEqual((plain.returncode, plain.stdout, plain.stderr), (0, "", ""))
        self.assertEqual(len(zip_contents(self.root / "archive" / "daily" / f"Day_{yesterday()}.zip")), 3)

    def test_a_failure_under_systemd_goes_to_the_journal_at_priority_err(self):
        # The journal reads a "<3>" that starts a line of the stream it gave the service (JOURNAL_STREAM).
        log = self.root / "stderr.log"
        for stream, expected in ((True, "<3>Kestrune: File not found.\n"), (False, "Kestrune: File not found.\n")):
            with self.subTest(journal=stream), open(log, "w+") as err:
                st = os.fstat(err.fileno())
                named = f"{st.st_dev}:{st.st_ino}" if stream else f"{st.st_dev}:{st.st_ino + 1}"
                result = subprocess.run([BINARY, "missing.txt"], cwd=self.root, stdout=subprocess.PIPE, stderr=err,
                                        env=headless_environment(JOURNAL_STREAM=named))
                self.assertEqual(result.returncode, 1)
                err.seek(0)
                self.assertEqual(err.read(), expected)

    def test_a_failure_is_one_line_whatever_its_text_holds(self):
        # A folder's name may hold a line break or a terminal's escape: the line stays one, shown escaped.
        sourcepath = "gone\nKestrune: a second line\x1b[2J\t/"
        (self.root / "daily.txt").write_text(script_text([sourcepath, "6", "Day", "archive/", "After", "Day", "-1", "Leave"]))
        (self.root / "archive").mkdir()
        log = self.root / "stderr.log"
        for stream in (True, False):
            with self.subTest(journal=stream), open(log, "w+") as err:
                st = os.fstat(err.fileno())
                named = f"{st.st_dev}:{st.st_ino}" if stream else "0:0"
                result = subprocess.run([BINARY, "daily.txt"], cwd=self.root, stdout=subprocess.PIPE, stderr=err,
                                        env=headless_environment(JOURNAL_STREAM=named))
                self.assertEqual(result.returncode, 1)
                err.seek(0)
                text = err.read()
                self.assertEqual(text.count("\n"), 1, text)
                self.assertTrue(text.startswith("<3>Kestrune: " if stream else "Kestrune: "), text)
                self.assertIn("gone\\nKestrune: a second line\\x1b[2J\\t/", text)

    def test_help_version_and_dry_run_open_no_window_on_a_display(self):
        self.sample_job()
        on_display = headless_environment(QT_QPA_PLATFORM="offscreen")
        for args in (("--help",), ("--version",), ("-n", "daily.txt"), ("-n", "missing.txt")):
            with self.subTest(args):
                result = run_orvandel(*args, cwd=self.root, env=on_display, timeout=30)
                self.assertIn(result.returncode, (0, 1))
                self.assertEqual(result.returncode == 1, "Kestrune: File not found." in result.stderr)


if __name__ == "__main__":
    unittest.main()
