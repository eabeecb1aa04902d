"""The program killed (SIGKILL) at each stage of a daily job over many files, some large, held there by a
pause preloaded into it, alone and adding to a leftover or to the target of an earlier run the same day:
nothing is lost, no archive is half-written, and the next run completes the job. The sweep of kills at
timed moments is fault_kill_timed (make test-long)."""

import os
import random
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from fault_support import WORKING_ARCHIVE, JobTestCase, Pause, killed_on_exit, target_name

# What a kill may leave: the temporary files of an interrupted write, never archived by a later run
# (the target's contents are checked) and never mistaken for an archive.
INTERRUPTED_WRITES = {f"work/.{WORKING_ARCHIVE}.orvandel-work-XXXXXX", f"dest/.{target_name()}.orvandel-store-XXXXXX"}


def temporary_pattern(name):
    """The random parts of a temporary file's name made plain."""
    return re.sub(r"-[A-Za-z0-9]{6}$", "-XXXXXX", name)


def make_source_set(folder, scale=1):
    """Many small journals, a few large files of noise and of text, and an empty one."""
    rng = random.Random(20261214)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 .") for _ in range(rng.randint(2, 10)))
             for _ in range(400)]

    def text(size):
        return b" ".join(rng.choice(words) for _ in range(size // 6))[:size]

    files = {f"journal_{i:04}.log": text(rng.randint(50, 20000)) for i in range(600 * scale)}
    files.update({f"noise_{i}.dat": rng.randbytes(2 << 20) for i in range(3 * scale)})
    files["ledger.txt"] = text(6 << 20)
    files["empty.log"] = b""
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return files


class KillTestBase(JobTestCase):
    @classmethod
    def setUpClass(cls):
        cls._template = tempfile.TemporaryDirectory(prefix="orvandel-kill-template-")
        cls.template = Path(cls._template.name)
        cls.source_set = make_source_set(cls.template, int(os.environ.get("ORVANDEL_KILL_SCALE", "1")))

    @classmethod
    def tearDownClass(cls):
        cls._template.cleanup()

    def fresh_job(self, sources=None, leftover=False, earlier=False):
        self.empty_folders()
        sources = self.source_set if sources is None else sources
        for name in sources:  # links: the program only reads and unlinks its sources
            os.link(self.template / name, self.src / name)
        self.originals = dict(sources)
        if leftover:  # a run killed after deleting its originals left its working archive
            shutil.copyfile(self.template / "leftover.zip", self.work / WORKING_ARCHIVE)
            self.originals.update(self.leftover_entries)
        if earlier:  # a run earlier that day stored its archive: this run adds to it
            shutil.copyfile(self.template / "earlier.zip", self.dest / target_name())
            self.originals.update(self.earlier_entries)
        self.write_script()

    def make_leftover(self):
        yesterday = {f"yesterday_{i}.log": f"the day before, part {i}\n".encode() * 2000 for i in range(20)}
        for name, data in yesterday.items():
            (self.template / name).write_bytes(data)
        self.fresh_job(sources=yesterday)
        self.leave_a_working_archive()
        shutil.copyfile(self.work / WORKING_ARCHIVE, self.template / "leftover.zip")
        self.leftover_entries = yesterday

    def make_earlier_target(self):
        """The target of a run earlier the same day: other journals, and one file this run archives again."""
        morning = {f"morning_{i:03}.log": f"before noon, entry {i}\n".encode() * 300 for i in range(300)}
        for name, data in morning.items():
            (self.template / name).write_bytes(data)
        self.fresh_job(sources={**morning, "ledger.txt": self.source_set["ledger.txt"]})
        self.assert_complete_run(self.run_job())
        shutil.copyfile(self.dest / target_name(), self.template / "earlier.zip")
        self.earlier_entries = {**morning, "ledger.txt": self.source_set["ledger.txt"]}

    def assert_killed_run_recovers(self, debris):
        """After a kill: nothing lost, only our temporaries left (counted in `debris`), and the next run
        completes the job and removes them."""
        self.assert_nothing_lost()
        for name in self.debris():
            pattern = temporary_pattern(name)
            self.assertIn(pattern, INTERRUPTED_WRITES)
            debris[pattern] = debris.get(pattern, 0) + 1
        self.assert_complete_run(self.run_job())
        self.assertEqual(self.debris(), [], "the next run removes what the killed one left")


class KillTest(KillTestBase):
    def stages(self):
        """(what the run was about to do, with a leftover, with an earlier target, the call and the name
        it is stopped at)."""
        work_temporary = f".{WORKING_ARCHIVE}.orvandel-work-*"
        store_temporary = f".{target_name()}.orvandel-store-*"
        return [
            ("flush the new working archive", False, False, "fsync", f"*/{work_temporary}"),
            ("give the working archive its name", False, False, "rename", work_temporary),
            ("replace the leftover", True, False, "rename", work_temporary),
            ("flush the destination once the target has its name", False, False, "fsync", str(self.dest)),
            ("flush the merged target", False, True, "fsync", f"*/{store_temporary}"),
            ("replace the earlier target", False, True, "rename", store_temporary),
            ("delete the first original", False, False, "unlink", "[!./]*"),
            ("delete half the originals", False, False, "unlink", "journal_0300.log"),
            ("remove the working archive", False, False, "unlink", WORKING_ARCHIVE),
        ]

    def test_a_run_killed_at_each_stage_loses_nothing_and_the_next_run_completes(self):
        self.make_leftover()
        self.make_earlier_target()
        debris = {}
        for number, (label, leftover, earlier, call, name) in enumerate(self.stages()):
            with self.subTest(killed_before=label):
                self.fresh_job(leftover=leftover, earlier=earlier)
                folder = self.root / f"pause-{number}"
                folder.mkdir()
                pause = Pause(folder, name, call)
                self.environment = pause.environment
                process = self.start()
                with killed_on_exit(process):
                    self.assertTrue(pause.reached(process), f"the run never came to {label}")
                    process.kill()
                    process.communicate()
                self.environment = {}
                self.assert_killed_run_recovers(debris)
        print(f"\nleft behind by a kill: {', '.join(f'{k} x{n}' for k, n in debris.items()) or 'nothing'}",
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
