"""The store path as an administrator really runs it: the originals go only once their archive is stored
and on the disk, jobs storing into one target take turns, only files the program made are removed, a
replaced archive is flushed before it takes the name, and the dry run fails where the run fails."""

import os
import platform
import pwd
import re
import shutil
import subprocess
import time
import unittest
import zipfile

from cli_support import BINARY, headless_environment, run_orvandel, script_text, unzip_test
from fault_support import (LOCK_FILE, WORKING_ARCHIVE, JobTestCase, Pause, StepPause, archive_contents,
                           killed_on_exit, preload, sanitized, snapshot, target_name, yesterday_stamp, zip_bytes)

JOURNALS = {"journal.log": b"08:02 opened\n" * 300, "till.log": b"58.40\n" * 20, "empty.log": b""}
EARLIER = {"earlier.log": b"stored by this morning's run\n" * 200}

# The number of the flock system call, to see a run waiting for a lock.
FLOCK = {"x86_64": 73, "aarch64": 32}.get(platform.machine())


def waiting_for_a_lock(process):
    """Waits until `process` is blocked taking a lock, or has ended; True for the first."""
    while process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/syscall") as call:
                if call.read().split(" ", 1)[0] == str(FLOCK):
                    return True
        except OSError:
            pass
        time.sleep(0.001)
    return False


class StoreTest(JobTestCase):
    def setUp(self):
        super().setUp()
        self.add_sources(JOURNALS)
        self.write_script()

    def assert_quiet(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def assert_failed(self, result, description):
        self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
        self.assertIn(description, result.stderr)

    def earlier_target(self):
        (self.dest / target_name()).write_bytes(zip_bytes(EARLIER))
        self.originals.update(EARLIER)

    def other_job(self, name, files):
        """A job of its own (source and working folder) storing into the same target."""
        src, work = self.root / f"{name}-src", self.root / f"{name}-work"
        for folder in (src, work):
            folder.mkdir()
        for file, data in files.items():
            (src / file).write_bytes(data)
        (work / "daily.txt").write_text(script_text([f"{src}/", "6", "Day", f"{self.dest}/", "After", "Day", "-1",
                                                     "Delete"]))
        self.originals.update(files)
        return lambda environment=None: subprocess.Popen(
            [BINARY, "daily.txt"], cwd=work, env={**headless_environment(), **(environment or {})},
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def assert_ended_quietly(self, *processes):
        for process in processes:
            with killed_on_exit(process):
                out, err = process.communicate(timeout=120)
            self.assertEqual((process.returncode, out, err), (0, "", ""))

    def test_a_run_that_cannot_store_deletes_no_original(self):
        (self.root / "a file").write_bytes(b"not a folder")
        cases = [  # (the fault, the script's lines, what the failure says)
            ("Days no number", {"days": "abc"}, "'abc' is not a valid integer value"),
            ("Days past the integers", {"days": "2147483648"}, "'2147483648' is not a valid integer value"),
            ("no Destpath", {"destpath": f"{self.root}/missing/"}, "No such file or directory"),
            ("Destpath a file", {"destpath": f"{self.root}/a file/"}, "Not a directory"),
            ("target name too long", {"destname": "D" * 245}, "File name too long"),
            ("a folder at the target's name", {}, f"{target_name()}"),
            ("a damaged target", {}, f"{target_name()}"),
        ]
        for label, script, description in cases:
            with self.subTest(label):
                shutil.rmtree(self.dest)
                self.dest.mkdir()
                if label == "a folder at the target's name":
                    (self.dest / target_name()).mkdir()
                if label == "a damaged target":
                    (self.dest / target_name()).write_bytes(zip_bytes(EARLIER)[:-30])
                before = sorted(os.listdir(self.dest))
                self.write_script(**script)
                self.assert_failed(self.run_job(), description)
                self.assert_originals_kept()
                self.assertEqual(sorted(os.listdir(self.dest)), before)
                (self.work / WORKING_ARCHIVE).unlink(missing_ok=True)

    def test_a_full_destination_deletes_no_original(self):
        self.mount_tmpfs(self.dest, "64k")
        self.add_sources({"scan.dat": os.urandom(256 << 10)})
        self.assert_failed(self.run_job(), "No space left on device")
        self.assert_originals_kept()
        self.unmount(self.dest)
        self.assert_complete_run(self.run_job())

    def test_two_jobs_storing_into_one_target_take_turns(self):
        if FLOCK is None:
            self.skipTest(f"the flock system call's number on {platform.machine()} is not known here")
        self.earlier_target()
        other = self.other_job("kitchen", {"kitchen.log": b"19:05 table 2 187.50\n" * 100})
        pause = Pause(self.root, f"*{target_name()}.*")
        self.environment = pause.environment
        first = self.start()
        with killed_on_exit(first):
            self.assertTrue(pause.reached(first), "the first run never put its store in place")
            second = other()  # it reads the target while the first run's store waits to take its name
            with killed_on_exit(second):
                waiting_for_a_lock(second)
                pause.resume(first)
                self.assert_ended_quietly(first, second)
        self.assertEqual(archive_contents(self.dest / target_name()), self.originals)
        self.assertEqual(list(self.src.iterdir()), [])

    def test_a_target_replaced_between_the_stores_check_and_its_rename_is_left_as_it_is(self):
        """Someone else puts a file at the target's name while the run, its store checked, is about to put
        its archive there: the run fails in its words, that file stays, and no original goes."""
        for earlier, words in ((False, "is not a readable archive"), (True, "another file took the target's name")):
            with self.subTest(earlier=earlier):
                self.empty_folders()
                self.add_sources(JOURNALS)
                self.write_script()
                if earlier:
                    self.earlier_target()
                pause = StepPause(self.root / f"pause-{earlier}", "target-checked")
                self.environment = pause.environment
                run = self.start()
                with killed_on_exit(run):
                    self.assertTrue(pause.reached(run), "the run never came to its store")
                    (self.root / "other").write_bytes(b"a file of the user's")
                    os.replace(self.root / "other", self.dest / target_name())
                    pause.resume()
                    _, err = run.communicate(timeout=120)
                self.environment = {}
                self.assertEqual(run.returncode, 1, err)
                self.assertIn(words, err)
                self.assertIn("it was left as it is", err)
                self.assertEqual((self.dest / target_name()).read_bytes(), b"a file of the user's")
                self.assertEqual(archive_contents(self.work / WORKING_ARCHIVE), JOURNALS)
                self.assertEqual({p.name: p.read_bytes() for p in self.src.iterdir()}, JOURNALS)

    def test_jobs_started_together_lose_nothing_and_never_fail(self):
        for path in self.src.iterdir():
            path.unlink()
        for round in range(30):
            with self.subTest(round=round):
                shutil.rmtree(self.dest)
                self.dest.mkdir()
                self.originals = {}
                self.add_sources({f"{round}-{name}": data for name, data in JOURNALS.items()})
                jobs = [self.other_job(f"{round}-{n}", {f"{round}-{n}.log": f"job {n}\n".encode() * 500})
                        for n in range(2)]
                self.assert_ended_quietly(self.start(), *(job() for job in jobs))
                self.assertEqual(archive_contents(self.dest / target_name()), self.originals)

    def test_only_files_the_program_made_are_removed(self):
        self.earlier_target()
        set_aside = {self.dest / f"{target_name()}.broken": zip_bytes({"journal.log": b"the only copy\n"}),
                     self.dest / f"{target_name()}.backup": b"kept by hand",
                     self.dest / f"{target_name()}.Ab12Cd": b"kept by hand",
                     self.work / f"{WORKING_ARCHIVE}.keep01": b"kept by hand",
                     self.work / f"{WORKING_ARCHIVE}.Xy34Zw": b"kept by hand"}
        ours = [self.dest / f".{target_name()}.orvandel-store-Qw12Er", self.work / f".{WORKING_ARCHIVE}.orvandel-work-Ty34Ui"]
        for path, data in set_aside.items():
            path.write_bytes(data)
        for path in ours:
            path.write_bytes(b"left by a killed run")
        self.assert_complete_run(self.run_job())
        self.assertEqual({path: path.read_bytes() for path in set_aside}, set_aside)
        self.assertEqual([path for path in ours if path.exists()], [])

    def test_a_double_quote_in_a_path_is_an_ordinary_character(self):
        quoted = self.root / 'x"'
        for folder in (quoted / "src", quoted / "dest"):
            folder.mkdir(parents=True)
        (quoted / "src" / "inside.log").write_bytes(b"in the folder\n")
        (self.root / "x").write_bytes(b"outside the folder\n")  # what a split list of quoted paths would name
        (self.work / 'dai"ly.txt').write_text(
            script_text([f"{quoted}/src/", "6", "Day", f"{quoted}/dest/", "After", "Day", "-1", "Delete"]))
        result = run_orvandel('dai"ly.txt', cwd=self.work)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(archive_contents(quoted / "dest" / target_name()), {"inside.log": b"in the folder\n"})
        self.assertEqual(list((quoted / "src").iterdir()), [])
        self.assertEqual((self.root / "x").read_bytes(), b"outside the folder\n")

    def test_a_month_job_with_leave_adds_a_changed_file_once(self):
        self.write_script(period="Month", delete="Leave")
        target = self.dest / f"Day_{yesterday_stamp()[:7]}.zip"
        self.assert_quiet(self.run_job())
        (self.src / "till.log").write_bytes(b"58.40\n" * 21)
        for _ in range(3):
            self.assert_quiet(self.run_job())
        self.assertEqual(archive_contents(target), {**JOURNALS, "till (2).log": b"58.40\n" * 21})

    def test_a_job_storing_into_its_own_source_folder_never_archives_its_archives(self):
        older = zip_bytes({"november.log": b"the last day of November\n"})
        (self.src / "Day_2026_11_30.zip").write_bytes(older)  # an earlier archive of this job
        self.write_script(destpath=f"{self.src}/", delete="Leave")
        for _ in range(2):
            self.assert_quiet(self.run_job())
            self.assertEqual(archive_contents(self.src / target_name()), self.originals)
        self.assertEqual((self.src / "Day_2026_11_30.zip").read_bytes(), older)

    def test_a_name_that_is_not_utf8_is_added_to_again_on_a_second_run(self):
        name = b"caf\xe9.log"
        path = self.src / os.fsdecode(name)
        path.write_bytes(b"first\n")
        self.assert_quiet(self.run_job())
        path.write_bytes(b"second, longer\n")
        self.assert_quiet(self.run_job())
        target = self.dest / target_name()
        self.assertEqual(unzip_test(target).returncode, 0)
        with zipfile.ZipFile(target) as z:
            latin = sorted(z.read(i) for i in z.infolist() if i.filename.startswith("caf"))
        self.assertEqual(latin, [b"first\n", b"second, longer\n"])
        self.assertEqual(list(self.src.iterdir()), [])

    def test_a_leftover_of_another_job_is_refused_and_left_as_it_is(self):
        with zipfile.ZipFile(self.work / WORKING_ARCHIVE, "w") as leftover:
            leftover.writestr("bar.log", b"the bar's journal\n")
        (self.work / LOCK_FILE).write_bytes(f"Orvandel job script: {self.root}/bar.txt\0".encode())
        before = snapshot(self.work / WORKING_ARCHIVE)
        result = self.run_job()
        self.assert_failed(result, "belongs to another job")
        self.assertIn(f"the script {self.root}/bar.txt", result.stderr)
        self.assertIn("the script daily.txt", result.stderr)
        self.assertEqual(snapshot(self.work / WORKING_ARCHIVE), before)
        self.assert_originals_kept()
        self.assertEqual(os.listdir(self.dest), [])

    def test_a_job_is_its_script_however_its_path_is_spelled(self):
        # The first two stores fail (the destination's flush), the leftover staying for the next run.
        failing = preload(ORVANDEL_FAIL_FSYNC=f"{self.dest}*")
        for spelling, faults in (("daily.txt", failing), ("./daily.txt", failing), (str(self.work / "daily.txt"), {})):
            with self.subTest(spelling):
                result = subprocess.run([BINARY, spelling], cwd=self.work, env={**headless_environment(), **faults},
                                        capture_output=True, text=True, timeout=120)
                if faults:
                    self.assert_failed(result, f"Cannot store {WORKING_ARCHIVE} as ")
                    self.assertNotIn("another job", result.stderr)
                    self.assert_originals_kept()
                else:
                    self.assert_complete_run(result)

    def test_an_empty_working_archive_counts_as_one_without_entries(self):
        (self.work / WORKING_ARCHIVE).write_bytes(b"")
        self.assert_complete_run(self.run_job())

    def test_a_file_rewritten_after_it_was_read_is_not_deleted(self):
        pause = Pause(self.root, f"*{WORKING_ARCHIVE}*", call="rename")  # the working archive taking its name
        self.environment = pause.environment
        run = self.start()
        with killed_on_exit(run):
            self.assertTrue(pause.reached(run))
            journal = self.src / "journal.log"
            was = journal.stat()
            with open(journal, "r+b") as rewritten:  # in place, the same size, the time put back
                rewritten.write(b"09:14 changed")
            os.utime(journal, ns=(was.st_atime_ns, was.st_mtime_ns))
            pause.resume(run)
            out, err = run.communicate(timeout=120)
        self.assertEqual((run.returncode, out), (0, ""))
        self.assertEqual(err, f"Kestrune: warning: Kept {journal}: changed since it was read, so the next run stores it "
                              "as it is then\n")
        self.assertEqual([p.name for p in self.src.iterdir()], ["journal.log"])
        self.assertTrue(journal.read_bytes().startswith(b"09:14 changed"))
        self.assertEqual(archive_contents(self.dest / target_name()), JOURNALS)

    def test_the_dry_run_fails_where_the_run_fails(self):
        elsewhere = self.root / "elsewhere.zip"
        elsewhere.write_bytes(zip_bytes({"other.log": b"another file\n"}))

        def quiet_day_with_a_damaged_target():
            for path in self.src.iterdir():
                path.unlink()
            (self.dest / target_name()).write_bytes(zip_bytes(EARLIER)[:-30])

        cases = {
            "no Destpath": lambda: self.write_script(destpath=f"{self.root}/missing/"),
            "a working archive that is a link": lambda: (self.work / WORKING_ARCHIVE).symlink_to(elsewhere),
            "an empty working archive": lambda: (self.work / WORKING_ARCHIVE).write_bytes(b""),
            "a damaged target": lambda: (self.dest / target_name()).write_bytes(zip_bytes(EARLIER)[:-30]),
            "a damaged target on a quiet day": quiet_day_with_a_damaged_target,  # a run does not read it
        }
        for label, fault in cases.items():
            with self.subTest(label):
                self.empty_folders()
                self.add_sources(JOURNALS)
                self.write_script()
                fault()
                dry = run_orvandel("-n", "daily.txt", cwd=self.work)
                run = self.run_job()
                self.assertEqual((dry.returncode, dry.stderr), (run.returncode, run.stderr))
                if run.returncode:
                    self.assertEqual(dry.stdout, "")


class RootStoreTest(JobTestCase):
    """The program runs as root; the folders around it belong to nobody."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root: a root job is tried against another user's folders")
        self.other = pwd.getpwnam("nobody").pw_uid
        self.add_sources(JOURNALS)

    def test_a_destination_below_another_users_folder_is_refused(self):
        shared = self.root / "shared"
        shared.mkdir()
        os.chown(shared, self.other, self.other)
        (shared / "dest").mkdir()
        self.write_script(destpath=f"{shared}/dest/")
        result = self.run_job()
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertIn(f"{shared}", result.stderr)
        self.assert_originals_kept()
        self.assertEqual(os.listdir(shared / "dest"), [])

    def test_a_hard_link_to_a_file_the_folders_owner_does_not_own_is_not_archived(self):
        secret = self.root / "secret"
        secret.write_bytes(b"root's own\n")
        secret.chmod(0o600)
        os.link(secret, self.src / "secret.log")
        os.chown(self.src, self.other, self.other)
        for name in JOURNALS:
            os.chown(self.src / name, self.other, self.other)
        self.write_script()
        result = self.run_job()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(archive_contents(self.dest / target_name()), JOURNALS)
        self.assertEqual([p.name for p in self.src.iterdir()], ["secret.log"])


class OrderTest(JobTestCase):
    """From a trace of the run: no original is deleted and no archive that holds entries is replaced
    before the flushes that make the new version last."""

    CALLS = "fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"

    def setUp(self):
        super().setUp()
        if shutil.which("strace") is None or subprocess.run(["strace", "-o", "/dev/null", "true"]).returncode:
            self.skipTest("strace cannot trace here")

    def events(self, trace):
        """(call, first path, second path) of each call that succeeded, in the order they returned."""
        started, events = {}, []
        for line in trace.read_text().splitlines():
            pid, rest = line.split(maxsplit=1)
            if rest.endswith("<unfinished ...>"):
                started[pid] = rest[: -len("<unfinished ...>")]
                continue
            resumed = re.match(r"<\.\.\. (\w+) resumed>(.*)", rest)
            if resumed:
                rest = started.pop(pid, "") + resumed.group(2)
            call = re.match(r"(\w+)\((.*)\)\s+= 0$", rest)
            if call:
                events.append((call.group(1), *self.paths(call.group(2), self.work)))
        return events

    @staticmethod
    def paths(arguments, cwd):
        """The paths a call names: a descriptor as strace -y shows it, joined to the name after it; a
        relative name without one is in the run's working folder."""
        paths, folder = [], None
        for fd, text in re.findall(r'\d+<([^>]*)>|"([^"]*)"', arguments):
            if fd:
                folder = fd
                continue
            paths.append(text if text.startswith("/") else f"{folder or cwd}/{text}")
            folder = None
        if folder:
            paths.append(folder)
        return (paths + [None, None])[:2]

    def test_the_originals_go_after_the_store_and_a_replaced_archive_after_its_flush(self):
        self.add_sources({"monday.log": b"monday\n" * 200})
        self.leave_a_working_archive()
        (self.dest / target_name()).write_bytes(zip_bytes(EARLIER))
        self.originals.update(EARLIER)
        self.add_sources(JOURNALS)
        trace = self.root / "trace"
        self.wrapper = ["strace", "-f", "-y", "-qq", "-e", f"trace={self.CALLS}", "-o", str(trace)]
        if sanitized():  # the leak check cannot run under a tracer
            self.environment = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        self.assert_complete_run(self.run_job())

        events = self.events(trace)
        flushed = [i for i, (call, path, _) in enumerate(events) if call in ("fsync", "fdatasync")]
        for archive in (f"{self.work}/{WORKING_ARCHIVE}", f"{self.dest}/{target_name()}"):
            replaced = [i for i, (call, _, to) in enumerate(events) if call.startswith("rename") and to == archive]
            self.assertTrue(replaced, f"{archive} was never replaced: {[e for e in events if e[0].startswith('rename')]}")
            i = replaced[-1]
            new_version = events[i][1]
            self.assertTrue(any(j < i and events[j][1] == new_version for j in flushed),
                            f"{archive} replaced before its new version was flushed")
            self.assertTrue(any(j > i and events[j][1] == os.path.dirname(archive) for j in flushed),
                            f"the folder of {archive} was not flushed after")
        stored = max(i for i in flushed if events[i][1] == str(self.dest))
        deleted = [i for i, (call, path, _) in enumerate(events)
                   if call.startswith("unlink") and path and path.startswith(f"{self.src}/")]
        self.assertEqual(len(deleted), len(JOURNALS))
        self.assertGreater(min(deleted), stored, "an original was deleted before the target was on the disk")


if __name__ == "__main__":
    unittest.main()
