"""A journal that a till program still holds open for writing is never deleted: the run stores it as it
is, keeps it, and the next run stores it again with the lines written since."""

import unittest

from cli_support import run_orvandel
from fault_support import JobTestCase, archive_contents, target_name


class OpenJournalTest(JobTestCase):
    def test_a_journal_still_open_for_writing_is_kept_and_its_later_lines_are_stored_by_the_next_run(self):
        self.add_sources({"till.log": b"08:00 opened\n", "closed.log": b"yesterday, done\n"})
        self.write_script()
        with open(self.src / "till.log", "ab") as writer:
            first = run_orvandel("-v", "daily.txt", cwd=self.work)
            self.assertEqual((first.returncode, first.stderr), (0, ""))
            self.assertIn(f"kept {self.src}/till.log: in use", first.stdout)
            self.assertIn(f"deleted {self.src}/closed.log", first.stdout)
            writer.write(b"08:05 a line written after the run\n")
        self.assertEqual((self.src / "till.log").read_bytes(), b"08:00 opened\n08:05 a line written after the run\n")
        second = self.run_job()
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        stored = archive_contents(self.dest / target_name())
        self.assertEqual(stored, {"till.log": b"08:00 opened\n", "closed.log": b"yesterday, done\n",
                                  "till (2).log": b"08:00 opened\n08:05 a line written after the run\n"})
        self.assertEqual(list(self.src.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
