"""The program killed (SIGKILL) at moments spread over the time of a daily job over many files, every other
one with a leftover working archive: nothing is lost, no archive is half-written, and the next run
completes the job. Slow and timed: make test-long runs it; make test has the kills at each stage."""

import os
import sys
import time
import unittest

from fault_kill import KillTestBase
from fault_support import killed_on_exit

TIMED_KILL_POINTS = int(os.environ.get("ORVANDEL_KILL_POINTS", "24"))


class TimedKillTest(KillTestBase):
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

    def test_a_run_killed_at_any_moment_loses_nothing_and_the_next_run_completes(self):
        durations = []
        for _ in range(2):  # the first run also warms the caches
            self.fresh_job()
            started = time.monotonic()
            self.assert_complete_run(self.run_job())
            durations.append(time.monotonic() - started)
        duration = min(durations)
        self.make_leftover()

        killed, debris = 0, {}
        for i in range(TIMED_KILL_POINTS):
            delay = duration * (i + 0.5) / TIMED_KILL_POINTS
            leftover = i % 2 == 1
            with self.subTest(kill=f"after {delay:.3f} s" + (" with a leftover" if leftover else "")):
                self.fresh_job(leftover=leftover)
                started = time.monotonic()
                if self.kill_when(lambda: time.monotonic() - started >= delay):
                    killed += 1
                    self.assert_killed_run_recovers(debris)
        # How many runs ended before their kill depends on the machine's speed: reported, not asserted.
        print(f"\nkill points: {TIMED_KILL_POINTS} tried, {killed} killed mid-run (full run {duration:.2f} s);"
              f" left behind: {', '.join(f'{k} x{n}' for k, n in debris.items()) or 'nothing'}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
