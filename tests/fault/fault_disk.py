"""A disk that fills up while the working archive is written or while the target is copied: a clear
failure, nothing deleted, no partial archive, and a later run with room completes the job."""

import random
import unittest
import zipfile

from fault_support import LOCK_FILE, WORKING_ARCHIVE, JobTestCase, archive_contents, file_size_limit, target_name

MiB = 1 << 20


def noise(seed, size):
    """Bytes that do not compress, so the archive is as large as its sources."""
    return random.Random(seed).randbytes(size)


class DiskFullTest(JobTestCase):
    def setUp(self):
        super().setUp()
        self.add_sources({"journal.log": b"12:00 lunch service\n" * 500, "scan_1.dat": noise(1, 2 * MiB),
                          "scan_2.dat": noise(2, 2 * MiB)})

    def assert_failed(self, result, prefix, reasons):
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertTrue(result.stderr.startswith("Kestrune: " + prefix), result.stderr)
        self.assertTrue(any(r in result.stderr for r in reasons), result.stderr)

    def check_working_archive_write_fails(self, fault, reasons):
        self.write_script()
        self.assert_failed(self.run_job(**fault), f"Cannot write the archive {WORKING_ARCHIVE}: ", reasons)
        self.assert_originals_kept()
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), [LOCK_FILE, "daily.txt"])  # no partial archive
        self.assertEqual(list(self.dest.iterdir()), [])

    def check_leftover_survives_a_full_disk(self, fault, reasons):
        leftover = self.leave_a_working_archive()
        self.add_sources({"scan_3.dat": noise(3, 3 * MiB)})
        self.assert_failed(self.run_job(**fault), f"Cannot write the archive {WORKING_ARCHIVE}: ", reasons)
        self.assertEqual((self.work / WORKING_ARCHIVE).read_bytes(), leftover)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), [LOCK_FILE, "Day.zip", "daily.txt"])
        self.assert_nothing_lost()
        return leftover

    def check_copy_fails(self, fault, reasons):
        """Run once a working archive was left (before the fault is put in place)."""
        stale = (self.dest / target_name())
        with zipfile.ZipFile(stale, "w") as earlier:  # the archive of an earlier run the same day
            earlier.writestr("earlier.log", b"stored this morning\n" * 1000)
        earlier_bytes = stale.read_bytes()
        working = (self.work / WORKING_ARCHIVE).read_bytes()
        self.assert_failed(self.run_job(**fault), f"Cannot store {WORKING_ARCHIVE} as {self.dest}/{target_name()}: ",
                           reasons)
        self.assertEqual((self.work / WORKING_ARCHIVE).read_bytes(), working)
        self.assertEqual(stale.read_bytes(), earlier_bytes)  # whole or not at all
        self.assertEqual(sorted(p.name for p in self.dest.iterdir()), [target_name()])  # no temporary left
        self.assert_nothing_lost([self.work / WORKING_ARCHIVE])
        self.originals["earlier.log"] = b"stored this morning\n" * 1000  # the next run adds to that archive

    # A small file system: the disk really fills up (mounting needs privileges; skipped without them).

    def test_a_full_disk_while_the_working_archive_is_written(self):
        self.mount_tmpfs(self.work, "1m")
        self.check_working_archive_write_fails({}, ["No space left on device"])
        self.unmount(self.work)
        self.write_script()
        self.assert_complete_run(self.run_job())

    def test_a_full_disk_keeps_a_leftover_working_archive_whole(self):
        self.mount_tmpfs(self.work, "5m")
        self.check_leftover_survives_a_full_disk({}, ["No space left on device"])
        (self.src / "scan_3.dat").unlink()  # what fits is stored by the next run
        del self.originals["scan_3.dat"]
        self.assert_complete_run(self.run_job())

    def test_a_full_disk_while_the_target_is_copied(self):
        self.leave_a_working_archive()
        self.mount_tmpfs(self.dest, "1m")
        self.check_copy_fails({}, ["No space left on device"])
        self.unmount(self.dest)
        del self.originals["earlier.log"]  # it went with the small file system
        self.assert_complete_run(self.run_job())

    # A file-size limit: no privileges needed; a write past it fails with EFBIG.

    def test_a_size_limit_while_the_working_archive_is_written(self):
        self.check_working_archive_write_fails({"preexec_fn": file_size_limit(1 * MiB)},
                                               ["File too large"])
        self.assert_complete_run(self.run_job())

    def test_a_size_limit_keeps_a_leftover_working_archive_whole(self):
        self.check_leftover_survives_a_full_disk(
            {"preexec_fn": file_size_limit(5 * MiB)}, ["File too large"])
        self.assert_complete_run(self.run_job())  # no limit now: the leftover's entries and scan_3.dat

    def test_a_size_limit_while_the_target_is_copied(self):
        self.leave_a_working_archive()
        self.check_copy_fails({"preexec_fn": file_size_limit(1 * MiB)},
                              ["File too large"])
        self.assert_complete_run(self.run_job())
        self.assertEqual(archive_contents(self.dest / target_name()), self.originals)


if __name__ == "__main__":
    unittest.main()
