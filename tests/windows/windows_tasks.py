"""The task definitions and scripts shipped for Task Scheduler (packaging/windows/examples): every
task makes up a start missed while the machine was off, never runs twice at once, and runs the jobs
in the order they feed each other, daily, then monthly, then yearly, each once the one before has
ended; the scripts take yesterday's date, each from where the one before stores. Reads the files
alone: batch_runs.py has Wine's schtasks take them."""

import re
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "packaging" / "windows" / "examples"
TASK = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]
# Each task's jobs, in the order it runs them, and the months of its trigger (None: every day).
TASKS = {"daily": (["daily"], None), "monthly": (["daily", "monthly"], MONTHS),
         "yearly": (["daily", "monthly", "yearly"], ["January"])}


def task(job):
    return ElementTree.parse(EXAMPLES / f"Orvandel-{job}.xml").getroot()


def text(element, path):
    return element.findtext(path, namespaces=TASK)


def script(job):
    """The eight lines of the example script `job`.txt."""
    return (EXAMPLES / f"{job}.txt").read_text().splitlines()


class TaskDefinitionTest(unittest.TestCase):
    def test_every_task_makes_up_a_missed_start_and_never_runs_twice_at_once(self):
        for job in TASKS:
            with self.subTest(job):
                definition = task(job)
                self.assertEqual(definition.get("version"), "1.2")  # the first to know StartWhenAvailable
                self.assertEqual(text(definition, "t:Settings/t:StartWhenAvailable"), "true")
                self.assertIn(text(definition, "t:Settings/t:MultipleInstancesPolicy"), {"IgnoreNew", "Queue"})
                self.assertEqual(text(definition, "t:Settings/t:DisallowStartIfOnBatteries"), "false")
                self.assertEqual(text(definition, "t:Settings/t:Enabled"), "true")
                limit = re.fullmatch(r"PT(\d+)H", text(definition, "t:Settings/t:ExecutionTimeLimit"))
                self.assertTrue(limit and int(limit.group(1)) < 24, "a stuck run ends before the next day's start")

    def test_every_task_runs_the_jobs_before_its_own_in_their_order_at_the_same_hour(self):
        starts = set()
        for job, (steps, months) in TASKS.items():
            with self.subTest(job):
                definition = task(job)
                actions = definition.findall("t:Actions/t:Exec", TASK)
                self.assertEqual([text(action, "t:Arguments") for action in actions], [f"{step}.txt" for step in steps])
                self.assertEqual([text(action, "t:WorkingDirectory") for action in actions],
                                 [f"c:\\journals\\jobs\\{step}" for step in steps])
                for action in actions:
                    self.assertEqual(text(action, "t:Command"), '"C:\\Program Files\\Orvandel\\Orvandel.exe"')
                trigger = definition.find("t:Triggers/t:CalendarTrigger", TASK)
                starts.add(text(trigger, "t:StartBoundary"))
                if months is None:
                    self.assertEqual(text(trigger, "t:ScheduleByDay/t:DaysInterval"), "1")
                else:
                    self.assertEqual([day.text for day in trigger.findall("t:ScheduleByMonth/t:DaysOfMonth/t:Day", TASK)],
                                     ["1"])
                    self.assertEqual([month.tag.split("}")[1] for month in trigger.find("t:ScheduleByMonth/t:Months", TASK)],
                                     months)
        self.assertEqual(len(starts), 1, starts)

    def test_each_script_takes_yesterday_from_where_the_one_before_stores(self):
        daily, monthly, yearly = script("daily"), script("monthly"), script("yearly")
        for lines, period in ((daily, "Day"), (monthly, "Month"), (yearly, "Year")):
            with self.subTest(period):
                self.assertEqual(len(lines), 8)
                self.assertEqual(lines[4:], ["After", period, "-1", "Delete"])
                self.assertTrue(lines[0].endswith("\\") and lines[3].endswith("\\"), lines)
        self.assertEqual(monthly[0], daily[3])
        self.assertEqual(yearly[0], monthly[3])


if __name__ == "__main__":
    unittest.main()
