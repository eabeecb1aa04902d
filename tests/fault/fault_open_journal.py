"""A journal that a till program still holds open for writing is never deleted: the run stores it as it
is, keeps it, says so, and the next run stores it again with the lines written since. The same under the
shipped unit's powers, where a lease cannot be had, and while a reader breaks the run's lease."""

import os
import pwd
import shutil
import subprocess
import time
import unittest
import zipfile

from cli_support import BINARY, ScratchTestCase, headless_environment, run_orvandel, script_text
from fault_support import (JobTestCase, StepPause, archive_contents, as_the_unit_runs, killed_on_exit, target_name,
                           unit_setting, unit_umask)

# The Debian package's interpreter, which any user may run (this one may be a user's own).
SYSTEM_PYTHON = "/usr/bin/python3"

# A till program's writer: its journal opened for appending, one line written, then held open until told
# to write the next line and close it.
TILL = """
import sys
with open(sys.argv[1], "ab", buffering=0) as journal:
    journal.write(b"sale 1\\n")
    print("open", flush=True)
    sys.stdin.readline()
    journal.write(b"sale 2 (after the run)\\n")
"""

# A reader (a backup tool, say) that opens every journal it is given read-only, in turn, and holds them.
READER = """
import os, sys
held = []
for path in sys.argv[1:]:
    try:
        held.append(os.open(path, os.O_RDONLY))
    except FileNotFoundError:
        pass
print("read", flush=True)
sys.stdin.readline()
"""


class OpenJournalTest(JobTestCase):
    def test_a_journal_still_open_for_writing_is_kept_and_its_later_lines_are_stored_by_the_next_run(self):
        self.add_sources({"till.log": b"08:00 opened\n", "closed.log": b"yesterday, done\n"})
        self.write_script()
        with open(self.src / "till.log", "ab") as writer:
            first = run_orvandel("-v", "daily.txt", cwd=self.work)
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertIn(f"kept {self.src}/till.log: in use", first.stdout)
            self.assertIn(f"deleted {self.src}/closed.log", first.stdout)
            self.assertEqual(first.stderr, f"Kestrune: warning: Kept {self.src}/till.log: in use: another program has it "
                                           f"open (pid {os.getpid()}, {pwd_command()}), so the next run stores it as it is "
                                           "then\n")
            writer.write(b"08:05 a line written after the run\n")
        self.assertEqual((self.src / "till.log").read_bytes(), b"08:00 opened\n08:05 a line written after the run\n")
        second = self.run_job()
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        stored = archive_contents(self.dest / target_name())
        self.assertEqual(stored, {"till.log": b"08:00 opened\n", "closed.log": b"yesterday, done\n",
                                  "till (2).log": b"08:00 opened\n08:05 a line written after the run\n"})
        self.assertEqual(list(self.src.iterdir()), [])


    def test_a_journal_a_reader_holds_for_nights_is_stored_once_while_it_stays_the_same(self):
        # Each night a run with Days one further on: its own target, the earlier nights' archives beside it.
        till = self.src / "till.log"
        till.write_bytes(b"sale 1\n")
        nights = [("stored", b""), ("left out", b""), ("grown: stored again", b"sale 2\n"), ("left out", b"")]
        with open(till, "rb"):  # a reader holds it open, night after night
            for night, (what, grown) in enumerate(nights):
                with self.subTest(night=night, what=what):
                    with open(till, "ab") as writer:
                        writer.write(grown)
                    (self.src / f"night_{night}.log").write_bytes(f"night {night}\n".encode())
                    self.write_script(days=str(night - 10))
                    result = self.run_job()
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(f"Kestrune: warning: Kept {till}: in use", result.stderr)
                    self.assertEqual(sorted(os.listdir(self.src)), ["till.log"])
        self.write_script(days="-5")  # no reader now: the journal goes, stored again nowhere
        result = self.run_job()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(os.listdir(self.src), [])
        archives = sorted(self.dest.iterdir())
        self.assertEqual(len(archives), len(nights))
        holding = [archive_contents(archive).get("till.log") for archive in archives]
        self.assertEqual(holding, [b"sale 1\n", None, b"sale 1\nsale 2\n", None])


def pwd_command():
    with open("/proc/self/comm") as comm:
        return comm.read().strip()


def nobody():
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


class UnitJobTestCase(ScratchTestCase):
    """A root job run as the shipped unit runs it: the capabilities of its bounding set, its umask, a fresh
    state folder as its working folder, its script by its whole path; the journals are a till user's
    (nobody's), in a folder of theirs."""

    def setUp(self):
        super().setUp()
        self.till_user = nobody()
        if os.geteuid() != 0 or self.till_user is None or shutil.which("setpriv") is None:
            self.skipTest("needs root, the user nobody and setpriv")
        if not os.access(SYSTEM_PYTHON, os.X_OK):
            self.skipTest(f"no {SYSTEM_PYTHON} for the till user (scripts/setup.sh installs it)")
        self.root.chmod(0o755)
        self.src = self.root / "srv" / "journals"
        self.dest = self.root / "srv" / "archive"
        self.state = self.root / "state"
        self.script = self.root / "etc" / "journals.txt"
        for folder in (self.src, self.dest, self.state, self.script.parent):
            folder.mkdir(parents=True)
        os.chown(self.src, self.till_user.pw_uid, self.till_user.pw_gid)
        self.script.write_text(script_text([f"{self.src}/", "6", "Day", f"{self.dest}/", "After", "Day", "-1", "Delete"]))

    def journal(self, name, data):
        path = self.src / name
        path.write_bytes(data)
        os.chown(path, self.till_user.pw_uid, self.till_user.pw_gid)
        return path

    def as_till_user(self, code, *args):
        command = ["setpriv", f"--reuid={self.till_user.pw_uid}", f"--regid={self.till_user.pw_gid}", "--clear-groups",
                   "--", SYSTEM_PYTHON, "-c", code, *args]
        return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def start_unit(self, *args, capabilities=None, environment=None):
        return subprocess.Popen([*as_the_unit_runs(capabilities), BINARY, *args, str(self.script)], cwd=self.state,
                                env={**headless_environment(), **(environment or {})}, preexec_fn=unit_umask(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run_unit(self, *args, capabilities=None):
        process = self.start_unit(*args, capabilities=capabilities)
        with killed_on_exit(process):
            out, err = process.communicate(timeout=120)
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)

    def stored(self):
        return archive_contents(self.dest / target_name())


class UnitOpenJournalTest(UnitJobTestCase):
    def test_the_shipped_unit_keeps_a_journal_the_till_holds_open_and_its_later_lines(self):
        self.journal("closed.log", b"yesterday, done\n")
        till = self.as_till_user(TILL, str(self.src / "till-unit.log"))
        with killed_on_exit(till):
            self.assertEqual(till.stdout.readline(), "open\n")
            result = self.run_unit()
            till.communicate("go on\n", timeout=30)
        self.assertEqual((self.src / "till-unit.log").read_bytes(), b"sale 1\nsale 2 (after the run)\n", result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"Kestrune: warning: Kept {self.src}/till-unit.log: in use: another program has it open",
                      result.stderr)
        self.assertFalse((self.src / "closed.log").exists())
        self.assertEqual(self.stored(), {"till-unit.log": b"sale 1\n", "closed.log": b"yesterday, done\n"})
        self.assertEqual(os.listdir(self.state), [".Day.zip.lock"])

    def test_where_no_lease_can_be_had_proc_tells_or_every_journal_is_kept_and_warned_of(self):
        without_lease = [name for name in unit_setting("CapabilityBoundingSet").split() if name != "CAP_LEASE"]
        # (what, the run's capabilities, {journal: kept}, a text of the warning for the till's journal)
        # With the capability to trace, root sees every process's files, but where one stays hidden (a
        # sandbox's own first process, say) a journal no one is seen holding is kept all the same.
        cases = [("proc shows the till's files", [*without_lease, "CAP_SYS_PTRACE"],
                  {"till-unit.log": True, "closed.log": not proc_shows_all()}, "in use: another program has it open (pid "),
                 ("proc does not show them", without_lease, {"till-unit.log": True, "closed.log": True},
                  "whether another program has it open cannot be told (leases cannot be taken on other users' files "
                  "here: that takes the capability CAP_LEASE, and this run may not see")]
        for what, capabilities, kept, warned in cases:
            with self.subTest(what):
                for path in [*self.src.iterdir(), *self.dest.iterdir()]:
                    path.unlink()
                self.journal("closed.log", b"yesterday, done\n")
                till = self.as_till_user(TILL, str(self.src / "till-unit.log"))
                with killed_on_exit(till):
                    self.assertEqual(till.stdout.readline(), "open\n")
                    check = self.run_unit("--check", capabilities=capabilities)
                    result = self.run_unit(capabilities=capabilities)
                    till.communicate("go on\n", timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"Kept {self.src}/till-unit.log: {warned}", result.stderr)
                self.assertEqual({name: (self.src / name).exists() for name in kept}, kept, result.stderr)
                self.assertEqual((self.src / "till-unit.log").read_bytes(), b"sale 1\nsale 2 (after the run)\n")
                self.assertEqual(self.stored(), {"till-unit.log": b"sale 1\n", "closed.log": b"yesterday, done\n"})
                self.assertEqual(check.returncode, 0, check.stderr)
                if kept["closed.log"]:
                    self.assertIn("line 8: before it deletes a journal the run asks whether another program has it "
                                  "open, but leases cannot be taken on other users' files here: that takes the capability "
                                  "CAP_LEASE, and this run may not see which files", check.stdout)
                    self.assertIn("CAP_SYS_PTRACE", check.stdout)
                    self.assertIn("keeps every one, with a warning, never deleting on a guess", check.stdout)
                else:
                    self.assertIn("a run looks in /proc instead", check.stdout)

    def test_a_reader_that_breaks_the_run_s_lease_ends_nothing_and_its_journals_are_kept(self):
        journals = {f"journal_{n:03}.log": f"sale {n}\n".encode() for n in range(300)}
        for name, data in journals.items():
            self.journal(name, data)
        pause = StepPause(self.root / "pause", "lease")
        run = self.start_unit(environment=pause.environment)
        with killed_on_exit(run):
            self.assertTrue(pause.reached(run), "the run ended before it took a lease")
            # The run holds its lease on the first journal; a reader opens them all, the first waiting on
            # the lease while the system tells the run it broke.
            reader = self.as_till_user(READER, *(str(self.src / name) for name in journals))
            with killed_on_exit(reader):
                breaking = lease_breaking(run)
                if run.poll() is not None:
                    self.fail(f"the run ended as its lease broke: {run.returncode}, {run.communicate()}")
                self.assertTrue(breaking, "the reader's open did not break the lease")
                pause.resume()
                out, err = run.communicate(timeout=120)
                self.assertEqual(reader.stdout.readline(), "read\n")
                reader.communicate("", timeout=30)
        self.assertEqual(run.returncode, 0, err)
        self.assertIn(f"Kestrune: warning: Kept {self.src}/journal_000.log: in use", err)
        stored = self.stored()
        self.assertEqual(stored, journals)
        left = {path.name: path.read_bytes() for path in self.src.iterdir()}
        self.assertIn("journal_000.log", left)
        self.assertTrue(all(journals[name] == data for name, data in left.items()))
        self.assertEqual(os.listdir(self.state), [".Day.zip.lock"])


def proc_shows_all():
    """Whether this process may follow a descriptor of every other process in /proc."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            if fds:
                os.stat(f"/proc/{pid}/fd/{fds[0]}")
        except PermissionError:
            return False
        except OSError:
            continue
    return True


def lease_breaking(process, timeout=30):
    """Waits until the lease `process` holds is being broken, as /proc/locks shows it; False when it ended
    first."""
    pid = process.pid
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        with open("/proc/locks") as locks:
            if any(line.split()[1:3] == ["LEASE", "BREAKING"] and line.split()[4] == str(pid) for line in locks):
                return True
        time.sleep(0.01)
    return False


if __name__ == "__main__":
    unittest.main()
