"""Helpers for the fault tests: a daily job in scratch folders, the check that nothing was lost,
and the means to inject faults (a small file system, a file-size limit, an unprivileged user)."""

import contextlib
import datetime
import io
import os
import pwd
import re
import resource
import select
import shutil
import stat
import subprocess
import time
import zipfile
from pathlib import Path

from cli_support import BINARY, ScratchTestCase, headless_environment, script_text, unzip_test

WORKING_ARCHIVE = "Day.zip"
LOCK_FILE = ".Day.zip.lock"  # held by each run of the job; it stays, hidden
STORE_LOCK = ".orvandel-store.lock"  # held by each store into the destination folder, then removed

# The library of injected faults and pauses (tests/fault/fault_shim.c).
SHIM = os.environ.get("ORVANDEL_SHIM", str(Path(BINARY).parent / "tests" / "fault_shim.so"))


def sanitized():
    """A sanitizer build reserves terabytes of address space and its runtime must come first in LD_PRELOAD."""
    linked = subprocess.run(["ldd", BINARY], capture_output=True, text=True).stdout
    return re.findall(r"(\S*lib[at]san\.so\S*) => (\S+)", linked)


def preload(**faults):
    runtime = [path for _, path in sanitized()]
    return {"LD_PRELOAD": ":".join([*runtime, SHIM]), **faults}


class Pause:
    """The seam of tests/fault/fault_shim.c: the run stops at its first rename, unlink or fsync (or only `call`)
    of a name matching `pattern`, until the test lets it go on or kills it there."""

    def __init__(self, folder, pattern, call=None):
        self.fifo = folder / "pause"
        for end in ("paused", "resume"):
            os.mkfifo(f"{self.fifo}.{end}")
        self.environment = preload(ORVANDEL_PAUSE_AT=pattern, ORVANDEL_PAUSE_FIFO=str(self.fifo),
                                   **({"ORVANDEL_PAUSE_CALL": call} if call else {}))

    def reached(self, process):
        """Waits until `process` stands at the pause; False when it ended without getting there."""
        fd = os.open(f"{self.fifo}.paused", os.O_RDONLY | os.O_NONBLOCK)
        try:
            while process.poll() is None:
                if select.select([fd], [], [], 0.05)[0] and os.read(fd, 1) == b"p":
                    return True
            return False
        finally:
            os.close(fd)

    def resume(self, process):
        while process.poll() is None:
            try:
                fd = os.open(f"{self.fifo}.resume", os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # the run is about to open its end
                time.sleep(0.001)
                continue
            os.write(fd, b"r")
            os.close(fd)
            return


class StepPause:
    """The test builds' own pause (os/Pause.h), as the Windows batch runs use it too: the run stops at a
    named `point` (a step of the run, or "flushed", "target-checked", "stored"), having made
    <folder>/paused, until <folder>/resume exists."""

    def __init__(self, folder, point):
        self.folder = folder
        folder.mkdir()
        self.environment = {"ORVANDEL_PAUSE_STEP": point, "ORVANDEL_PAUSE_DIR": str(folder)}

    def reached(self, process):
        """Waits until `process` stands at the pause; False when it ended without getting there."""
        while not (self.folder / "paused").exists():
            if process.poll() is not None:
                return False
            time.sleep(0.005)
        return True

    def resume(self):
        (self.folder / "resume").touch()


UNIT = Path(__file__).resolve().parents[2] / "systemd" / "orvandel@.service.in"


def unit_setting(name):
    """The value of a setting of the shipped job unit, as its file has it."""
    for line in UNIT.read_text().splitlines():
        if line.startswith(f"{name}="):
            return line.split("=", 1)[1]
    raise KeyError(name)


def as_the_unit_runs(capabilities=None):
    """setpriv's words for the powers the job unit leaves its run: the capabilities of its bounding set
    (or those given), none to hand on, no new privileges."""
    names = unit_setting("CapabilityBoundingSet").split() if capabilities is None else capabilities
    bounding = ",".join(["-all", *(f"+{name.lower().removeprefix('cap_')}" for name in names)])
    return ["setpriv", f"--bounding-set={bounding}", "--inh-caps=-all", "--no-new-privs", "--"]


def unit_umask():
    umask = int(unit_setting("UMask"), 8)
    return lambda: os.umask(umask)


def yesterday_stamp():
    return (datetime.date.today() - datetime.timedelta(days=1)).strftime("%Y_%m_%d")


def target_name():
    return f"Day_{yesterday_stamp()}.zip"


def archive_contents(archive):
    """Entry name -> bytes, after both independent readers checked every CRC; None if damaged."""
    if unzip_test(archive).returncode != 0:
        return None
    try:
        with zipfile.ZipFile(archive) as z:
            if z.testzip() is not None:
                return None
            return {info.filename: z.read(info) for info in z.infolist()}
    except (zipfile.BadZipFile, OSError):
        return None


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    """An archive made by Python's zipfile, as another tool or an earlier version would leave it."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return buffer.getvalue()


def snapshot(path):
    """What stands at `path`, compared without following a link or opening a FIFO."""
    st = path.lstat()
    if stat.S_ISLNK(st.st_mode):
        return "link", os.readlink(path)
    if stat.S_ISREG(st.st_mode):
        return "file", path.read_bytes(), stat.S_IMODE(st.st_mode)
    if stat.S_ISDIR(st.st_mode):
        return "folder", sorted(os.listdir(path))
    return stat.S_IFMT(st.st_mode), st.st_ino


def file_size_limit(limit):
    """A preexec_fn that caps the size of every file the program writes. The program starts with SIGXFSZ
    as the system sets it, which ends a process that writes past the cap (subprocess restores it from
    Python's own, which ignores it): a write past the cap must fail with EFBIG all the same, as a full
    disk fails with ENOSPC."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class JobTestCase(ScratchTestCase):
    """A daily job: sources in src/, the working folder work/, archives in dest/, Delete set."""

    def setUp(self):
        super().setUp()
        self.src = self.root / "src"
        self.work = self.root / "work"
        self.dest = self.root / "dest"
        for folder in (self.src, self.work, self.dest):
            folder.mkdir()
        self.originals = {}
        self.user = None  # None: the program runs as this process's user
        self.wrapper = []  # a command that starts the program, as prlimit does
        self.environment = {}  # set for the program on top of a headless environment
        self.mounts = []

    def empty_folders(self):
        """The job's three folders made anew, empty, and no original recorded."""
        for folder in (self.src, self.work, self.dest):
            shutil.rmtree(folder)
            folder.mkdir()
        self.originals = {}

    def add_sources(self, files):
        for name, data in files.items():
            (self.src / name).write_bytes(data)
            if self.user is not None:  # the runner's own journals: another user's it may not know to be closed
                os.chown(self.src / name, self.user, self.user)
        self.originals.update(files)

    def write_script(self, destpath=None, factor="6", delete="Delete", period="Day", days="-1", sourcepath=None,
                     destname="Day"):
        destpath = f"{self.dest}/" if destpath is None else destpath
        sourcepath = f"{self.src}/" if sourcepath is None else sourcepath
        lines = [sourcepath, factor, destname, destpath, "After", period, days, delete]
        (self.work / "daily.txt").write_text(script_text(lines))

    def command(self):
        prefix = [] if self.user is None else ["setpriv", f"--reuid={self.user}", f"--regid={self.user}",
                                              "--clear-groups", "--"]
        return [*prefix, *self.wrapper, BINARY, "daily.txt"]

    def start(self, **popen):
        return subprocess.Popen(self.command(), cwd=self.work, env={**headless_environment(), **self.environment},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)

    def run_job(self, timeout=300, **popen):
        process = self.start(**popen)
        with killed_on_exit(process):
            out, err = process.communicate(timeout=timeout)
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)

    def run_unprivileged(self):
        """Permission bits do not stop root: run the program as nobody, or skip when that cannot be done."""
        if os.geteuid() != 0:
            return
        nobody = pwd.getpwnam("nobody").pw_uid if _has_user("nobody") else None
        if nobody is None or shutil.which("setpriv") is None:
            self.skipTest("no unprivileged user to run the program as")
        for path in [self.root, *self.root.rglob("*")]:
            os.chown(path, nobody, nobody, follow_symlinks=False)
        self.user = nobody
        probe = subprocess.run(self.command()[:-2 - len(self.wrapper)] + ["test", "-x", BINARY], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"the unprivileged user cannot run {BINARY}")

    def mount_tmpfs(self, folder, size):
        """Puts a small file system on `folder`, or skips when mounting is not permitted here."""
        folder.mkdir(parents=True, exist_ok=True)
        try:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                                     capture_output=True).returncode == 0
        except OSError:
            mounted = False
        if not mounted:
            self.skipTest("mounting a small file system is not permitted here")
        self.mounts.append(folder)

    def unmount(self, folder):
        """Takes the small file system away again, as if a larger disk were put in its place."""
        subprocess.run(["umount", str(folder)], check=True)
        self.mounts.remove(folder)

    def tearDown(self):
        for folder in reversed(self.mounts):
            subprocess.run(["umount", "-l", str(folder)], capture_output=True)
        super().tearDown()

    def debris(self):
        """Files that neither the job nor the user put there: temporaries of an interrupted write."""
        expected = {self.work / "daily.txt", self.work / LOCK_FILE, self.work / WORKING_ARCHIVE, self.dest / target_name(),
                    self.dest / STORE_LOCK}
        return sorted(str(p.relative_to(self.root)) for folder in (self.work, self.dest)
                      for p in folder.iterdir() if p not in expected)

    def assert_nothing_lost(self, archives=None):
        """Every source file is still in src/ unchanged, or byte-identical in an archive that passes both
        CRC checks; no working archive or target is half-written."""
        archives = archives or [self.work / WORKING_ARCHIVE, self.dest / target_name()]
        contents = {}
        for archive in archives:
            if archive.exists():
                contents[archive] = archive_contents(archive)
                self.assertIsNotNone(contents[archive], f"{archive} is damaged")
        for name, data in self.originals.items():
            source = self.src / name
            if source.exists():
                self.assertTrue(source.read_bytes() == data, f"{name} was changed in the source folder")
                continue
            holders = [a for a, entries in contents.items() if entries.get(name) == data]
            self.assertTrue(holders, f"{name} is gone from the source folder and in no archive whole")
        return contents

    def assert_originals_kept(self):
        """A failed run deleted no original: every one is still in src/, unchanged."""
        self.assertEqual({p.name: p.read_bytes() for p in self.src.iterdir()}, self.originals)

    def leave_a_working_archive(self):
        """What a run killed after deleting its originals leaves behind: a working archive of this job whose
        originals are gone. Returns its bytes."""
        self.write_script(delete="Leave")
        self.assertEqual(self.run_job().returncode, 0)
        shutil.move(self.dest / target_name(), self.work / WORKING_ARCHIVE)
        for path in self.src.iterdir():
            path.unlink()
        self.write_script()
        return (self.work / WORKING_ARCHIVE).read_bytes()

    def assert_complete_run(self, result):
        """A normal end: quiet, every original in the target, the source folder and working archive gone."""
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(archive_contents(self.dest / target_name()), self.originals)
        self.assertEqual(list(self.src.iterdir()), [])
        self.assertFalse((self.work / WORKING_ARCHIVE).exists())


def _has_user(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


@contextlib.contextmanager
def killed_on_exit(process):
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
