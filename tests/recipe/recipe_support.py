"""The restaurant's three jobs as the package ships them, read as systemd reads them: the template units
(systemd/), the example scripts and the example drop-ins an administrator copies into /etc/systemd/system
(packaging/examples/); and the moments systemd starts each job, on time or, for what fell due while the
machine was off, together at boot (Persistent=true)."""

import datetime
import os
import re
import shlex
import socket
import subprocess
from collections import defaultdict
from pathlib import Path
from zoneinfo import ZoneInfo

from fault_support import as_the_unit_runs

SOURCE = Path(__file__).resolve().parents[2]
UNITS = SOURCE / "systemd"
EXAMPLES = SOURCE / "packaging" / "examples"
DROP_INS = EXAMPLES / "systemd"  # its folders go into /etc/systemd/system as they are
JOBS = ("daily", "monthly", "yearly")  # each takes in what the one before it stored: the order they run in
ZONE_NAME = "Europe/Berlin"  # summer time begins and ends on the last Sundays of March and October
ZONE = ZoneInfo(ZONE_NAME)

# Keys whose values add up, line after line and file after file; an empty value empties the list.
LIST_KEYS = {"OnCalendar", "After", "Before", "Wants", "Requires", "OnFailure", "ExecStart", "ExecStartPre",
             "ExecStartPost", "Environment", "SuccessExitStatus"}
SPLIT_KEYS = {"After", "Before", "Wants", "Requires", "OnFailure", "SuccessExitStatus"}  # a list on each line


def read_unit(files):
    """{section: {key: [values]}} of a unit file and its drop-ins, read in turn: a later line of a list
    (OnCalendar=, After=, ...) adds to it and an empty one empties it; any other key takes the last value."""
    settings = defaultdict(dict)
    for path in files:
        section = None
        for line in re.sub(r"\\\n", " ", path.read_text()).splitlines():
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = (part.strip() for part in line.partition("="))
            values = settings[section].setdefault(key, [])
            if key not in LIST_KEYS:
                values[:] = [value]
            elif not value:
                values.clear()
            else:
                values.extend(value.split() if key in SPLIT_KEYS else [value])
    return settings


def drop_ins(template_name, instance_name, roots):
    """The drop-ins of an instance as systemd finds them: those of the template (orvandel@.service.d) and
    of the instance (orvandel@monthly.service.d), in every folder given, in the order of their names."""
    found = [path for root in roots for folder in (f"{template_name}.d", f"{instance_name}.d")
             for path in (root / folder).glob("*.conf")]
    return sorted(found, key=lambda path: path.name)


def expand(text, instance, full_name, state):
    """A unit line with the %-names it uses filled in, as systemd fills them in."""
    table = {"i": instance, "n": full_name, "S": state, "H": socket.gethostname(), "%": "%"}
    return re.sub(r"%(.)", lambda match: table[match.group(1)], text)


class Job:
    """One instance of orvandel@.service with its timer: the script it runs and when."""

    def __init__(self, name, units=UNITS, drop_in_roots=(DROP_INS,), scripts=EXAMPLES):
        self.name = name
        self.unit = f"orvandel@{name}.service"
        self.service = read_unit([units / "orvandel@.service.in",
                                  *drop_ins("orvandel@.service", self.unit, drop_in_roots)])
        self.timer = read_unit([units / "orvandel@.timer",
                                *drop_ins("orvandel@.timer", f"orvandel@{name}.timer", drop_in_roots)])
        self.script = (scripts / f"{name}.txt").read_bytes()

    def service_value(self, key, section="Service"):
        return " ".join(self.service[section].get(key, []))

    def command(self, binary, root):
        """ExecStart= with the program built here and the script under `root` (its /etc), and the working
        folder under `root` (its /var/lib)."""
        [line] = self.service["Service"]["ExecStart"]
        words = shlex.split(expand(line, self.name, self.unit, "/var/lib"))
        program, *arguments = words
        assert program == "@bindir@/Orvandel", program
        return [binary, *(f"{root}{word}" if word.startswith("/") else word for word in arguments)]

    def working_folder(self, root):
        return Path(f"{root}{expand(self.service_value('WorkingDirectory'), self.name, self.unit, '/var/lib')}")

    def powers(self):
        """What the unit leaves its run, as setpriv gives it: its bounding set of capabilities, for root; a user's
        run has none to bound."""
        return as_the_unit_runs(self.service_value("CapabilityBoundingSet").split()) if os.geteuid() == 0 else []

    def umask(self):
        return int(self.service_value("UMask"), 8)

    def ordered_after(self):
        """The units this job's unit waits for when their jobs are queued beside its own."""
        return set(self.service["Unit"].get("After", []))

    def ordered_before(self):
        return set(self.service["Unit"].get("Before", []))

    def persistent(self):
        return self.timer["Timer"].get("Persistent", ["false"])[-1] in ("true", "yes", "1", "on")


def shipped_jobs(**where):
    return {name: Job(name, **where) for name in JOBS}


def local(text):
    """A moment given as local time in the zone, "2028-03-26 09:00"."""
    return datetime.datetime.fromisoformat(text).replace(tzinfo=ZONE)


def elapses(expressions, start, end):
    """The moments in [start, end) at which a timer with these OnCalendar= lines elapses in the zone, as
    systemd computes them (systemd-analyze calendar)."""
    moments = set()
    iterations = (end - start).days + 2
    for expression in expressions:
        result = subprocess.run(["systemd-analyze", "calendar", f"--iterations={iterations}",
                                 f"--base-time=@{int(start.timestamp()) - 1}", expression],
                                capture_output=True, text=True, env={**os.environ, "TZ": ZONE_NAME}, check=True)
        for stamp in re.findall(r"\(in UTC\): \w+ (\S+ \S+) UTC", result.stdout):
            moment = datetime.datetime.fromisoformat(stamp).replace(tzinfo=datetime.timezone.utc)
            if start <= moment < end:
                moments.add(moment.astimezone(ZONE))
    return sorted(moments)


def starts(jobs, outages, start, end):
    """[(moment, {job names})]: when systemd starts which jobs. A timer elapsing while the machine runs
    starts its job then; one that elapsed (once or more) while the machine was off starts it once at the
    boot that ends the outage, if Persistent=true, and every timer caught up at one boot starts its job at
    that one moment: their jobs are queued together."""
    moments = defaultdict(set)
    for name, job in jobs.items():
        for moment in elapses(job.timer["Timer"]["OnCalendar"], start, end):
            outage = next(((off, on) for off, on in outages if off <= moment < on), None)
            if outage is None:
                moments[moment].add(name)
            elif job.persistent():
                moments[outage[1]].add(name)
    return sorted(moments.items())


def waits_for(jobs):
    """{job: the jobs it waits for when they are queued together}, from After= and Before=."""
    units = {job.unit: name for name, job in jobs.items()}
    waits = {name: set() for name in jobs}
    for name, job in jobs.items():
        waits[name] |= {units[unit] for unit in job.ordered_after() if unit in units}
        for unit in job.ordered_before():
            if unit in units:
                waits[units[unit]].add(name)
    return waits


def waves(queued, jobs):
    """The jobs queued at one moment in the turns systemd runs them: each turn the jobs that wait for no
    job still queued, side by side. A job waits only for jobs queued with it that its unit is ordered
    after (directly: systemd orders the jobs of units that name each other)."""
    waits = waits_for(jobs)
    left, turns = set(queued), []
    while left:
        turn = {name for name in left if not (waits[name] & left)}
        if not turn:
            raise AssertionError(f"an ordering cycle among {sorted(left)}")
        turns.append(sorted(turn, key=JOBS.index))
        left -= turn
    return turns


def script_lines(data):
    """A script's lines, each as read up to its CR LF."""
    assert data.endswith(b"\r\n"), data
    return data[:-2].decode().split("\r\n")
