"""One run, told the same way four times: the run, the dry run, the run with -v and the check make the
same checks in the same order and name the same first failure; a job is its script, so an edited
Destpath takes its own leftover along; and a job storing among its sources never archives its own archives."""

import datetime
import itertools
import os
import zipfile
import unittest

from cli_support import run_orvandel
from fault_support import (LOCK_FILE, WORKING_ARCHIVE, JobTestCase, Pause, archive_contents, killed_on_exit, target_name,
                           zip_bytes)

JOURNALS = {"journal.log": b"08:02 opened\n" * 300, "till.log": b"58.40\n" * 20}


def stamp(days):
    return (datetime.date.today() + datetime.timedelta(days=days)).strftime("%Y_%m_%d")


class FourModesTest(JobTestCase):
    """Every pair of faults, set up together, through the four modes: the same first failure."""

    def leftover_with_junk(self):
        (self.work / WORKING_ARCHIVE).write_bytes(zip_bytes({"earlier.log": b"left\n"}) + b"junk after the end")

    def missing_source(self):
        for path in self.src.iterdir():
            path.unlink()
        self.src.rmdir()

    def working_folder_not_writable(self):
        self.work.chmod(0o555)

    def unreadable_source_file(self):
        if self.src.exists():
            (self.src / "till.log").chmod(0)

    def another_jobs_leftover(self):
        if not (self.work / WORKING_ARCHIVE).exists():
            (self.work / WORKING_ARCHIVE).write_bytes(zip_bytes({"bar.log": b"the bar's journal\n"}))
        (self.work / LOCK_FILE).write_bytes(b"Orvandel job script: /etc/orvandel/bar.txt\0")

    FAULTS = ["leftover_with_junk", "missing_source", "working_folder_not_writable", "unreadable_source_file",
              "another_jobs_leftover"]

    def command(self):
        command = super().command()
        return [*command[:-2], command[-2], *self.wrapper_options, command[-1]]

    def test_every_pair_of_faults_fails_first_at_the_same_step_in_every_mode(self):
        for first, second in itertools.combinations(self.FAULTS, 2):
            with self.subTest(f"{first} + {second}"):
                self.work.chmod(0o755)
                self.src.mkdir(exist_ok=True)
                self.empty_folders()
                self.add_sources(JOURNALS)
                self.write_script()
                for fault in (first, second):
                    getattr(self, fault)()
                self.run_unprivileged()
                results = {}
                for mode, options in {"run": [], "-n": ["-n"], "-v": ["-v"], "--check": ["--check"]}.items():
                    self.wrapper_options = options
                    results[mode] = self.run_job()
                self.wrapper_options = []
                self.user = None
                run = results["run"]
                self.assertEqual(run.returncode, 1, run.stderr)
                for mode, result in results.items():
                    self.assertEqual((mode, result.returncode, result.stderr), (mode, 1, run.stderr))
                if self.src.exists():
                    self.src.chmod(0o755)
                    for path in self.src.iterdir():
                        path.chmod(0o644)
                    self.assert_originals_kept()

    def setUp(self):
        super().setUp()
        self.wrapper_options = []


class JobIsItsScriptTest(JobTestCase):
    def test_an_edited_destpath_after_a_failed_store_takes_the_leftover_along(self):
        self.add_sources(JOURNALS)
        target = self.dest / f"Day_{stamp(-1)}.zip"
        target.write_bytes(b"not an archive: the store fails")
        self.write_script()
        failed = self.run_job()
        self.assertEqual(failed.returncode, 1, failed.stderr)
        self.assertTrue((self.work / WORKING_ARCHIVE).exists())
        self.assertEqual(sorted(p.name for p in self.src.iterdir()), sorted(JOURNALS))

        new_disk = self.root / "new-disk"
        new_disk.mkdir()
        self.write_script(destpath=f"{new_disk}/")
        result = self.run_job()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(archive_contents(new_disk / target.name), JOURNALS)
        self.assertFalse((self.work / WORKING_ARCHIVE).exists())
        self.assertEqual(list(self.src.iterdir()), [])
        self.assertEqual(target.read_bytes(), b"not an archive: the store fails")

    def test_the_stored_archive_carries_no_comment_of_ours(self):
        self.add_sources(JOURNALS)
        self.write_script()
        self.assertEqual(self.run_job().returncode, 0)
        with zipfile.ZipFile(self.dest / f"Day_{stamp(-1)}.zip") as archive:
            self.assertEqual(archive.comment, b"")


class SwapTest(JobTestCase):
    def test_a_working_archive_swapped_after_its_check_is_never_stored_for_it(self):
        """Someone who may write the working folder puts an old archive at the working archive's name the
        moment it took that name (the run held there by the seam): the run stores what it checked, or
        fails, and deletes nothing it did not store."""
        self.add_sources(JOURNALS)
        self.write_script()
        pause = Pause(self.root, str(self.work), call="fsync")  # the folder flushed after the rename
        self.environment = pause.environment
        run = self.start()
        with killed_on_exit(run):
            self.assertTrue(pause.reached(run))
            (self.root / "old.zip").write_bytes(zip_bytes({"old.log": b"an old archive\n"}))
            os.replace(self.root / "old.zip", self.work / WORKING_ARCHIVE)
            pause.resume(run)
            _, err = run.communicate(timeout=120)
        target = self.dest / target_name()
        if run.returncode == 0:
            self.assertEqual(archive_contents(target), JOURNALS)
        else:
            self.assertIn("was replaced by another file", err)
            self.assertFalse(target.exists())
        self.assert_nothing_lost()


class OwnOutputsTest(JobTestCase):
    def test_a_job_storing_into_its_source_folder_never_archives_its_own_archives(self):
        self.add_sources(JOURNALS)
        for days in (-3, -2, -1):
            self.write_script(destpath=f"{self.src}/", delete="Leave", days=str(days))
            result = self.run_job()
            self.assertEqual((result.returncode, result.stderr), (0, ""))
        for days in (-3, -2, -1):
            self.assertEqual(archive_contents(self.src / f"Day_{stamp(days)}.zip"), JOURNALS)
        check = run_orvandel("--check", "daily.txt", cwd=self.work)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertIn("warning: line 4: the archives are stored in the Sourcepath folder", check.stdout)

    def test_a_month_job_still_archives_the_day_jobs_archives(self):
        days = {f"Day_{stamp(-1)}.zip": zip_bytes(JOURNALS), "2026_01_01_Day.zip": b"not the month job's"}
        self.add_sources(days)
        self.write_script(destpath=f"{self.src}/", destname="Month", period="Month", delete="Delete")
        result = self.run_job()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        month = self.src / f"Month_{stamp(-1)[:7]}.zip"
        self.assertEqual(archive_contents(month), days)
        self.assertEqual(sorted(p.name for p in self.src.iterdir()), [month.name])


if __name__ == "__main__":
    unittest.main()
