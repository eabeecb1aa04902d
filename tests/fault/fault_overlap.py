"""Runs of one job that overlap, as a timer catching up or a manual run during the nightly one do: the
later run waits for the earlier one, then does its own work; nothing is lost and both end quietly."""

import os
import time
import unittest

from fault_support import WORKING_ARCHIVE, JobTestCase, archive_contents, killed_on_exit

MiB = 1 << 20


BLOCK = b"".join(b"%08d kitchen order table %d paid %d.%02d\n" % (i, i % 97, i % 311, i % 100) for i in range(30000))


def journal(number, size):
    """A till's journal: text that deflates quickly and well, different in each file."""
    block = b"%04d " % number + BLOCK
    return (block * (size // len(block) + 1))[:size]


class OverlapTest(JobTestCase):
    def assert_both_quiet(self, processes):
        for process in processes:
            with killed_on_exit(process):
                out, err = process.communicate(timeout=300)
            self.assertEqual((process.returncode, out, err), (0, "", ""))

    def assert_all_stored(self):
        self.assertEqual(self.debris(), [])
        self.assertEqual(list(self.src.iterdir()), [])
        self.assert_nothing_lost()
        self.assertFalse((self.work / WORKING_ARCHIVE).exists())

    def test_two_runs_started_together_lose_nothing(self):
        self.add_sources({f"journal_{i}.log": journal(i, 3 * MiB) for i in range(4)})
        self.add_sources({"till.log": b"58.40\n" * 1000})
        self.write_script()
        self.assert_both_quiet([self.start(), self.start()])
        self.assert_all_stored()

    def test_a_run_started_during_a_large_run_waits_and_then_stores_its_own_files(self):
        self.add_sources({f"journal_{i:02}.log": journal(i, 10 * MiB) for i in range(20)})
        self.write_script(factor="1")
        first = self.start()
        with killed_on_exit(first):
            # The first run writes its archive beside the working archive's name, holding the job's lock.
            while not any(name.startswith(f".{WORKING_ARCHIVE}.orvandel-work-") for name in os.listdir(self.work)):
                self.assertIsNone(first.poll(), "the first run ended before it was seen writing")
                time.sleep(0.0002)
            self.add_sources({"late.log": b"written while the first run was busy\n"})
            second = self.start()
            self.assert_both_quiet([first, second])
        self.assert_all_stored()


if __name__ == "__main__":
    unittest.main()
