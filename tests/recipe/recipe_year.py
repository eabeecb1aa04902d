"""A restaurant's year (2028: 29 February, summer time) under the shipped recipe: the daily, monthly and
yearly jobs of packaging/examples run as systemd runs orvandel@.service for them, at the moments their
timers give, those due together in the turns their ordering gives, and those missed while the machine was
off at the next boot, each under faketime at its moment. Three tills write a small journal a day. Then
`--find YYYY-MM-DD` must list each day's journals, wherever the runs filed them.

ORVANDEL_RECIPE_YEARS=10 (the test recipe_decade) runs ten years from 2026."""

import calendar
import collections
import concurrent.futures
import datetime
import glob
import io
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

from cli_support import BINARY, headless_environment
from fault_support import sanitized
from recipe_support import JOBS, ZONE_NAME, local, script_lines, shipped_jobs, starts, waves

FIRST_YEAR = int(os.environ.get("ORVANDEL_RECIPE_FIRST_YEAR", "2028"))
YEARS = int(os.environ.get("ORVANDEL_RECIPE_YEARS", "1"))
TILLS = ("till1.log", "till2.log", "till3.log")
LIBFAKETIME = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
FINDERS = min(4, os.cpu_count() or 1)


def last_sunday(year, month):
    last = datetime.date(year, month, calendar.monthrange(year, month)[1])
    return last - datetime.timedelta(days=(last.weekday() + 1) % 7)


def outages(year):
    """The nights the machine is off in a year, each from 23:30 to the boot that ends it."""
    def night(first, last):  # off on the evening of `first`, on again at 09:00 the morning after `last`
        return local(f"{first} 23:30"), local(f"{last + datetime.timedelta(days=1)} 09:00")
    day = datetime.date
    february_end = day(year, 2, calendar.monthrange(year, 2)[1])
    summer_time = last_sunday(year, 3) - datetime.timedelta(days=1)
    return [night(day(year, 2, 14), day(year, 2, 14)),  # one night: the daily job at boot
            night(february_end, february_end),  # the daily and the monthly job at boot together
            night(summer_time, summer_time),  # the night the clocks go forward
            night(day(year, 7, 13), day(year, 7, 15)),  # closed two days: one late daily run
            night(day(year, 8, 31), day(year, 9, 1)),  # closed on the 1st: a late monthly run
            night(day(year, 12, 31), day(year, 12, 31))]  # all three at boot on New Year's Day


def parse_hit(line):
    """A line of --find: (layers through the archives, entry name, size, date)."""
    match = re.fullmatch(r"(.*)  (\d+)  (\d{4}-\d\d-\d\d) \d\d:\d\d:\d\d", line)
    assert match, line
    *layers, name = match.group(1).split(" > ")
    return tuple(Path(layer).name for layer in layers), name, int(match.group(2)), match.group(3)


def walk(archive, layers=()):
    """(layers, name, bytes) of every journal in an archive and in the archives it holds, read with
    Python's zipfile, an independent reader, checking each CRC."""
    with zipfile.ZipFile(archive) as opened:
        for info in opened.infolist():
            data = opened.read(info)
            if info.filename.endswith(".zip"):
                yield from walk(io.BytesIO(data), (*layers, info.filename))
            else:
                yield (*layers, info.filename), data


def listing(wrong):
    return "\n" + "\n".join(f"{key}: {value}" for key, value in sorted(wrong.items()))


def stamp_of(layer):
    """The day a Day archive's name stamps, "2028-03-14", or None."""
    match = re.fullmatch(r"Day_(\d{4})_(\d\d)_(\d\d)\.zip", layer)
    return "-".join(match.groups()) if match else None


@unittest.skipUnless(shutil.which("systemd-analyze"), "systemd is not installed (scripts/setup.sh installs it)")
@unittest.skipUnless(LIBFAKETIME, "faketime is not installed (scripts/setup.sh installs it)")
class RestaurantYear(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="orvandel-recipe-"))
        cls.root = cls.scratch / "machine"
        cls.jobs = shipped_jobs()
        cls.start = local(f"{FIRST_YEAR}-01-01 00:00")
        cls.end = local(f"{FIRST_YEAR + YEARS}-01-01 12:00")
        cls.outages = [outage for year in range(FIRST_YEAR, FIRST_YEAR + YEARS) for outage in outages(year)]
        cls.schedule = starts(cls.jobs, cls.outages, cls.start, cls.end)
        cls.install()
        cls.journals = {}  # (day, till) -> the bytes written
        cls.runs = []  # (moment, job, exit code, standard output, standard error)
        cls.turns = []  # (moment, [[jobs side by side], ...]) where jobs were queued together
        cls.live_year()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    @classmethod
    def install(cls):
        """The operator's guide's steps under a scratch root: the scripts copied to /etc/orvandel with their folder
        lines moved below the root (the only change), and the folders they name."""
        for name, job in cls.jobs.items():
            lines = script_lines(job.script)
            for folder in (0, 3):  # Sourcepath and Destpath
                lines[folder] = f"{cls.root}{lines[folder]}"
                Path(lines[folder]).mkdir(parents=True, exist_ok=True)
            script = cls.root / "etc/orvandel" / f"{name}.txt"
            script.parent.mkdir(parents=True, exist_ok=True)
            script.write_bytes("".join(line + "\r\n" for line in lines).encode())
        cls.tills = Path(f"{cls.root}{script_lines(cls.jobs['daily'].script)[0]}")
        cls.yearly = Path(f"{cls.root}{script_lines(cls.jobs['yearly'].script)[3]}")

    @classmethod
    def live_year(cls):
        """Day by day: the tills write their journals in the evening of each day the machine runs; the jobs
        start at the moments of the schedule."""
        evenings = []
        day = cls.start.date()
        while day < cls.end.date():
            evening = local(f"{day} 21:00")
            if not any(off <= local(f"{day} 00:00") and local(f"{day + datetime.timedelta(days=1)} 00:00") <= on
                       for off, on in cls.outages):
                evenings.append(evening)
            day += datetime.timedelta(days=1)
        events = sorted([(moment, "write", None) for moment in evenings] +
                        [(moment, "start", queued) for moment, queued in cls.schedule])
        for moment, what, queued in events:
            if what == "write":
                cls.write_journals(moment)
            else:
                turns = waves(queued, cls.jobs)
                if len(queued) > 1:
                    cls.turns.append((moment, turns))
                for number, turn in enumerate(turns):
                    cls.run_turn(turn, moment + datetime.timedelta(seconds=10 * number))

    @classmethod
    def write_journals(cls, evening):
        day = evening.date().isoformat()
        for number, till in enumerate(TILLS):
            data = f"{day} {till}: the day's sales\n".encode()
            path = cls.tills / till
            path.write_bytes(data)
            written = (evening + datetime.timedelta(minutes=number)).timestamp()
            os.utime(path, (written, written))
            cls.journals[(day, till)] = data

    @classmethod
    def run_turn(cls, turn, moment):
        """The jobs of one turn, side by side, as systemd starts each: its ExecStart= in its working folder
        (StateDirectory=) under its UMask=, without a display, the clock at `moment`."""
        before = time.time()
        threads = [threading.Thread(target=cls.run_job, args=(name, moment)) for name in turn]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        # What the runs wrote carries the moment they ran at, as it would on that night.
        after, stamp = time.time(), moment.timestamp()
        for path in cls.root.rglob("*"):
            if before - 1 <= path.lstat().st_mtime <= after + 1:
                os.utime(path, (stamp, stamp), follow_symlinks=False)

    @classmethod
    def run_job(cls, name, moment):
        job = cls.jobs[name]
        folder = job.working_folder(cls.root)
        folder.mkdir(parents=True, exist_ok=True)
        # libfaketime's clock starts at the moment; file times stay the file system's own (NO_FAKE_STAT),
        # as the run compares them with what it read. A sanitizer's runtime must come first. Both are
        # preloaded into the program alone, through env: setpriv, which takes the unit's powers first,
        # hangs as it starts with them.
        environment = headless_environment(TZ=ZONE_NAME, NO_FAKE_STAT="1", FAKETIME_DONT_FAKE_MONOTONIC="1",
                                           FAKETIME="@" + moment.strftime("%Y-%m-%d %H:%M:%S"))
        preload = "LD_PRELOAD=" + ":".join([*(path for _, path in sanitized()), LIBFAKETIME[0]])
        result = subprocess.run([*job.powers(), "env", preload, *job.command(BINARY, cls.root)], cwd=folder, env=environment,
                                umask=job.umask(), capture_output=True, text=True, timeout=120)
        cls.runs.append((moment, name, result.returncode, result.stdout, result.stderr))

    # What a person at an audit expects.

    def days(self):
        day = self.start.date()
        while day.year < FIRST_YEAR + YEARS:
            yield day.isoformat()
            day += datetime.timedelta(days=1)

    def started_on(self, name, day):
        return any(moment.date() == day and name in queued for moment, queued in self.schedule)

    def late(self, day):
        """Whether a job that should have filed this day's journals did not run on its day at all (the
        machine off from before midnight to after the next): then it stamps the day it ran after."""
        day = datetime.date.fromisoformat(day)
        month_after = (day.replace(day=1) + datetime.timedelta(days=32)).replace(day=1)
        return not (self.started_on("daily", day + datetime.timedelta(days=1))
                    and self.started_on("monthly", month_after)
                    and self.started_on("yearly", datetime.date(day.year + 1, 1, 1)))

    def stored(self):
        return [(layers, data) for archive in sorted(self.yearly.iterdir())
                for layers, data in walk(archive, (archive.name,))]

    def misfound(self, days):
        """{day: what --find DAY got wrong} for the days given, over the yearly archives. Right is every
        journal of the day, and beyond them only journals the runs filed under the day's stamp."""
        def one(day):
            result = subprocess.run([BINARY, "--find", day, str(self.yearly)], capture_output=True, text=True,
                                    env=headless_environment(TZ=ZONE_NAME), timeout=120)
            hits = [parse_hit(line) for line in result.stdout.splitlines()]
            own = sorted(till for (written, till) in self.journals if written == day)
            wrong = {}
            if sorted(name for _, name, _, date in hits if date == day) != own:
                wrong["listed of the day"] = [" > ".join((*layers, name)) for layers, name, _, date in hits
                                              if date == day]
                wrong["filed in"] = sorted({" > ".join(layers[:-1]) for layers, data in stored
                                            if data.startswith(day.encode())})
            strays = [hit for hit in hits if hit[3] != day and not (hit[0] and stamp_of(hit[0][-1]) == day)]
            if strays:
                wrong["hits of another day"] = strays
            if (result.returncode, result.stderr) != (0 if hits else 1, ""):
                wrong["exit"] = (result.returncode, result.stderr)
            return day, wrong
        stored = self.stored()
        with concurrent.futures.ThreadPoolExecutor(FINDERS) as pool:
            return {day: wrong for day, wrong in pool.map(one, days) if wrong}

    def test_every_job_ran_when_due_in_turn_and_succeeded_quietly(self):
        failed = [run for run in self.runs if run[2:] != (0, "", "")]
        self.assertEqual(failed, [])
        self.assertGreater(len(self.turns), 0)
        for moment, turns in self.turns:  # at boot, after a night off, and never side by side
            with self.subTest(moment=str(moment)):
                self.assertTrue(all(len(turn) == 1 for turn in turns), turns)
                self.assertEqual([name for [name] in turns], sorted(sum(turns, []), key=JOBS.index))
        booted = {moment for moment, _ in self.turns}
        self.assertTrue(any(on in booted for _, on in self.outages))

    def test_every_journal_is_stored_once_and_nothing_is_left_behind(self):
        stored = collections.Counter(data for _, data in self.stored())
        written = {data: f"{day} {till}" for (day, till), data in self.journals.items()}
        wrong = {name: f"stored {stored[data]} times" for data, name in written.items() if stored[data] != 1}
        wrong.update({data.decode(): "stored, never written" for data in stored if data not in written})
        self.assertEqual(len(wrong), 0, listing(wrong))
        self.assertEqual(sorted(path.name for path in self.yearly.iterdir()),
                         [f"Year_{year}.zip" for year in range(FIRST_YEAR, FIRST_YEAR + YEARS)])
        for archive in self.yearly.iterdir():
            check = subprocess.run(["unzip", "-tq", str(archive)], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        left = [path for path in self.root.rglob("*") if path.is_file() and path.parent != self.yearly
                and path.parent.parent != self.root / "etc" and not path.name.startswith(".")]
        self.assertEqual(left, [])  # no journal, Day or Month archive, nor working archive

    def test_each_day_is_filed_under_its_own_day_month_and_year(self):
        # Month ends, 29 February and 31 December included, after a night off as after one on.
        places = {data: layers for layers, data in self.stored()}
        misfiled = {}
        for (day, till), data in sorted(self.journals.items()):
            year, month, date = day.split("-")
            own = (f"Year_{year}.zip", f"Month_{year}_{month}.zip", f"Day_{year}_{month}_{date}.zip", till)
            if not self.late(day) and places.get(data) != own:
                misfiled[f"{day} {till}"] = " > ".join(places.get(data, ("not stored",)))
        self.assertEqual(len(misfiled), 0, listing(misfiled))

    def test_find_lists_each_days_journals(self):
        days = [day for day in self.days() if not self.late(day)]
        self.assertIn(f"{FIRST_YEAR}-12-31", days)
        misfound = self.misfound(days)
        self.assertEqual(len(misfound), 0, listing(misfound))

    def test_find_lists_the_journals_of_a_late_run_by_their_own_day(self):
        # A run that starts only after a whole day off stamps the day before it ran: the journals of
        # 13 July go into the Day archive of 15 July, August's Day archives into the Month archive of
        # September. Found all the same by their own day.
        days = [day for day in self.days() if self.late(day)]
        self.assertIn(f"{FIRST_YEAR}-07-13", days)
        misfound = self.misfound(days)
        self.assertEqual(len(misfound), 0, listing(misfound))


if __name__ == "__main__":
    unittest.main()
