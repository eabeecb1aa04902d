"""Sources and destinations that misbehave: a file that cannot be read, a log written to during the run,
a target or destination folder that cannot be written. Nothing is lost and the failure is named."""

import os
import re
import random
import threading
import time
import unittest

from fault_support import LOCK_FILE, WORKING_ARCHIVE, JobTestCase, archive_contents, killed_on_exit, target_name

SOURCES = {"journal_01.log": b"08:02 opened\n" * 300, "journal_02.log": b"23:40 closed\n" * 300,
           "scan.dat": random.Random(5).randbytes(3 << 20)}


class UnreadableSourceTest(JobTestCase):
    def test_a_file_that_cannot_be_read_is_named_and_nothing_is_deleted(self):
        self.add_sources(SOURCES)
        self.add_sources({"secret.log": b"the owner's eyes only\n"})
        self.write_script()
        self.run_unprivileged()
        (self.src / "secret.log").chmod(0)

        result = self.run_job()

        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", f"Kestrune: Cannot read {self.src}/secret.log: Permission denied.\n"))
        self.assertEqual(sorted(p.name for p in self.src.iterdir()), sorted(self.originals))
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), [LOCK_FILE, "daily.txt"])
        self.assertEqual(list(self.dest.iterdir()), [])
        self.assert_nothing_lost()

    def test_a_folder_that_can_be_listed_but_not_searched_is_no_quiet_day(self):
        self.add_sources({"journal_01.log": SOURCES["journal_01.log"]})
        self.write_script()
        self.run_unprivileged()
        self.src.chmod(0o444)  # the names can be read, the files cannot be reached

        result = self.run_job()

        self.src.chmod(0o755)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", f"Kestrune: Cannot read the folder {self.src}/: Permission denied.\n"))
        self.assertEqual([p.name for p in self.src.iterdir()], ["journal_01.log"])
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), [LOCK_FILE, "daily.txt"])

    def test_a_file_that_goes_away_while_the_archive_is_written_is_skipped(self):
        # Files are read in name order, the large ones first taking a while: stored ones while libzip
        # writes the archive, deflated ones by workers that keep only a few files ahead of it. A file
        # rotated away before its turn is no longer in the folder: the archive is written without it.
        scans = {f"a_scan_{i}.dat": random.Random(i).randbytes(6 << 20) for i in range(10)}
        for factor in ("0", "6"):
            with self.subTest(factor=factor):
                self.add_sources({**scans, "z_till.log": b"rotated away\n"})
                self.write_script(factor=factor)
                process = self.start()
                with killed_on_exit(process):
                    while not self.has_open(process.pid, "a_scan_"):
                        self.assertIsNone(process.poll(), "the run ended before it read a file")
                        time.sleep(0.0002)
                    (self.src / "z_till.log").rename(self.root / "z_till.log")  # as a log rotation would
                    _, err = process.communicate(timeout=300)

                self.assertEqual((process.returncode, err), (0, ""))
                self.assertEqual(archive_contents(self.dest / target_name()), scans)
                self.assertEqual(list(self.src.iterdir()), [])
                self.assertEqual((self.root / "z_till.log").read_bytes(), b"rotated away\n")
                (self.dest / target_name()).unlink()
                self.originals = {}

    @staticmethod
    def has_open(pid, prefix):
        try:
            return any(os.readlink(f"/proc/{pid}/fd/{fd}").rsplit("/", 1)[-1].startswith(prefix)
                       for fd in os.listdir(f"/proc/{pid}/fd"))
        except OSError:  # a descriptor closed while it was looked at
            return False


class GrowingLogTest(JobTestCase):
    """A log that a program keeps appending to, opening it for each line or holding it open."""

    def append_while_running(self, hold_open):
        log = self.src / "till.log"
        written = []
        stop = threading.Event()

        def writer():
            handle = open(log, "ab", buffering=0) if hold_open else None
            while not stop.is_set():
                line = f"{time.monotonic():.6f} sale {len(written)}\n".encode()
                if hold_open:
                    handle.write(line)
                else:
                    with open(log, "ab") as f:
                        f.write(line)
                written.append(line)
                time.sleep(0.001)
            if handle:
                handle.close()

        log.write_bytes(b"")
        thread = threading.Thread(target=writer)
        thread.start()
        try:
            time.sleep(0.05)
            result = self.run_job()
            time.sleep(0.05)
        finally:
            stop.set()
            thread.join()
        return result, log, b"".join(written)

    def test_a_log_appended_to_during_the_run_is_not_deleted(self):
        for hold_open in (False, True):
            with self.subTest(hold_open=hold_open):
                self.add_sources(SOURCES)
                self.write_script()
                result, log, written = self.append_while_running(hold_open)

                self.assertEqual((result.returncode, result.stdout), (0, ""))
                # Kept, and a person hears of it: in use, or changed since it was read or while it was.
                self.assertRegex(result.stderr, rf"\AKestrune: warning: Kept {re.escape(str(log))}: "
                                                r"(in use|changed)[^\n]*\n\Z")
                self.assertTrue(log.exists(), "the log was deleted while it was being written")
                self.assertEqual(log.read_bytes(), written)
                archived = archive_contents(self.dest / target_name())
                self.assertTrue(written.startswith(archived.pop(log.name, b"")))  # a state it had, if any
                self.assertEqual(archived, SOURCES)
                self.assertEqual([p.name for p in self.src.iterdir()], [log.name])
                log.unlink()
                (self.dest / target_name()).unlink()  # else the next run adds to the same day's archive


class DestinationFaultTest(JobTestCase):
    """The store fails: the failure names the target, every original stays where it is, and the next run,
    with the fault gone, stores them and the new files."""

    def check_fault_and_recovery(self, reason, mend):
        self.add_sources(SOURCES)
        self.write_script()
        target = f"{self.dest}/{target_name()}"

        result = self.run_job()

        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", f"Kestrune: Cannot store {WORKING_ARCHIVE} as {target}: {reason}.\n"))
        self.assert_originals_kept()
        self.assert_nothing_lost([self.work / WORKING_ARCHIVE])

        mend()
        self.add_sources({"journal_03.log": b"the next day\n"})
        self.assert_complete_run(self.run_job())

    def test_a_read_only_target(self):
        stale = self.dest / target_name()
        stale.write_bytes(b"kept by its owner")
        stale.chmod(0o444)

        def mend():
            self.assertEqual(stale.read_bytes(), b"kept by its owner")
            stale.unlink()  # its owner moves it away
        self.check_fault_and_recovery("the target is read-only", mend)

    def test_a_missing_destination_folder(self):
        self.dest = self.root / "missing"
        self.check_fault_and_recovery("No such file or directory", self.dest.mkdir)

    def test_a_read_only_destination_folder(self):
        self.run_unprivileged()
        self.dest.chmod(0o555)

        def mend():
            self.assertEqual(os.listdir(self.dest), [])
            self.dest.chmod(0o755)
        self.check_fault_and_recovery("Permission denied", mend)


if __name__ == "__main__":
    unittest.main()
