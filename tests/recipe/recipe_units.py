"""The restaurant's jobs as shipped: the example scripts, the drop-ins that time and order their timers,
the units that tell of a failure, read from the files the package installs and read as systemd reads
them, and the guides' copies of them."""

import datetime
import itertools
import os
import re
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

from cli_support import BINARY, headless_environment
from recipe_support import (DROP_INS, JOBS, SOURCE, UNITS, elapses, expand, local, read_unit, script_lines,
                            shipped_jobs, starts, waves)

# The guides that quote them: the operator's the drop-ins, the steps and the crontab, the user's the scripts.
OPERATORS_GUIDE = SOURCE / "doc" / "operators-guide.md"
USERS_GUIDE = SOURCE / "doc" / "users-guide.md"
DECADE = (local("2026-01-01 00:00"), local("2037-01-01 00:00"))  # three leap years, twenty changes of the clocks


def guide_quotes():
    """{path below the examples: text} of each file the operator's guide quotes as `systemd/...`: and an
    indented block."""
    quotes = {}
    for match in re.finditer(r"^`(systemd/[^`]+)`:\n\n((?:    .*\n|\n)+)", OPERATORS_GUIDE.read_text(), re.MULTILINE):
        quotes[match.group(1)] = "".join(line[4:] + "\n" for line in match.group(2).strip("\n").split("\n"))
    return quotes


def guide_table_rows():
    """{script: [its eight lines]} from the user's guide's table of the restaurant's scripts."""
    text = USERS_GUIDE.read_text()
    header = "| script | Sourcepath | Compression | Destname | Destpath | Position | Period | Days | Delete | leaves |"
    rows = {}
    for line in itertools.islice(text[text.index(header):].splitlines(), 2, None):
        if not line.startswith("|"):
            break
        cells = [cell.strip().strip("`") for cell in line.strip("|").split("|")]
        rows[cells[0]] = cells[1:9]
    return rows


def guide_crontab():
    """[(minute, hour, day of month, month, day of week, command)] of the operator's guide's crontab for the
    three jobs."""
    text = OPERATORS_GUIDE.read_text()
    block = text[text.index("    # m  h dom  mon  dow  command\n"):].split("\n\n")[0].splitlines()[1:]
    return [line.split(None, 5) for line in block]


def cron_field_holds(field, value):
    return field == "*" or any(
        (int(part.split("-")[0]) <= value <= int(part.split("-")[-1])) for part in field.split(","))


class ShippedRecipe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.jobs = shipped_jobs()

    def test_the_scripts_file_the_day_the_month_and_the_year_just_ended_each_into_the_next(self):
        periods = {"daily": "Day", "monthly": "Month", "yearly": "Year"}
        for name, job in self.jobs.items():
            with self.subTest(name):
                self.assertEqual(job.script.count(b"\n"), job.script.count(b"\r\n"))  # CR LF alone
                lines = script_lines(job.script)
                self.assertEqual(len(lines), 8)
                source, factor, destname, destination, position, period, days, delete = lines
                self.assertTrue(source.startswith("/") and source.endswith("/"), source)
                self.assertTrue(destination.startswith("/") and destination.endswith("/"), destination)
                self.assertRegex(factor, r"^[0-9]$")
                self.assertEqual((destname, position, period, days, delete),
                                 (periods[name], "After", periods[name], "-1", "Delete"))
        for earlier, later in itertools.pairwise(JOBS):  # each takes in what the one before stored
            self.assertEqual(script_lines(self.jobs[later].script)[0], script_lines(self.jobs[earlier].script)[3])

    def test_the_program_reads_each_script_as_meant(self):
        # --check names every reading that likely differs from what was meant; the folders moved into
        # a scratch root, each with a file, so that none is missing.
        with tempfile.TemporaryDirectory(prefix="orvandel-recipe-") as scratch:
            for name, job in self.jobs.items():
                lines = script_lines(job.script)
                for folder in (0, 3):
                    lines[folder] = f"{scratch}{lines[folder]}"
                    Path(lines[folder]).mkdir(parents=True, exist_ok=True)
                (Path(lines[0]) / "till1.log").write_text("sales\n")
                script = Path(scratch) / f"{name}.txt"
                script.write_bytes("".join(line + "\r\n" for line in lines).encode())
                result = subprocess.run([BINARY, "--check", str(script)], cwd=scratch, capture_output=True, text=True,
                                        env=headless_environment())
                with self.subTest(name):
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertNotIn("warning:", result.stdout)

    def test_each_job_falls_due_on_its_nights_after_the_job_before_it(self):
        due = {name: elapses(job.timer["Timer"]["OnCalendar"], *DECADE) for name, job in self.jobs.items()}
        days = (DECADE[1] - DECADE[0]).days
        self.assertEqual([moment.date() for moment in due["daily"]],
                         [DECADE[0].date() + datetime.timedelta(days=day) for day in range(days)])
        self.assertEqual({moment.day for moment in due["monthly"]}, {1})
        self.assertEqual(len(due["monthly"]), 12 * 11)
        self.assertEqual({(moment.month, moment.day) for moment in due["yearly"]}, {(1, 1)})
        self.assertEqual(len(due["yearly"]), 11)
        nights = {}
        for name in JOBS:
            for moment in due[name]:
                nights.setdefault(moment.date(), []).append((moment, name))
        for night, jobs in nights.items():  # on one night, in the order each takes in the one before
            self.assertEqual(sorted(jobs), [job for job in jobs], night)
            self.assertTrue(all(moment.hour < 6 for moment, _ in jobs), jobs)  # after midnight: Days -1
        for name, job in self.jobs.items():
            with self.subTest(name):
                self.assertTrue(job.persistent())  # a night off is caught up at boot
                self.assertNotIn("RandomizedDelaySec", job.timer["Timer"])  # due together is started together
                self.assertEqual(job.service_value("Type"), "oneshot")  # a job waited for counts until it ends

    def test_jobs_started_together_run_one_after_another_daily_first(self):
        for count in (2, 3):
            for queued in itertools.combinations(JOBS, count):
                with self.subTest(queued=queued):
                    self.assertEqual(waves(set(queued), self.jobs), [[name] for name in queued])
        # A machine switched off every night: each job starts at the morning's boot, caught up, beside
        # every other job due that night.
        year = [(local(f"{day - datetime.timedelta(days=1)} 23:30"), local(f"{day} 09:00"))
                for day in (datetime.date(2028, 1, 1) + datetime.timedelta(days=n) for n in range(367))]
        schedule = starts(self.jobs, year, local("2028-01-01 00:00"), local("2029-01-02 00:00"))
        self.assertEqual([moment.date() for moment, _ in schedule], [on.date() for _, on in year])
        for moment, queued in schedule:
            expected = ["daily", *(["monthly"] if moment.day == 1 else []),
                        *(["yearly"] if (moment.month, moment.day) == (1, 1) else [])]
            self.assertEqual((moment.hour, waves(queued, self.jobs)), (9, [[name] for name in expected]), moment)

    def test_the_guides_quote_the_shipped_drop_ins_and_scripts_word_for_word(self):
        shipped = {f"systemd/{path.relative_to(DROP_INS)}": path.read_text()
                   for path in sorted(DROP_INS.rglob("*")) if path.is_file()}
        self.assertEqual(guide_quotes(), shipped)
        self.assertEqual(guide_table_rows(), {f"{name}.txt": script_lines(job.script)
                                               for name, job in self.jobs.items()})
        self.assertIn("    sudo cp daily.txt monthly.txt yearly.txt /etc/orvandel/\n"
                      "    sudo cp -r systemd/. /etc/systemd/system/\n", OPERATORS_GUIDE.read_text())

    def test_the_crontab_runs_each_nights_jobs_in_turn_daily_first(self):
        lines = guide_crontab()
        day = datetime.date(2028, 1, 1)
        while day.year < 2029:
            due = ["daily", *(["monthly"] if day.day == 1 else []), *(["yearly"] if (day.month, day.day) == (1, 1) else [])]
            [line] = [line for line in lines if cron_field_holds(line[2], day.day) and cron_field_holds(line[3], day.month)
                      and line[4] == "*"]
            minute, hour, *_, command = line
            with self.subTest(day=str(day)):
                self.assertEqual((int(hour), int(minute)), (0, 15))  # after midnight: Days -1
                self.assertEqual(re.findall(r"/usr/bin/Orvandel (\w+)\.txt", command), due)
                # One after another, each whatever the one before it ended with, in the jobs' folder.
                self.assertEqual(command.count("&&"), 1)
                self.assertTrue(command.startswith("cd /srv/orvandel && "), command)
            day += datetime.timedelta(days=1)

    def test_a_failed_job_or_check_starts_the_failure_unit_and_a_check_is_bounded(self):
        for unit in ("orvandel@.service.in", "orvandel-verify@.service.in"):
            with self.subTest(unit):
                self.assertEqual(read_unit([UNITS / unit])["Unit"]["OnFailure"], ["orvandel-failure@%n.service"])
        failure = read_unit([UNITS / "orvandel-failure@.service"])
        self.assertNotIn("OnFailure", failure["Unit"])  # its own failure starts nothing
        self.assertEqual(failure["Service"]["Type"], ["oneshot"])
        verify = read_unit([UNITS / "orvandel-verify@.service.in"])["Service"]
        self.assertEqual((verify["TimeoutStartSec"], verify["MemoryMax"]), (["2h"], ["512M"]))

    def test_the_failure_unit_logs_at_crit_and_mails_root_only_where_mail_is_set_up(self):
        # Its commands as systemd runs them for orvandel@daily.service, with the system log, the mail
        # transfer agent and the journal replaced by scripts that note what they were given.
        commands = read_unit([UNITS / "orvandel-failure@.service"])["Service"]["ExecStart"]
        failed = "orvandel@daily.service"
        for mail in (True, False):
            with self.subTest(mail=mail), tempfile.TemporaryDirectory(prefix="orvandel-failure-") as scratch:
                scratch = Path(scratch)
                fakes = {"logger": "printf '%s\\n' \"$*\" >>\"$0.got\"",
                         "journalctl": "echo \"journalctl $*\"; echo 'Kestrune: The folder /srv/journals is gone.'",
                         **({"sendmail": "echo \"$*\" >>\"$0.got\"; cat >>\"$0.got\""} if mail else {})}
                for name, body in fakes.items():
                    (scratch / name).write_text(f"#!/bin/sh\n{body}\n")
                    (scratch / name).chmod(0o755)
                environment = {**os.environ, "PATH": f"{scratch}:{os.environ['PATH']}"}
                for line in commands:
                    words = [word.replace("/usr/bin/logger", str(scratch / "logger"))
                             .replace("/usr/sbin/sendmail", str(scratch / "sendmail"))
                             for word in shlex.split(expand(line, failed, f"orvandel-failure@{failed}.service", ""))]
                    result = subprocess.run(words, env=environment, capture_output=True, text=True)
                    self.assertEqual((result.returncode, result.stderr), (0, ""), words)
                self.assertEqual((scratch / "logger.got").read_text(),
                                 f"-p user.crit -t orvandel {failed} failed: journalctl -u {failed}\n")
                if mail:
                    sent = (scratch / "sendmail.got").read_text()
                    self.assertTrue(sent.startswith("-oi root\nTo: root\nSubject: orvandel@daily.service failed"), sent)
                    self.assertIn(f"\n\njournalctl -u {failed} -n 50 --no-pager\n"
                                  "Kestrune: The folder /srv/journals is gone.\n", sent)
                else:
                    self.assertFalse((scratch / "sendmail.got").exists())


if __name__ == "__main__":
    unittest.main()
