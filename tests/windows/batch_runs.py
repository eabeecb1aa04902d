"""Orvandel.exe under Wine, run as Task Scheduler runs it: scripts with Z:\\ paths, the archive checked
on the host by unzip -t and Python's zipfile. Runs held at a named point by the test build's pause
(os/Pause.h) are killed there, or their files changed, as on Linux.

    ORVANDEL_EXE    the program (build-windows/Orvandel.exe)
    HIDDEN_DESKTOP  tests/hidden_desktop.exe: starts a program where no desktop is visible
    HOLD_OPEN       tests/hold_open.exe: keeps a journal open for writing, sharing it for deleting too
    SET_ACCESS      tests/set_access.exe: gives a file or folder an access list, as an administrator would
    WINDOWS_MODULE  orvandel-windows.dll, and WINDOWS_QT the Qt it was built against, where the build
                    has its windows (else the tests of a program with its windows skip)
    WINEPREFIX      the Wine to run them in, with its server already started

Wine's user is an administrator whose token is elevated: every run here is a privileged one, which
refuses what other users control."""

import contextlib
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from cli_support import script_text, unzip_test, zip_contents  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "packaging" / "windows" / "examples"
PROGRAM = os.environ["ORVANDEL_EXE"]
HIDDEN_DESKTOP = os.environ["HIDDEN_DESKTOP"]
HOLD_OPEN = os.environ["HOLD_OPEN"]
SET_ACCESS = os.environ["SET_ACCESS"]
WINDOWS_MODULE = os.environ.get("WINDOWS_MODULE")
WINDOWS_QT = os.environ.get("WINDOWS_QT")

EVERYONE_MAY_CHANGE = "(A;OICI;0x1301ff;;;WD)"  # read, write, delete, delete what is inside
USERS_MAY_MODIFY = "(A;OICI;0x1301bf;;;BU)"  # the same as icacls' (M) for the group Users


def windows_path(path, folder=False):
    """The host path as Wine's drive Z: names it, with the backslash a folder ends with when asked."""
    return "Z:" + str(path).replace("/", "\\") + ("\\" if folder else "")


# Wine's line for a window a program opens where no display is: here, a message box.
WINDOW_WITHOUT_DISPLAY = "Application tried to create a window, but no driver could be loaded."


def program_environment(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["WINEDEBUG"] = "-all,err+eventlog,err+winediag"
    # An English Windows: ANSI code page 1252, and host names in UTF-8.
    env.pop("LC_ALL", None)
    env["LANG"] = "C.UTF-8"
    return {**env, **(extra or {})}


def run_program(*args, hidden=False, from_explorer=False, cwd, environment=None, program=PROGRAM, timeout=120):
    """Runs the program (on a desktop nobody sees when `hidden`; as Explorer or a shortcut starts it,
    with no standard streams and no console to attach to, when `from_explorer`: cmd's start hands on
    neither). Wine's Event Log lines, and its word of a window it cannot show, go to stderr."""
    if from_explorer:
        command = ["wine", "cmd", "/c", "start", "/wait", "", windows_path(program), *args]
    else:
        command = ["wine", *([HIDDEN_DESKTOP] if hidden else []), program, *args]
    return subprocess.run(command, cwd=cwd, env=program_environment(environment), capture_output=True, text=True,
                          errors="replace", timeout=timeout)


def own_lines(stderr):
    """The program's own lines of its standard error, without Wine's messages (NNNN:err:channel:...):
    its word that no window can be drawn here comes whenever the program asks whether one can."""
    return "\n".join(line for line in stderr.splitlines() if not re.match(r"^[0-9a-f]{4,}:(err|fixme|warn):", line))


def extended_time(extra):
    """The modification time of an entry's extended timestamp field (0x5455), or None without one."""
    while len(extra) >= 4:
        kind, size = struct.unpack_from("<HH", extra)
        if kind == 0x5455 and size >= 5 and extra[4] & 1:
            return struct.unpack_from("<I", extra, 5)[0]
        extra = extra[4 + size:]
    return None


def start_program(*args, cwd, environment=None):
    return subprocess.Popen(["wine", PROGRAM, *args], cwd=cwd, env=program_environment(environment),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")


def kill_program(script):
    """Kills the program that runs `script` as a power cut would: SIGKILL to the Linux process Wine runs
    it in. That is not the process `wine` started (start.exe, which waits for it), so it is found by its
    command line, which names the program and the script (one of this test's own). Returns how many
    it killed, once they are gone."""
    killed = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            command_line = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            continue
        if command_line.split(b" ")[0].endswith(b"Orvandel.exe") and script.encode() in command_line:
            os.kill(int(pid), signal.SIGKILL)
            killed.append(pid)
    while any(map(still_running, killed)):
        time.sleep(0.01)
    return len(killed)


def still_running(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1][0] != "Z"  # a zombie is gone
    except OSError:
        return False


class Pause:
    """The test builds' pause (os/Pause.h): the program stops at `point`, having made <folder>/paused,
    until <folder>/resume exists. Plain files, which the test on the host and the program under Wine
    both see."""

    def __init__(self, folder, point):
        self.folder = folder
        folder.mkdir()
        self.environment = {"ORVANDEL_PAUSE_STEP": point, "ORVANDEL_PAUSE_DIR": windows_path(folder)}

    def reached(self, process, timeout=120):
        """Waits until `process` stands at the pause; False when it ended, or took too long, first."""
        deadline = time.monotonic() + timeout
        while not (self.folder / "paused").exists():
            if process.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def resume(self):
        (self.folder / "resume").touch()


def let_go(process):
    """Ends `process` (start.exe, whose program was killed) without reading its pipes to their end: Wine's
    services, when this run started them, hold them open."""
    process.kill()
    process.wait(timeout=60)
    process.stdout.close()
    process.stderr.close()


def ended(process):
    out, err = process.communicate(timeout=120)
    return subprocess.CompletedProcess(process.args, process.returncode, out, err)


def yesterdays_stamps():
    """Yesterday as yyyy_MM_dd; asked before and after a run, which may cross midnight."""
    return {(datetime.date.today() - datetime.timedelta(days=1)).strftime("%Y_%m_%d")}


class WineJobTestCase(unittest.TestCase):
    """A daily job in scratch folders: journals/, archive/daily/, the script and the working archive in the root."""

    @classmethod
    def setUpClass(cls):
        # Wine starts its desktop process with the first program that uses the desktop, and that process
        # keeps the streams it was handed: started here, it holds none of a test's pipes open, and its
        # own word that no display is there comes before the tests.
        subprocess.run(["wine", PROGRAM, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=True)

    def setUp(self):
        # Not in /tmp: Wine reads no sticky bit, so it tells that everyone may rename in /tmp, and a
        # run as its administrator refuses every folder below it.
        self._scratch = tempfile.TemporaryDirectory(prefix="orvandel-wine-", dir=os.environ["WINEPREFIX"])
        self.root = Path(self._scratch.name)
        self.journals = self.root / "journals"
        self.archive = self.root / "archive" / "daily"
        self.journals.mkdir()
        self.archive.mkdir(parents=True)

    def tearDown(self):
        self._scratch.cleanup()

    def daily_script(self, days="-1", journals=None, name="daily.txt"):
        script = self.root / name
        script.write_bytes(script_text([windows_path(journals or self.journals, folder=True), "6", "Day",
                                        windows_path(self.archive, folder=True), "After", "Day", days,
                                        "Delete"]).encode("cp1252"))
        return windows_path(script)

    def add_journals(self, files):
        for name, data in files.items():
            (self.journals / name).write_bytes(data)

    def run_daily(self, script, **options):
        stamps = yesterdays_stamps()
        result = run_program(script, cwd=self.root, **options)
        stamps |= yesterdays_stamps()
        return result, [self.archive / f"Day_{stamp}.zip" for stamp in sorted(stamps)]

    def stored_archive(self, candidates):
        stored = [path for path in candidates if path.exists()]
        self.assertEqual(len(stored), 1, f"one of {candidates} in {sorted(os.listdir(self.archive))}")
        checked = unzip_test(stored[0])
        self.assertEqual(checked.returncode, 0, checked.stdout)
        return stored[0]


class BatchRunUnderWine(WineJobTestCase):
    def test_a_daily_job_stores_a_sound_archive_then_deletes_the_originals(self):
        journals = {"journal_2026-12-01.txt": b"Table 4: two soups\r\n" * 500,
                    "journal_2026-12-02.txt": bytes(range(256)) * 64, "empty.txt": b""}
        self.add_journals(journals)
        result, candidates = self.run_daily(self.daily_script())
        self.assertEqual(result.returncode, 0, result.stderr)
        archive = self.stored_archive(candidates)
        self.assertEqual(zip_contents(archive), journals)
        self.assertEqual(list(self.journals.iterdir()), [])  # the originals went last, after the check

    def test_file_times_are_stored_exactly_before_and_after_2038(self):
        # A 32-bit time would end in January 2038: the later time must not wrap.
        times = {"march_2024.log": 1709553600, "july_2040.log": 2224756800}
        for name, seconds in times.items():
            (self.journals / name).write_bytes(b"kept\r\n")
            os.utime(self.journals / name, (seconds, seconds))
        result, candidates = self.run_daily(self.daily_script())
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(self.stored_archive(candidates)) as archive:
            for name, seconds in times.items():
                with self.subTest(name):
                    info = archive.getinfo(name)
                    self.assertEqual(extended_time(info.extra), seconds)
                    local = time.localtime(seconds)  # the DOS field: local time, in two-second steps
                    self.assertEqual(info.date_time[:3], (local.tm_year, local.tm_mon, local.tm_mday))

    def test_the_script_is_read_in_the_ansi_code_page(self):
        self.journals = self.root / "journ\u00e9es"  # written as byte 0xE9 in the script
        self.journals.mkdir()
        self.add_journals({"caf\u00e9.txt": b"two soups\r\n"})
        result, candidates = self.run_daily(self.daily_script())
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(self.stored_archive(candidates)) as archive:
            self.assertEqual(archive.namelist(), ["caf\u00e9.txt"])
        self.assertEqual(list(self.journals.iterdir()), [])

    def test_a_journal_held_open_with_delete_sharing_is_kept_and_stored_grown_by_the_next_run(self):
        self.add_journals({"till.log": b"08:00 opened\n", "closed.log": b"yesterday, done\n"})
        script = self.daily_script()
        release = self.root / "release"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        writer = subprocess.Popen(["wine", HOLD_OPEN, windows_path(self.journals / "till.log"), windows_path(release)],
                                  env={**env, "WINEDEBUG": "-all"})
        try:
            for _ in range(600):
                if (self.root / "release.held").exists() or writer.poll() is not None:
                    break
                time.sleep(0.05)
            self.assertTrue((self.root / "release.held").exists(), "the writer did not open the journal")
            # As a task nobody watches: the warning goes to standard error and to the Event Log.
            first, candidates = self.run_daily(script, hidden=True,
                                               environment={"WINEDEBUG": "-all,err+eventlog,warn+eventlog,err+winediag"})
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(sorted(os.listdir(self.journals)), ["till.log"])  # kept: another program has it open
            kept = f"Kept {windows_path(self.journals / 'till.log')}: in use: another program has it open"
            self.assertIn(f"Kestrune: warning: {kept}", first.stderr)
            self.assertIn(f"warn:eventlog:ReportEventW L\"{kept}".replace("\\", "\\\\"), first.stderr)
            release.touch()
            self.assertEqual(writer.wait(timeout=60), 0)
        finally:
            release.touch()
            writer.wait(timeout=60)
        self.assertEqual((self.journals / "till.log").read_bytes(), b"08:00 opened\n08:05 a line written after the run\n")
        second, candidates = self.run_daily(script)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(zip_contents(self.stored_archive(candidates)),
                         {"till.log": b"08:00 opened\n", "closed.log": b"yesterday, done\n",
                          "till (2).log": b"08:00 opened\n08:05 a line written after the run\n"})
        self.assertEqual(os.listdir(self.journals), [])

    def test_a_rerun_merges_into_the_days_archive(self):
        self.add_journals({"a.txt": b"first run\r\n"})
        script = self.daily_script()
        self.assertEqual(self.run_daily(script)[0].returncode, 0)
        self.add_journals({"b.txt": b"second run\r\n"})
        result, candidates = self.run_daily(script)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(zip_contents(self.stored_archive(candidates)),
                         {"a.txt": b"first run\r\n", "b.txt": b"second run\r\n"})
        self.assertEqual(list(self.journals.iterdir()), [])

    def test_a_failed_days_line_keeps_the_originals_and_reports_where_it_is_seen(self):
        journals = {"a.txt": b"keep me\r\n"}
        self.add_journals(journals)
        script = self.daily_script(days="yesterday")
        failure = "Kestrune: 'yesterday' is not a valid integer value."
        event = "err:eventlog:ReportEventW L\"'yesterday' is not a valid integer value.\""
        # On the desktop, which here shows no window (Wine without a display); then as a task whose
        # desktop nobody sees. Both go to the Event Log (Wine shows it among its own messages); only a
        # desktop that shows windows keeps it out (test-windows-gui).
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                result = run_program(script, hidden=hidden, cwd=self.root)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(failure, result.stderr)
                self.assertIn(event, result.stderr)
                self.assertEqual({p.name: p.read_bytes() for p in self.journals.iterdir()}, journals)
                self.assertEqual(list(self.archive.iterdir()), [])

    def test_started_from_explorer_where_no_window_can_be_shown_the_words_go_to_the_event_log(self):
        journals = {"a.txt": b"keep me\r\n"}
        self.add_journals(journals)
        bad_script = self.daily_script(days="yesterday")
        for args, words in (([], "scriptfile"), ([bad_script], "'yesterday' is not a valid integer value.")):
            with self.subTest(script=bool(args)):
                # No console, no redirection, and no window Wine could draw: no box is tried, the Event
                # Log has the words. With a console, standard error has them too.
                shown = run_program(*args, from_explorer=True, cwd=self.root)
                self.assertEqual(shown.returncode, 1, shown.stderr)
                self.assertIn("err:eventlog:ReportEventW", shown.stderr)
                self.assertIn(words, shown.stderr)
                heard = run_program(*args, cwd=self.root)
                self.assertEqual(heard.returncode, 1, heard.stderr)
                self.assertIn(words, own_lines(heard.stderr))
                self.assertEqual({p.name: p.read_bytes() for p in self.journals.iterdir()}, journals)

    def test_a_failure_gives_windows_own_words_for_the_error_it_met(self):
        # A destination folder whose name Windows cannot hold: ERROR_INVALID_NAME, in the words of
        # Windows (or Wine's shorter ones), not another error's ("File not found").
        self.add_journals({"a.txt": b"kept\r\n"})
        destination = self.root / "arch|ive"
        self.archive = destination
        script = self.daily_script()
        words = ["Invalid name", "The filename, directory name, or volume label syntax is incorrect"]
        for made in (False, True):  # on the host, such a folder may stand there
            with self.subTest(made=made):
                if made:
                    destination.mkdir()
                result = run_program(script, cwd=self.root)
                self.assertEqual(result.returncode, 1, result.stderr)
                prefix = re.escape(f"Kestrune: Cannot store Day.zip as {windows_path(destination, folder=True)}Day_")
                self.assertRegex(own_lines(result.stderr), rf"^{prefix}\d{{4}}_\d\d_\d\d\.zip: ({'|'.join(words)})\.$")
                self.assertEqual(os.listdir(self.journals), ["a.txt"])

    def test_a_missing_script_fails_and_is_logged(self):
        result = run_program(windows_path(self.root / "gone.txt"), hidden=True, cwd=self.root)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("Kestrune: File not found.", result.stderr)
        self.assertIn("err:eventlog:ReportEventW L\"File not found.\"", result.stderr)

    def test_the_command_line_options_change_nothing(self):
        self.add_journals({"a.txt": b"kept\r\n"})
        script = self.daily_script()
        for option, expected in (("--dry-run", "a.txt"), ("--check", "Day"), ("--version", "Orvandel")):
            with self.subTest(option=option):
                result = run_program(option, *([] if option == "--version" else [script]), cwd=self.root)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(expected, result.stdout)
                self.assertEqual([p.name for p in self.journals.iterdir()], ["a.txt"])
                self.assertEqual(list(self.archive.iterdir()), [])

    def test_the_archives_are_read_back_found_and_restored_into_a_folder_made_for_them(self):
        journals = {"journal_2026-12-01.txt": b"Table 4: two soups\r\n" * 50, "till.log": b"58.40\r\n"}
        self.add_journals(journals)
        result, candidates = self.run_daily(self.daily_script())
        self.assertEqual(result.returncode, 0, result.stderr)
        stored = self.stored_archive(candidates)
        # Names Windows cannot hold in a file's name, in an archive another tool wrote beside it.
        with zipfile.ZipFile(self.archive / "Imported.ZIP", "w") as other:
            other.writestr("till:1.log", b"a colon\r\n")
            other.writestr("CON.log", b"a device's name\r\n")
        parent = windows_path(self.archive.parent)
        verify = run_program("--verify", parent, cwd=self.root)
        self.assertEqual((verify.returncode, verify.stderr), (0, ""))
        self.assertEqual(sorted(verify.stdout.splitlines()),
                         sorted(f"ok {parent}\\daily\\{name}" for name in ("Imported.ZIP", stored.name)))
        find = run_program("--find", "till*.log", parent, cwd=self.root)
        self.assertEqual((find.returncode, find.stderr), (0, ""))
        self.assertEqual([line.split("  ")[0].rsplit(" > ", 1)[1] for line in find.stdout.splitlines()],
                         ["till.log", "till:1.log"])
        restored = self.root / "restored" / "2026"
        result = run_program("--restore", "*", "--to", windows_path(restored), parent, cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(p.name for p in restored.iterdir()), sorted([*journals, "till_1.log", "_CON.log"]))
        self.assertEqual((restored / "till_1.log").read_bytes(), b"a colon\r\n")
        for name, data in journals.items():
            self.assertEqual((restored / name).read_bytes(), data)

    def set_access(self, path, entries):
        """Gives `path` the access list entries (SDDL) beside the system's and the runner's; skips, with
        what the system read back, where it did not keep them."""
        kept = subprocess.run(["wine", SET_ACCESS, windows_path(path), entries], capture_output=True, text=True,
                              env={**os.environ, "WINEDEBUG": "-all"}, timeout=60)
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        if entries and ";" + entries.rsplit(";", 1)[1] not in kept.stdout:
            self.skipTest(f"the system did not keep the access list entry {entries}: read back as {kept.stdout.strip()}"
                          " (Wine turns an access list into Unix permission bits, and reads back only SYSTEM's, the"
                          " owner's and everyone's entries)")

    def shared_journals(self):
        """Journals in a folder of their own below the folder `shared`; the script and the working folder
        `work` apart, in the scratch folder. Returns the script's path and the working folder."""
        self.journals = self.root / "shared" / "journals"
        self.journals.mkdir(parents=True)
        self.add_journals({"a.txt": b"kept\r\n"})
        (self.root / "work").mkdir()
        return self.daily_script(), self.root / "work"

    @staticmethod
    def how_to_keep(path, owned_by_other=False):
        """The end of a refusal of `path`: the icacls line that leaves it to SYSTEM and the Administrators
        alone (what a folder holds too), and makes it theirs where another user owns it."""
        inherited = "" if path.is_file() else "(OI)(CI)"
        icacls = f'icacls "{windows_path(path)}" '
        return ("; where no other account needs to change it, leave it to the system and the administrators alone, "
                "from an administrator's command prompt: " + (icacls + "/setowner *S-1-5-32-544 && " if owned_by_other else "")
                + icacls + f"/inheritance:r /grant:r *S-1-5-18:{inherited}F *S-1-5-32-544:{inherited}F")

    def assert_refused(self, script, work, words):
        """The run, the dry run and the check refuse with `words`, as a root run on Linux does, and touch
        nothing."""
        journals = {p.name: p.read_bytes() for p in self.journals.iterdir()}
        for options in ([], ["--dry-run"], ["--check"]):
            result = run_program(*options, script, cwd=work)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(words, result.stderr)
            self.assertEqual({p.name: p.read_bytes() for p in self.journals.iterdir()}, journals)
            self.assertEqual(list(self.archive.iterdir()), [])
            self.assertNotIn("Day.zip", os.listdir(work))  # no working archive begun

    def test_an_administrators_run_refuses_folders_and_a_script_everyone_may_change(self):
        script, work = self.shared_journals()
        cases = {
            "work": "Will not keep the working archive Day.zip in this folder: the path goes through the folder work, "
                    "in which other users may rename files",
            "shared": f"Will not archive the folder {windows_path(self.journals, True)}: the path goes through the "
                      "folder shared, in which other users may rename files",
            "daily.txt": f"Will not run the script {script}: other users may write to it, and could make a root job "
                         "read and delete any file",
        }
        for name, words in cases.items():
            with self.subTest(name):
                self.set_access(self.root / name, EVERYONE_MAY_CHANGE)
                self.assert_refused(script, work, words + self.how_to_keep(self.root / name))
                self.set_access(self.root / name, "")
                trusted = run_program("--dry-run", script, cwd=work)
                self.assertEqual((trusted.returncode, own_lines(trusted.stderr)), (0, ""))

    def test_an_administrators_run_refuses_a_source_below_a_folder_users_may_modify(self):
        script, work = self.shared_journals()
        self.set_access(self.root / "shared", USERS_MAY_MODIFY)
        self.assert_refused(script, work,
                            "the path goes through the folder shared, in which other users may rename files")

    def test_an_administrators_run_refuses_a_script_and_a_working_folder_another_user_owns(self):
        if os.geteuid() != 0:
            self.skipTest("needs root on this side to give files to another Unix user, whom Wine reads as another "
                          "account")
        script, work = self.shared_journals()
        cases = {
            "daily.txt": f"Will not run the script {script}: another user owns it, and could make a root job read and "
                         "delete any file",
            "work": "Will not keep the working archive Day.zip in this folder: the path goes through the folder work, "
                    "which another user owns",
        }
        for name, words in cases.items():
            with self.subTest(name):
                os.chown(self.root / name, 12345, 12345)
                self.assert_refused(script, work, words + self.how_to_keep(self.root / name, owned_by_other=True))
                os.chown(self.root / name, 0, 0)

    def test_a_file_of_another_user_linked_in_from_elsewhere_stays(self):
        if os.geteuid() != 0:
            self.skipTest("needs root on this side to give files to another Unix user, whom Wine reads as another "
                          "account")
        elsewhere = self.root / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "secret.txt").write_bytes(b"not a journal\r\n")
        os.link(elsewhere / "secret.txt", self.journals / "secret.txt")  # its link count, 2, is what is read
        self.add_journals({"theirs.txt": b"a journal of theirs\r\n", "till.log": b"58.40\r\n"})
        for name in ("secret.txt", "theirs.txt"):
            os.chown(self.journals / name, 12345, 12345)
        result, candidates = self.run_daily(self.daily_script())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(zip_contents(self.stored_archive(candidates)),
                         {"theirs.txt": b"a journal of theirs\r\n", "till.log": b"58.40\r\n"})
        self.assertEqual(os.listdir(self.journals), ["secret.txt"])

    def test_an_archive_is_no_more_readable_than_its_journals(self):
        """A journal that only its owner may read keeps its archive from everyone else, a new one and
        one it is merged into; journals all may read leave the archive as its folder gives it. Wine
        keeps an access list as the Unix bits: an entry for the runner alone reads rw-r----- (Wine
        gives the group what it gives the owner), everyone's entry is the bits of others."""
        mask = os.umask(0)
        os.umask(mask)
        script = self.daily_script()
        runs = [("journals all may read", {"morning.txt": 0o644}, (0o666 & ~mask) & 0o007),
                ("a private journal merged in", {"evening.txt": 0o600, "late.txt": 0o644}, 0),
                ("a private journal in a new archive", {"night.txt": 0o600}, 0)]
        for what, journals, others in runs:
            with self.subTest(what):
                if what.endswith("new archive"):
                    for old in self.archive.iterdir():
                        old.unlink()
                for name, mode in journals.items():
                    (self.journals / name).write_bytes(name.encode() + b"\r\n")
                    os.chmod(self.journals / name, mode)
                result, candidates = self.run_daily(script)
                self.assertEqual(result.returncode, 0, result.stderr)
                target = self.stored_archive(candidates)
                self.assertTrue(set(journals) <= set(zip_contents(target)))
                self.assertEqual(target.stat().st_mode & 0o007, others, oct(target.stat().st_mode))

    def test_help_speaks_of_windows_folders_and_the_readme_beside_the_program(self):
        result = run_program("--help", cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        for text in ("archived, ending in \\ (", "stored in, ending in \\\n", "README.txt, beside Orvandel.exe"):
            self.assertIn(text, result.stdout)
        self.assertNotIn("manual page", result.stdout)
        self.assertNotIn("ending in /", result.stdout)


class NamesAndPathsUnderWine(WineJobTestCase):
    def test_a_name_the_ansi_code_page_cannot_hold_is_archived_deleted_found_and_restored(self):
        journals = {"a.log": b"till 1\r\n", "caf\u00e9.log": b"till 2\r\n", "\u65e5\u672c.log": b"till 3\r\n"}
        self.add_journals(journals)
        script = self.daily_script()
        # The dry run, the check and the verbose run count the same three files.
        dry = run_program("--dry-run", script, cwd=self.root)
        self.assertIn("Would archive 3 files from", dry.stdout)
        check = run_program("--check", script, cwd=self.root)
        self.assertIn("The Sourcepath matches 3 files.", check.stdout)
        result = run_program("-v", script, cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sum(line.startswith("archived ") for line in result.stdout.splitlines()), 3, result.stdout)
        self.assertIn("Stored 3 files in", result.stdout)
        archive = self.stored_archive(list(self.archive.iterdir()))
        self.assertEqual(zip_contents(archive), journals)
        with zipfile.ZipFile(archive) as stored:  # UTF-8 marked as such (bit 11) beyond ASCII
            self.assertEqual({info.filename: bool(info.flag_bits & 0x800) for info in stored.infolist()},
                             {"a.log": False, "caf\u00e9.log": True, "\u65e5\u672c.log": True})
        self.assertEqual(list(self.journals.iterdir()), [])
        found = run_program("--find", "\u65e5*", windows_path(self.archive), cwd=self.root)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(len(found.stdout.splitlines()), 1, found.stdout)
        (self.root / "out").mkdir()
        restored = run_program("--restore", "\u65e5*", "--to", "out", windows_path(self.archive), cwd=self.root)
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual({p.name: p.read_bytes() for p in (self.root / "out").iterdir()}, {"\u65e5\u672c.log": b"till 3\r\n"})

    def test_a_script_named_as_the_user_writes_it_runs_as_the_one_named_plainly(self):
        self.add_journals({"a.log": b"till 1\r\n"})
        (self.root / "jobs").mkdir()
        plain = self.daily_script(name="jobs/daily.txt")
        work = self.root / "work"
        work.mkdir()
        # Wine keeps a server's shares as folders below dosdevices/unc.
        share = Path(os.environ["WINEPREFIX"]) / "dosdevices" / "unc" / "server"
        share.mkdir(parents=True, exist_ok=True)
        (share / self.root.name).symlink_to(self.root)
        names = ["..\\jobs\\daily.txt", ".\\..\\jobs\\daily.txt", "../jobs/daily.txt", plain.replace("\\", "/"),
                 "z:..\\jobs\\daily.txt", f"\\\\server\\{self.root.name}\\jobs\\daily.txt",
                 f"//server/{self.root.name}/jobs/daily.txt"]
        try:
            expected = run_program("--dry-run", plain, cwd=work)
            self.assertEqual(expected.returncode, 0, expected.stderr)
            for name in names:
                with self.subTest(name):
                    dry = run_program("--dry-run", name, cwd=work)
                    self.assertEqual((dry.returncode, own_lines(dry.stderr)), (0, ""))
                    self.assertEqual(dry.stdout.splitlines()[1:], expected.stdout.splitlines()[1:])
        finally:
            (share / self.root.name).unlink()
        result = run_program("..\\jobs\\daily.txt", cwd=work)
        self.assertEqual((result.returncode, own_lines(result.stderr)), (0, ""))
        self.assertEqual(zip_contents(self.stored_archive(list(self.archive.iterdir()))), {"a.log": b"till 1\r\n"})
        self.assertEqual(list(self.journals.iterdir()), [])


class WithTheWindowsUnderWine(WineJobTestCase):
    """The program beside its windows and the part of Qt they load, as the zip and the installer have it."""

    def setUp(self):
        super().setUp()
        if not WINDOWS_MODULE:
            self.skipTest("no Windows Qt in the cache: the program is built without its windows (make windows builds it)")
        self.program = self.root / "program" / "Orvandel.exe"
        (self.root / "program" / "platforms").mkdir(parents=True)
        for name in (PROGRAM, WINDOWS_MODULE, *(Path(WINDOWS_QT) / "bin" / f"Qt6{part}.dll" for part in ("Core", "Gui", "Widgets"))):
            shutil.copy(name, self.root / "program")
        shutil.copy(Path(WINDOWS_QT) / "plugins" / "platforms" / "qwindows.dll", self.root / "program" / "platforms")

    def test_where_no_window_can_be_shown_a_failing_job_ends_on_standard_error_and_in_the_event_log(self):
        journals = {"a.txt": b"keep me\r\n"}
        self.add_journals(journals)
        script = self.daily_script(days="yesterday")
        result = run_program(script, cwd=self.root, program=str(self.program), timeout=60)  # no box waits for ever
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("Kestrune: 'yesterday' is not a valid integer value.", own_lines(result.stderr))
        self.assertIn("err:eventlog:ReportEventW L\"'yesterday' is not a valid integer value.\"", result.stderr)
        self.assertEqual({p.name: p.read_bytes() for p in self.journals.iterdir()}, journals)


class TaskDefinitionsUnderWine(unittest.TestCase):
    """The shipped task definitions, as schtasks /create /xml takes them. Wine's schtasks keeps a task's
    settings, not its triggers or actions (tests/windows/windows_tasks.py reads those), and runs none."""

    def schtasks(self, *args):
        return subprocess.run(["wine", "schtasks", *args], capture_output=True, text=True, errors="replace",
                              env={**os.environ, "WINEDEBUG": "-all"}, timeout=120)

    def test_schtasks_takes_each_definition_with_its_catch_up_and_its_one_run_at_a_time(self):
        tasks = Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows" / "system32" / "tasks" / "Orvandel test"
        for job in ("daily", "monthly", "yearly"):
            with self.subTest(job):
                name = f"Orvandel test\\{job} journals"
                created = self.schtasks("/create", "/xml", windows_path(EXAMPLES / f"Orvandel-{job}.xml"), "/tn", name, "/f")
                self.assertEqual(created.returncode, 0, created.stdout + created.stderr)
                kept = (tasks / f"{job} journals").read_text(encoding="utf-8-sig")
                self.assertIn("<StartWhenAvailable>true</StartWhenAvailable>", kept)
                self.assertIn("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>", kept)
                self.assertEqual(self.schtasks("/delete", "/tn", name, "/f").returncode, 0)

    def test_a_definition_with_a_value_out_of_place_is_refused(self):
        with tempfile.TemporaryDirectory(dir=os.environ["WINEPREFIX"]) as scratch:
            broken = Path(scratch) / "broken.xml"
            broken.write_text((EXAMPLES / "Orvandel-daily.xml").read_text().replace(
                "<StartWhenAvailable>true<", "<StartWhenAvailable>soon<"))
            created = self.schtasks("/create", "/xml", windows_path(broken), "/tn", "Orvandel test\\broken", "/f")
            self.assertNotEqual(created.returncode, 0, created.stdout + created.stderr)


JOURNALS = {f"journal_{i:02}.log": f"12:{i:02} table {i % 7} paid {i * 13}.50\r\n".encode() * (200 + 50 * i)
            for i in range(12)}
EARLIER = {"morning.log": b"08:00 opened\r\n" * 300, "journal_00.log": b"an earlier file of that name\r\n"}


class PausedRunUnderWine(WineJobTestCase):
    """Runs held at a named point by the test builds' pause, then let go, killed or interfered with."""

    def setUp(self):
        super().setUp()
        self.target = None

    @contextlib.contextmanager
    def case(self, **label):
        """A case of a table, in scratch folders of its own."""
        with self.subTest(**label):
            self.tearDown()
            self.setUp()
            yield

    @contextlib.contextmanager
    def paused(self, script, pause, cwd=None):
        """The program started on `script` and standing at `pause`, let go on the way out (killed when the
        test failed)."""
        run = start_program(script, cwd=cwd or self.root, environment=pause.environment)
        try:
            if not pause.reached(run):
                kill_program(script)
                self.fail("the run never came to its pause")
            yield run
        except BaseException:
            kill_program(script)
            let_go(run)
            raise
        finally:
            pause.resume()

    def fresh_job(self, earlier):
        """The day's journals, and, when `earlier`, the target a run earlier the same day stored. Returns
        the script and every file that must end in the target."""
        self.add_journals(JOURNALS)
        script = self.daily_script()
        if not earlier:
            return script, dict(JOURNALS)
        morning = self.root / "morning"
        morning.mkdir()
        for name, data in EARLIER.items():
            (morning / name).write_bytes(data)
        first, candidates = self.run_daily(self.daily_script(journals=morning, name="morning.txt"))
        self.assertEqual(first.returncode, 0, first.stderr)
        self.target = self.stored_archive(candidates)
        return script, {**JOURNALS, **EARLIER, "journal_00 (2).log": JOURNALS["journal_00.log"]}

    def target_path(self):
        return self.target or self.archive / f"Day_{sorted(yesterdays_stamps())[0]}.zip"

    def assert_all_stored(self, expected):
        """Every file is in the target, whole (unzip -t and Python's zipfile); no original is left, nor any
        temporary file."""
        target = self.stored_archive([self.target_path()])
        self.assertEqual(zip_contents(target), expected)
        self.assertEqual(os.listdir(self.journals), [])
        self.assertEqual(os.listdir(self.archive), [target.name])
        self.assertEqual([p.name for p in self.root.iterdir() if ".orvandel-" in p.name], [])

    def test_a_run_killed_at_each_point_loses_nothing_and_the_next_run_completes(self):
        # (the point it is killed at, whether a run earlier that day stored the target)
        cases = [("flushed", False), ("target-checked", True), ("stored", False), ("stored", True), ("delete", False)]
        for point, earlier in cases:
            with self.case(point=point, earlier=earlier):
                script, expected = self.fresh_job(earlier)
                with self.paused(script, Pause(self.root / "pause", point)) as run:
                    self.assertEqual(kill_program(script), 1)
                    let_go(run)
                self.assertEqual({p.name: p.read_bytes() for p in self.journals.iterdir()}, JOURNALS)
                again, _ = self.run_daily(script)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assert_all_stored(expected)

    def test_a_target_replaced_between_the_stores_check_and_its_rename_is_left_as_it_is(self):
        # (whether a run earlier that day stored the target, the run's words)
        cases = [(False, "is not a readable archive"), (True, "another file took the target's name")]
        other = b"a file of the user's, not an archive"
        for earlier, words in cases:
            with self.case(earlier=earlier):
                script, _ = self.fresh_job(earlier)
                with self.paused(script, Pause(self.root / "pause", "target-checked")) as run:
                    (self.root / "other").write_bytes(other)
                    os.replace(self.root / "other", self.target_path())
                result = ended(run)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertIn("it was left as it is", result.stderr)
                self.assertEqual(self.target_path().read_bytes(), other)
                self.assertEqual({p.name: p.read_bytes() for p in self.journals.iterdir()}, JOURNALS)
                self.assertEqual(zip_contents(self.root / "Day.zip"), JOURNALS)  # the working archive, kept

    def test_two_jobs_storing_into_one_target_take_turns(self):
        """Job A holds between the store's check and the rename; job B, with journals of its own, comes
        to its store then and goes on to A's store lock; A let go, both stores end in the target."""
        kitchen = {"kitchen.log": b"19:05 table 2 187.50\r\n" * 100, "journal_00.log": b"the kitchen's own\r\n"}
        for earlier in (False, True):
            with self.case(earlier=earlier):
                script, expected = self.fresh_job(earlier)
                kitchen_journals = self.root / "kitchen" / "journals"
                kitchen_journals.mkdir(parents=True)
                for name, data in kitchen.items():
                    (kitchen_journals / name).write_bytes(data)
                other = self.daily_script(journals=kitchen_journals, name="kitchen/daily.txt")
                with self.paused(script, Pause(self.root / "pause", "target-checked")) as a:
                    with self.paused(other, Pause(self.root / "pause-kitchen", "store"), cwd=self.root / "kitchen") as b:
                        pass  # B let go first, to the store lock that A holds
                for result in (ended(b), ended(a)):
                    self.assertEqual((result.returncode, own_lines(result.stderr)), (0, ""))
                kept = "journal_00 (3).log" if earlier else "journal_00 (2).log"
                self.assert_all_stored({**expected, "kitchen.log": kitchen["kitchen.log"], kept: kitchen["journal_00.log"]})
                self.assertEqual(os.listdir(kitchen_journals), [])


if __name__ == "__main__":
    unittest.main()
