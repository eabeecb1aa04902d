"""System calls that fail where a run rarely looks: a flush or close that reports EIO, a thread that cannot
start, an address space too small, a process limit, an original that cannot be deleted. Each ends in a
clear failure (never an abort), loses nothing, leaves no temporary file, and the next run completes."""

import os
import re
import subprocess
import unittest

from cli_support import BINARY, headless_environment
from fault_support import WORKING_ARCHIVE, JobTestCase, preload, sanitized, target_name

MiB = 1 << 20

# What a clear failure looks like: what could not be done, and why.
CLEAR_FAILURE = re.compile(r"^Kestrune: \S[^\n]*: [^\n]+\n\Z")


class ErrorPathTest(JobTestCase):
    # A file over 4 MiB is deflated in pieces by several workers, through a temporary file of its own.
    SOURCES = {"journal.log": b"08:02 opened\n" * 3000, "empty.log": b"",
               "ledger.txt": b"".join(b"%08d table %d paid\n" % (i, i % 97) for i in range(300000))}

    def fresh_job(self, earlier_run=False, sources=None):
        for folder in (self.src, self.work, self.dest):
            for path in folder.iterdir():
                path.unlink()
        self.originals = {}
        self.environment = {}
        self.write_script()
        if earlier_run:  # a run earlier that day stored its archive; made once, then copied
            earlier = {"earlier.log": b"stored by this morning's run\n" * 500}
            if not hasattr(self, "earlier_target"):
                self.add_sources(earlier)
                self.assertEqual(self.run_job().returncode, 0)
                self.earlier_target = (self.dest / target_name()).read_bytes()
            (self.dest / target_name()).write_bytes(self.earlier_target)
            self.originals.update(earlier)
        self.add_sources(self.SOURCES if sources is None else sources)

    def assert_clean_failure(self, result, *parts):
        self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
        self.assertRegex(result.stderr, CLEAR_FAILURE)
        for part in parts:
            self.assertIn(part, result.stderr)
        self.assert_nothing_lost()
        self.assertEqual(self.debris(), [], "a temporary file was left")

    def assert_next_run_completes(self):
        self.environment, self.wrapper = {}, []
        self.assert_complete_run(self.run_job())
        self.assertEqual(self.debris(), [])

    def test_a_flush_or_close_that_fails_is_named_and_leaves_no_temporary(self):
        target = f"{self.dest}/{target_name()}"
        store = f"Cannot store {WORKING_ARCHIVE} as {target}: Input/output error"
        flush = f"Cannot flush the archive {WORKING_ARCHIVE} to disk: Input/output error"
        temporary = f"*/dest/.{target_name()}.orvandel-store-*"
        cases = [  # (call, the path it fails for, with a target of an earlier run, what the failure says)
            ("FSYNC", f"*/work/.{WORKING_ARCHIVE}.orvandel-work-*", False, flush),
            ("FSYNC", "*/work", False, flush),
            # With no target yet, the checked archive gets the target's name: only the folder is flushed.
            ("FSYNC", "*/dest", False, store),
            ("FSYNC", temporary, True, store),
            ("CLOSE", temporary, True, store),
            ("FSYNC", "*/dest", True, store),  # the target is in place, but might not stay there after a crash
        ]
        for call, pattern, earlier_run, message in cases:
            with self.subTest(call=call, path=pattern, earlier_run=earlier_run):
                self.fresh_job(earlier_run, {"journal.log": b"08:02 opened\n" * 3000, "empty.log": b""})
                self.environment = preload(**{f"ORVANDEL_FAIL_{call}": pattern})
                self.assert_clean_failure(self.run_job(), message)
                self.assert_next_run_completes()

    def test_a_target_whose_flush_failed_is_flushed_again_before_an_original_goes(self):
        # The first run's target keeps its name, though its folder's flush failed; the next run adds
        # nothing to it, and may delete nothing until that folder flushes.
        self.fresh_job(sources={"journal.log": b"08:02 opened\n" * 3000, "empty.log": b""})
        self.environment = preload(ORVANDEL_FAIL_FSYNC=str(self.dest))
        store = f"Cannot store {WORKING_ARCHIVE} as {self.dest}/{target_name()}: Input/output error"
        for run in ("the first", "the second"):
            with self.subTest(run):
                self.assert_clean_failure(self.run_job(), store)
                self.assertTrue((self.dest / target_name()).exists())
                self.assert_originals_kept()
        self.assert_next_run_completes()

    def test_a_thread_that_cannot_start_ends_in_a_clear_failure(self):
        # Every thread start in turn fails, from the first on; each run takes up what the one before left.
        self.fresh_job(earlier_run=True)
        self.sweep((f"{allowed} threads", preload(ORVANDEL_THREADS=str(allowed)), []) for allowed in range(64))

    def test_too_little_memory_ends_in_a_clear_failure(self):
        if sanitized():
            self.skipTest("a sanitizer build cannot start with a limited address space")
        # From the least address space in which the program starts and reads a script on, each run
        # takes up what the one before left. A worker a core holds its buffers and stack: on many cores
        # a run needs more than 256 MiB above the start.
        start = self.least_address_space_to_start()
        self.fresh_job(earlier_run=True)
        self.sweep((f"{limit // MiB} MiB of address space", {}, ["prlimit", f"--as={limit}", "--"])
                   for limit in range(start + 2 * MiB, start + 1024 * MiB, 4 * MiB))

    def sweep(self, faults):
        """Runs the job under each fault in turn until a run completes; every run before fails clearly."""
        for label, self.environment, self.wrapper in faults:
            with self.subTest(fault=label):
                result = self.run_job()
                if result.returncode == 0:
                    self.assert_complete_run(result)
                    self.assertEqual(self.debris(), [])
                    return
                self.assert_clean_failure(result)
        self.fail("the run never completed")

    def least_address_space_to_start(self):
        low, high = 8 * MiB, 1024 * MiB  # fails, starts
        while high - low > MiB:
            middle = (low + high) // 2
            probe = subprocess.run(["prlimit", f"--as={middle}", "--", BINARY, "missing.txt"], cwd=self.work,
                                   env=headless_environment(), capture_output=True, text=True)
            if probe.stderr == "Kestrune: File not found.\n":
                high = middle
            else:
                low = middle
        return high

    def test_a_process_limit_that_leaves_no_thread_ends_in_a_clear_failure(self):
        # Root is exempt from RLIMIT_NPROC: root runs the program as nobody.
        self.fresh_job()
        self.run_unprivileged()
        self.wrapper = ["prlimit", "--nproc=0", "--"]
        if sanitized():  # the leak check at exit needs a thread of its own
            self.environment = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        self.assert_clean_failure(self.run_job())
        self.assert_next_run_completes()

    def test_thousands_of_files_need_few_descriptors(self):
        # The files waiting for the writer, stored or deflated, hold no descriptor: a low limit is enough.
        notes = {f"note_{i:04}.log": b"%d table paid\n" % i * 20 for i in range(3000)}
        for factor in ("0", "6"):
            with self.subTest(factor=factor):
                self.fresh_job(sources=notes)
                self.write_script(factor=factor)
                self.wrapper = ["prlimit", "--nofile=256", "--"]
                self.assert_complete_run(self.run_job())

    def test_an_original_that_cannot_be_deleted_is_reported_once_the_archive_is_stored(self):
        self.fresh_job()
        self.run_unprivileged()
        self.src.chmod(0o555)  # read-only: the files can be archived, not deleted

        result = self.run_job()

        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertRegex(result.stderr, f"^Kestrune: Cannot delete {self.src}/[^:]+: Permission denied"
                                        r" \(and 2 more\)\n\Z")
        self.assertEqual({p.name: p.read_bytes() for p in self.src.iterdir()}, self.originals)
        self.assertFalse((self.work / WORKING_ARCHIVE).exists())
        self.assert_nothing_lost()
        self.src.chmod(0o755)
        self.assert_next_run_completes()  # the same bytes are in the target already: deleted, nothing added


if __name__ == "__main__":
    unittest.main()
