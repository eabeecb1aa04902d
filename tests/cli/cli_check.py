"""--check explains how a script is read, and --verify reads archives back; both with the real binary."""

import datetime
import re
import unittest
import zipfile

from cli_options import snapshot, yesterday
from cli_support import ScratchTestCase, run_orvandel, script_text

WARNING = re.compile(r"^warning: line (\d+): (.*)$", re.M)


def warnings(output):
    """Line number -> the texts of the warnings naming it."""
    found = {}
    for number, text in WARNING.findall(output):
        found.setdefault(int(number), []).append(text)
    return found


class CheckTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.write("src/a.log", "first\n")
        self.write("src/b.log", "second\n")
        (self.root / "dest").mkdir()
        (self.root / "empty").mkdir()
        self.write("dest-file", "a file where a folder should be")

    def lines(self, **changed):
        """The eight lines of a sound job, with some replaced by field name (None leaves a line out)."""
        fields = {"source": f"{self.root}/src/", "factor": "6", "name": "Day", "dest": f"{self.root}/dest/",
                  "position": "After", "period": "Day", "days": "-1", "delete": "Delete"}
        fields.update(changed)
        return [value for value in fields.values() if value is not None]

    def check(self, script_bytes):
        self.write("job.txt", script_bytes)
        return run_orvandel("--check", "job.txt", cwd=self.root)

    def test_a_sound_script_is_explained_line_by_line_without_a_warning(self):
        result = self.check(script_text(self.lines()))
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        self.assertEqual(warnings(result.stdout), {})
        shown = dict(re.findall(r"^line (\d)  \w+ +(\"[^\"]*\")  ", result.stdout, re.M))
        self.assertEqual(shown, {str(n + 1): f'"{value}"' for n, value in enumerate(self.lines())})
        self.assertIn("the files directly in the folder", result.stdout)
        self.assertIn("Delete: the archived originals are deleted", result.stdout)
        self.assertIn("The Sourcepath matches 2 files.", result.stdout)
        self.assertIn(f"Target: {self.root}/dest/Day_{yesterday()}.zip\n", result.stdout)

    def test_each_warning_names_its_line(self):
        # (what, script bytes, {line: a text its warning holds}, exit code)
        cases = [
            ("LF line ends only", "\n".join(self.lines()) + "\n", {1: "unix2dos", 8: "Leave"}, 1),
            ("delete in the wrong case", script_text(self.lines(delete="delete")), {8: "read as Leave"}, 0),
            ("Delete with a trailing blank", script_text(self.lines(delete="Delete ")), {8: "read as Leave"}, 0),
            ("no eighth line", script_text(self.lines(delete=None)), {8: "Leave"}, 0),
            ("a factor above 9", script_text(self.lines(factor="12")), {2: "compresses at 9"}, 0),
            ("a factor below 0", script_text(self.lines(factor="-3")), {2: "as factor 0 does"}, 0),
            ("an empty factor line moves the lines up", script_text(self.lines(factor="", name="6")),
             {2: "read from line 3", 9: "Leave"}, 1),
            ("before and month as spelled otherwise", script_text(self.lines(position="before", period="month")),
             {5: "read as After", 6: "read as Day"}, 0),
            ("a Sourcepath without its last /", script_text(self.lines(source=f"{self.root}/src")),
             {1: "src*.*"}, 0),
            ("a Sourcepath that matches no file", script_text(self.lines(source=f"{self.root}/empty/")),
             {1: "no file matches"}, 0),
            ("a Destpath without its last /", script_text(self.lines(dest=f"{self.root}/dest")),
             {4: "does not end in /"}, 0),
            ("Days that are no number", script_text(self.lines(days="yesterday")), {7: "a run fails here"}, 1),
            ("Days past the year 9999", script_text(self.lines(days="99999999")), {7: "a run fails here"}, 1),
            ("a factor that is no number", script_text(self.lines(factor="7x")), {2: "a run fails here"}, 1),
            ("a Destpath that is missing", script_text(self.lines(dest=f"{self.root}/gone/")),
             {4: "a run fails here"}, 1),
            ("a Destpath that is a file", script_text(self.lines(dest=f"{self.root}/dest-file/")),
             {4: "a run fails here"}, 1),
            ("a Sourcepath that is missing", script_text(self.lines(source=f"{self.root}/gone/")),
             {1: "a run fails here"}, 1),
            ("the editor's Destpath not chosen", script_text(self.lines(dest="Destination Path")),
             {4: "the script editor's text for a path not chosen"}, 1),
        ]
        for what, script_bytes, expected, code in cases:
            with self.subTest(what):
                result = self.check(script_bytes)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                found = warnings(result.stdout)
                for line, text in expected.items():
                    self.assertTrue(any(text in warning for warning in found.get(line, [])),
                                    f"no warning on line {line} holding {text!r}:\n{result.stdout}")
                if code == 0:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertRegex(result.stderr, r"^Kestrune: .*\.\n$")

    def test_a_failure_reads_exactly_as_the_run_reports_it(self):
        cases = {
            "Days": self.lines(days="yesterday"),
            "Destpath": self.lines(dest=f"{self.root}/gone/"),
            "Sourcepath": self.lines(source=f"{self.root}/gone/"),
            "factor": self.lines(factor="7x"),
            "damaged target": self.lines(),
        }
        self.write(f"dest/Day_{yesterday()}.zip", "no archive at all")  # only the last job gets this far
        for what, lines in cases.items():
            with self.subTest(what):
                self.write("job.txt", script_text(lines))
                check = run_orvandel("--check", "job.txt", cwd=self.root)
                run = run_orvandel("job.txt", cwd=self.root)
                self.assertEqual((check.returncode, run.returncode), (1, 1))
                self.assertEqual(check.stderr, run.stderr)
                self.assertTrue(check.stdout.startswith("Check of job.txt:"), check.stdout)

    def test_a_script_the_editor_saved_without_its_paths_chosen_fails(self):
        editor_default = ["Source Path", "3", "Save", "Destination Path", "After", "Day", "-1", "Delete"]
        result = self.check(script_text(editor_default))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(all("script editor's text" in " ".join(warnings(result.stdout)[line]) for line in (1, 4)),
                        result.stdout)
        self.assertEqual(result.stderr, "Kestrune: The Sourcepath \"Source Path\" and the Destpath \"Destination Path\" "
                                        "are still the script editor's placeholders: no folder was chosen.\n")

    def test_only_the_last_block_counts_and_an_extra_line_end_starts_one(self):
        result = self.check(script_text(self.lines()) + "\r\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn("The last block of eight lines counts: it starts at line 9;", result.stdout)
        self.assertRegex(result.stdout, r"(?m)^line 16  Delete +\(missing\)  ")
        self.assertIn(16, warnings(result.stdout))

    def test_a_missing_script_fails_as_the_run_does(self):
        result = run_orvandel("--check", "missing.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", "Kestrune: File not found.\n"))

    def test_check_changes_nothing_and_takes_no_lock(self):
        target = self.root / "dest" / f"Day_{yesterday()}.zip"
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("old.log", "stored yesterday\n")
        with zipfile.ZipFile(self.root / "Day.zip", "w", zipfile.ZIP_DEFLATED) as leftover:
            leftover.writestr("c.log", "left by a failed run\n")
        self.write("job.txt", script_text(self.lines()))
        before = snapshot(self.root)
        result = run_orvandel("--check", "job.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        self.assertIn("Working archive: Day.zip (left by an earlier run", result.stdout)
        self.assertIn("(it exists: it would be added to, never emptied)", result.stdout)
        self.assertEqual(snapshot(self.root), before)

    def test_a_quiet_day_reads_no_target_as_the_run_reads_none(self):
        self.write(f"dest/Day_{yesterday()}.zip", "no archive at all")
        self.write("job.txt", script_text(self.lines(source=f"{self.root}/empty/")))
        check = run_orvandel("--check", "job.txt", cwd=self.root)
        run = run_orvandel("job.txt", cwd=self.root)
        self.assertEqual((check.returncode, check.stderr, run.returncode, run.stderr), (0, "", 0, ""))

    def test_options_that_exclude_each_other_are_a_usage_error(self):
        self.write("job.txt", script_text(self.lines()))
        for args in (("--check", "--dry-run", "job.txt"), ("--check", "--verify", "job.txt"), ("--verify",)):
            with self.subTest(args):
                result = run_orvandel(*args, cwd=self.root)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn("Try 'Orvandel --help'", result.stderr)

    def test_help_names_check_verify_and_the_prefix_rule(self):
        result = run_orvandel("--help", cwd=self.root)
        for text in ("--check", "--verify FOLDER|ARCHIVE...", "logs*.*"):
            self.assertIn(text, result.stdout)


def flip_a_bit_in_the_data_of(archive, entry):
    """Flips one bit in the stored data of `entry`, found through its local header."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(entry)
    data = bytearray(archive.read_bytes())
    name_length = int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little")
    extra_length = int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    data[info.header_offset + 30 + name_length + extra_length + 3] ^= 0x10
    archive.write_bytes(bytes(data))


class VerifyTest(ScratchTestCase):
    def archive(self, relative):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(zipfile.ZipInfo("stored.log", date_time=(2026, 12, 14, 0, 0, 0)), b"journal line\n" * 50)
            z.writestr("deflated.log", b"another journal\n" * 500, compress_type=zipfile.ZIP_DEFLATED)
        return path

    def test_a_sound_archive_is_ok(self):
        sound = self.archive("Day_2026_12_14.zip")
        result = run_orvandel("--verify", str(sound), cwd=self.root)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"ok {sound}\n", ""))

    def test_a_damaged_archive_is_named_with_its_reason(self):
        flipped = self.archive("flipped.zip")
        flip_a_bit_in_the_data_of(flipped, "stored.log")
        with zipfile.ZipFile(flipped) as z:
            self.assertEqual(z.testzip(), "stored.log")  # an independent reader agrees it is damaged
        appended = self.archive("appended.zip")
        with appended.open("ab") as f:
            f.write(b"junk after the end")
        result = run_orvandel("--verify", str(flipped), cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(f"damaged {flipped}: "), result.stdout)
        self.assertIn("The entry stored.log of the archive flipped.zip is damaged: CRC error", result.stdout)
        # Bytes after the end are named, and no damage: every reader reads the entries whole.
        result = run_orvandel("--verify", str(appended), cwd=self.root)
        self.assertEqual((result.returncode, result.stdout), (0, f"ok {appended} (18 bytes after its end)\n"))

    def test_a_folder_names_each_archive_below_it_and_fails_for_one_damaged(self):
        self.archive("srv/daily/Day_2026_12_13.zip")
        damaged = self.archive("srv/daily/Day_2026_12_12.zip")
        flip_a_bit_in_the_data_of(damaged, "stored.log")
        self.archive("srv/daily/Day_2026_12_14.ZIP")  # any case
        self.write("srv/daily/notes.txt", "not an archive, and not read as one")
        self.archive("srv/daily/.hidden/Day_2026_12_10.zip")  # hidden: passed over
        self.archive("srv/monthly/Month_2026_11.zip")
        (self.root / "srv" / "linked").symlink_to(self.root / "srv" / "monthly")  # a link: not followed
        before = snapshot(self.root)
        # The folder above the archives' folders, as a verify timer may name it.
        result = run_orvandel("--verify", "srv", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (1, ""))
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 4, result.stdout)
        self.assertTrue(lines[0].startswith("damaged srv/daily/Day_2026_12_12.zip: "), lines[0])
        self.assertEqual(lines[1:], ["ok srv/daily/Day_2026_12_13.zip", "ok srv/daily/Day_2026_12_14.ZIP",
                                     "ok srv/monthly/Month_2026_11.zip"])
        self.assertEqual(snapshot(self.root), before)

    def test_an_archive_the_run_stored_is_ok(self):
        self.write("src/a.log", "first\n" * 1000)
        (self.root / "dest").mkdir()
        self.write("job.txt", script_text([f"{self.root}/src/", "9", "Day", "dest/", "After", "Day", "0", "Leave"]))
        self.assertEqual(run_orvandel("job.txt", cwd=self.root).returncode, 0)
        result = run_orvandel("--verify", "dest/", cwd=self.root)
        stamp = datetime.date.today().strftime("%Y_%m_%d")
        self.assertEqual((result.returncode, result.stdout), (0, f"ok dest/Day_{stamp}.zip\n"))

    def test_a_missing_path_is_unreadable_and_the_others_are_still_read(self):
        sound = self.archive("sound.zip")
        result = run_orvandel("--verify", "missing.zip", str(sound), "empty-folder-missing/", cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), ["unreadable missing.zip: No such file or directory",
                                                      f"ok {sound}",
                                                      "unreadable empty-folder-missing/: No such file or directory"])

    def test_a_check_that_checked_no_archive_fails(self):
        (self.root / "none" / "empty").mkdir(parents=True)
        result = run_orvandel("--verify", "none", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout),
                         (1, "no archive in none\nno archive checked: nothing to vouch for\n"))
        # Beside an archive checked, a folder without one is named, and is no failure.
        sound = self.archive("sound.zip")
        result = run_orvandel("--verify", "none", str(sound), cwd=self.root)
        self.assertEqual((result.returncode, result.stdout), (0, f"no archive in none\nok {sound}\n"))


if __name__ == "__main__":
    unittest.main()
