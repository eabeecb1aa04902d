"""The program killed (SIGKILL) at many moments of a daily job over many files, some large, and at each
stage of adding to the target of an earlier run the same day: nothing is lost, no archive is half-written,
and the next run completes the job."""

import os
import random
import re
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

from fault_support import WORKING_ARCHIVE, JobTestCase, killed_on_exit, target_name

TIMED_KILL_POINTS = int(os.environ.get("ORVANDEL_KILL_POINTS", "24"))

# What a kill may leave: the temporary files of an interrupted write, never archived by a later run
# (the target's contents are checked) and never mistaken for an archive.
INTERRUPTED_WRITES = {f"work/.{WORKING_ARCHIVE}.orvandel-work-XXXXXX", f"dest/.{target_name()}.orvandel-store-XXXXXX"}


def same_file(a, b):
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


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


class KillTest(JobTestCase):
    @classmethod
    def setUpClass(cls):
        cls._template = tempfile.TemporaryDirectory(prefix="orvandel-kill-template-")
        cls.template = Path(cls._template.name)
        cls.source_set = make_source_set(cls.template, int(os.environ.get("ORVANDEL_KILL_SCALE", "1")))

    @classmethod
    def tearDownClass(cls):
        cls._template.cleanup()

    def fresh_job(self, sources=None, leftover=False, earlier=False):
        for folder in (self.src, self.work, self.dest):
            shutil.rmtree(folder)
            folder.mkdir()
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
            self.earlier_target = os.stat(self.dest / target_name())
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

    def kill_when(self, moment):
        """Starts a run and kills it when `moment` says so; True if it was killed before its end."""
        process = self.start()
        with killed_on_exit(process):
            while process.poll() is None and not moment():
                time.sleep(0.0002)
            process.kill()
            _, err = process.communicate()
        if process.returncode == -9:
            return True
        self.assertEqual((process.returncode, err), (0, ""))
        return False

    def moments(self, duration):
        """Kill points spread over the run's time, every other one with a leftover working archive, then
        the points where each stage begins, then those of adding to the target of an earlier run the same
        day. Each as (label, leftover, earlier target, moment)."""
        for i in range(TIMED_KILL_POINTS):
            delay = duration * (i + 0.5) / TIMED_KILL_POINTS
            leftover = i % 2 == 1
            yield (f"after {delay:.3f} s" + (" with a leftover" if leftover else ""), leftover, False,
                   lambda delay=delay: time.monotonic() - self.started >= delay)
        count = len(self.source_set)
        work_names = lambda: os.listdir(self.work)
        dest_names = lambda: os.listdir(self.dest)
        work_temporary = f".{WORKING_ARCHIVE}.orvandel-work-"
        store_temporary = f".{target_name()}.orvandel-store-"
        yield "archive being written", False, False, lambda: any(n.startswith(work_temporary) for n in work_names())
        yield "archive renamed into place", False, False, lambda: WORKING_ARCHIVE in work_names()
        yield "copy being written", False, False, lambda: any(n.startswith(store_temporary) for n in dest_names())
        yield "target stored", False, False, lambda: target_name() in dest_names()
        yield "first original deleted", False, False, lambda: len(os.listdir(self.src)) < count
        yield "half the originals deleted", False, False, lambda: len(os.listdir(self.src)) < count // 2
        yield "entries being added to the earlier target", False, True, lambda: any(
            n.startswith(store_temporary) for n in dest_names())
        yield "merged target renamed into place", False, True, lambda: not same_file(
            os.stat(self.dest / target_name()), self.earlier_target)

    def test_a_killed_run_loses_nothing_and_the_next_run_completes(self):
        durations = []
        for _ in range(2):  # the first run also warms the caches
            self.fresh_job()
            started = time.monotonic()
            result = self.run_job()
            durations.append(time.monotonic() - started)
            self.assert_complete_run(result)
        duration = min(durations)

        tried = killed = survived = 0
        debris, ended = {}, []
        self.make_leftover()
        self.make_earlier_target()
        for label, leftover, earlier, moment in self.moments(duration):
            with self.subTest(kill=label):
                self.fresh_job(leftover=leftover, earlier=earlier)
                self.started = time.monotonic()
                tried += 1
                if not self.kill_when(moment):
                    ended.append(label)
                    continue
                killed += 1
                self.assert_nothing_lost()
                for name in self.debris():
                    pattern = temporary_pattern(name)
                    self.assertIn(pattern, INTERRUPTED_WRITES)
                    debris[pattern] = debris.get(pattern, 0) + 1
                self.assert_complete_run(self.run_job())
                self.assertEqual(self.debris(), [], "the next run removes what the killed one left")
                survived += 1
        print(f"\nkill points: {tried} tried, {killed} killed mid-run, {survived} of them survived"
              f" (full run {duration:.2f} s); ended before the kill: {', '.join(ended) or 'none'};"
              f" left behind by a kill: {', '.join(f'{k} x{n}' for k, n in debris.items()) or 'nothing'}",
              file=sys.stderr)
        self.assertGreaterEqual(killed, tried * 2 // 3)


if __name__ == "__main__":
    unittest.main()
