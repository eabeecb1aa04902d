"""A job run again: a second run on a day, a Month job run daily, a re-run over unchanged files, a target
or leftover that is not a sound archive of the job's own, and a job whose source is its working folder."""

import datetime
import io
import os
import unittest
import zipfile

from fault_support import LOCK_FILE, WORKING_ARCHIVE, JobTestCase, archive_contents, snapshot, target_name, zip_bytes


def with_damaged_entry(archive):
    """The archive with one byte of its first entry's data changed: the directory reads, the CRC fails."""
    data = bytearray(archive)
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        info = z.infolist()[0]
    name_length = int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little")
    extra_length = int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    data[info.header_offset + 30 + name_length + extra_length + 5] ^= 0xFF
    return bytes(data)


EARLIER = {"earlier.log": b"stored by this morning's run\n" * 400}


def place(kind, path, elsewhere):
    """Puts at `path` something that is no sound archive of the job's own."""
    if kind == "notes":
        path.write_bytes(b"not an archive, but someone's notes\n")
    elif kind == "truncated archive":
        whole = zip_bytes(EARLIER)
        path.write_bytes(whole[:len(whole) // 2])
    elif kind == "damaged entry":
        path.write_bytes(with_damaged_entry(zip_bytes(EARLIER, zipfile.ZIP_STORED)))
    elif kind == "symbolic link to an archive":
        elsewhere.write_bytes(zip_bytes(EARLIER))
        path.symlink_to(elsewhere)
    elif kind == "FIFO":
        os.mkfifo(path)
    elif kind == "folder":
        path.mkdir()
        (path / "inside.txt").write_bytes(b"kept\n")


class RerunTest(JobTestCase):
    def reset(self):
        self.empty_folders()
        (self.root / "elsewhere.zip").unlink(missing_ok=True)
        self.write_script()

    def state(self, path):
        """What stands at `path`, and the file a link there leads to."""
        elsewhere = self.root / "elsewhere.zip"
        return snapshot(path), elsewhere.exists() and elsewhere.read_bytes()

    def assert_quiet(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def assert_failed_naming(self, result, name):
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertTrue(result.stderr.startswith("Kestrune: ") and result.stderr.endswith(".\n"), result.stderr)
        self.assertIn(name, result.stderr)

    def test_a_second_run_on_a_day_keeps_the_first_runs_files(self):
        self.write_script()
        self.add_sources({"mon.log": b"a\n"})
        self.assert_quiet(self.run_job())
        self.add_sources({"late.log": b"b\n"})
        self.assert_complete_run(self.run_job())

    def test_a_month_job_run_on_three_days_keeps_every_day(self):
        today = datetime.date.today()
        days = [today.replace(day=10) + datetime.timedelta(days=5 * i) for i in range(3)]  # one month, always
        target = self.dest / f"Day_{days[0]:%Y_%m}.zip"
        for day in days:
            self.add_sources({f"{day:%d}.log": f"the journal of {day}\n".encode() * 100})
            self.write_script(period="Month", days=str((day - today).days))
            self.assert_quiet(self.run_job())
            self.assertEqual(archive_contents(target), self.originals)
            self.assertEqual(list(self.src.iterdir()), [])
        self.assertEqual(os.listdir(self.dest), [target.name])

    def test_a_rerun_with_leave_adds_only_what_changed(self):
        self.add_sources({"journal.log": b"08:00 opened\n" * 50, "empty.log": b""})
        self.write_script(delete="Leave")
        for _ in range(2):
            self.assert_quiet(self.run_job())
            self.assertEqual(archive_contents(self.dest / target_name()), self.originals)  # no entry twice
        (self.src / "journal.log").write_bytes(b"08:00 opened\n" * 50 + b"09:00 table 1\n")
        self.assert_quiet(self.run_job())
        self.assertEqual(archive_contents(self.dest / target_name()),
                         {**self.originals, "journal (2).log": (self.src / "journal.log").read_bytes()})

    def test_a_target_that_is_no_sound_archive_of_the_jobs_own_is_left_as_it_is(self):
        target = self.dest / target_name()
        for kind in ("notes", "truncated archive", "damaged entry", "symbolic link to an archive", "FIFO",
                     "folder"):
            with self.subTest(target=kind):
                self.reset()
                place(kind, target, self.root / "elsewhere.zip")
                before = self.state(target)
                self.add_sources({"journal.log": b"12:00 lunch\n" * 100, "till.log": b"58.40\n"})

                self.assert_failed_naming(self.run_job(timeout=30), str(target))
                self.assertEqual(self.state(target), before)
                self.assertEqual(sorted(os.listdir(self.dest)), [target.name])  # no temporary left
                self.assert_originals_kept()
                self.assert_nothing_lost([self.work / WORKING_ARCHIVE])

                moved = self.root / "moved away" / kind
                moved.parent.mkdir(exist_ok=True)
                target.rename(moved)  # its owner takes it away
                self.assert_complete_run(self.run_job())
                self.assertEqual(self.state(moved), before)

    def test_a_quiet_day_stores_only_a_sound_leftover(self):
        leftover = self.work / WORKING_ARCHIVE
        for kind in ("truncated archive", "damaged entry", "symbolic link to an archive", "FIFO"):
            with self.subTest(leftover=kind):
                self.reset()
                place(kind, leftover, self.root / "elsewhere.zip")
                before = self.state(leftover)

                self.assert_failed_naming(self.run_job(timeout=30), WORKING_ARCHIVE)
                self.assertEqual(self.state(leftover), before)
                self.assertEqual(os.listdir(self.dest), [])
                self.assertEqual(sorted(os.listdir(self.work)), sorted([LOCK_FILE, "daily.txt", WORKING_ARCHIVE]))

    def test_an_empty_sourcepath_archives_the_working_folder_but_never_the_script(self):
        script = self.work / "daily.txt"
        journals = {"a.log": b"first\n" * 20, "b.log": b"second\n"}
        for name, data in journals.items():
            (self.work / name).write_bytes(data)
        self.write_script(sourcepath="")
        written = script.read_bytes()
        for _ in range(2):  # the second run finds its script and a quiet day
            self.assert_quiet(self.run_job())
            self.assertEqual(script.read_bytes(), written)
            self.assertEqual(archive_contents(self.dest / target_name()), journals)
            self.assertEqual(sorted(os.listdir(self.work)), [LOCK_FILE, "daily.txt"])


if __name__ == "__main__":
    unittest.main()
