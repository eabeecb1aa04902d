"""A root job over folders that another user can write, and scripts that are no files: what another user
put in the way is refused before anything is touched, and nothing is followed, merged or read whole."""

import os
import pwd
import stat
import subprocess
import threading
import unittest

from cli_support import BINARY, headless_environment, script_text
from fault_support import LOCK_FILE, WORKING_ARCHIVE, JobTestCase, archive_contents, snapshot, target_name, zip_bytes

JOURNALS = {"journal.log": b"08:02 opened\n" * 200, "till.log": b"58.40\n"}
EARLIER = {"earlier.log": b"stored by this morning's run\n" * 400}


def nobody():
    try:
        return pwd.getpwnam("nobody").pw_uid
    except KeyError:
        return None


class SharedFolderTest(JobTestCase):
    """The program runs as root; the files put in its way belong to nobody."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or nobody() is None:
            self.skipTest("needs root and the user nobody: a root job is tried against another user's files")
        self.other = nobody()
        self.add_sources(JOURNALS)

    def others_link(self, name, to):
        link = self.root / name
        link.symlink_to(to)
        os.lchown(link, self.other, self.other)
        return link

    def assert_refused_untouched(self, result, *named):
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertTrue(result.stderr.startswith("Kestrune: "), result.stderr)
        for name in named:
            self.assertIn(name, result.stderr)
        self.assertEqual({p.name: p.read_bytes() for p in self.src.iterdir()}, self.originals)
        self.assertEqual(sorted(os.listdir(self.work)), [LOCK_FILE, "daily.txt"])

    def test_another_users_link_on_the_way_to_a_folder_is_not_followed(self):
        cases = [  # (Sourcepath, Destpath) through a link of nobody's
            (lambda: f"{self.others_link('via', self.src)}/", lambda: f"{self.dest}/"),
            (lambda: f"{self.others_link('up', self.root)}/src/", lambda: f"{self.dest}/"),
            (lambda: f"{self.src}/", lambda: f"{self.others_link('dest via', self.dest)}/"),
            (lambda: f"{self.src}/", lambda: f"{self.others_link('up', self.root)}/dest/"),
        ]
        for sourcepath, destpath in cases:
            for link in ("via", "up", "dest via"):
                (self.root / link).unlink(missing_ok=True)
            source, destination = sourcepath(), destpath()
            with self.subTest(sourcepath=source, destpath=destination):
                self.write_script(sourcepath=source, destpath=destination)
                refused = source if source != f"{self.src}/" else destination
                self.assert_refused_untouched(self.run_job(), refused, "symbolic link")
                self.assertEqual(os.listdir(self.dest), [])

    def test_roots_own_link_is_followed(self):
        self.write_script(sourcepath=f"{self.root}/up/src/", destpath=f"{self.root}/up/dest/")
        (self.root / "up").symlink_to(self.root)
        self.assert_complete_run(self.run_job())

    def test_a_source_folder_others_can_write_is_refused_unless_sticky(self):
        for mode, refused in ((0o777, True), (0o770, True), (0o1777, False)):
            with self.subTest(mode=oct(mode)):
                self.add_sources(JOURNALS)
                self.src.chmod(mode)
                self.write_script()
                result = self.run_job()
                if refused:
                    self.assert_refused_untouched(result, f"{self.src}/")
                    self.assertEqual(os.listdir(self.dest), [])
                else:
                    self.assert_complete_run(result)

    def test_a_hard_link_in_a_folder_others_may_write_is_left_out_with_a_warning(self):
        secret = self.root / "secret"
        for mode, owner in ((0o1777, 0), (0o1777, self.other), (0o1770, 0)):
            with self.subTest(folder=oct(mode), owner=owner):
                self.add_sources(JOURNALS)
                for leftover in (secret, self.src / "notes.txt", self.dest / target_name()):
                    leftover.unlink(missing_ok=True)
                secret.write_bytes(b"root:$y$j9T$...:19000::::::\n")
                secret.chmod(0o600)
                os.chown(secret, owner, owner)
                os.link(secret, self.src / "notes.txt")  # with hard links unprotected, anyone may make it
                self.src.chmod(mode)
                self.write_script()

                result = self.run_job()

                self.assertEqual((result.returncode, result.stdout), (0, ""))
                self.assertRegex(result.stderr, rf"^Kestrune: warning: Left out {self.src}/notes.txt: [^\n]*\n$")
                self.assertEqual(archive_contents(self.dest / target_name()), JOURNALS)
                self.assertEqual(os.listdir(self.src), ["notes.txt"])

    def test_a_target_another_user_put_in_a_shared_destination_is_never_merged(self):
        self.dest.chmod(0o1777)
        self.write_script()
        target = self.dest / target_name()
        for mode in (0o666, 0o444, 0o6777):
            with self.subTest(mode=oct(mode)):
                target.unlink(missing_ok=True)
                target.write_bytes(zip_bytes(EARLIER))
                os.chown(target, self.other, self.other)
                target.chmod(mode)
                before = snapshot(target), os.stat(target).st_uid

                result = self.run_job()

                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertTrue(result.stderr.startswith("Kestrune: "), result.stderr)
                self.assertIn(str(target), result.stderr)
                self.assertEqual((snapshot(target), os.stat(target).st_uid), before)
                self.assertEqual(os.listdir(self.dest), [target.name])
                self.assert_originals_kept()
                self.assert_nothing_lost([self.work / WORKING_ARCHIVE])


class ArchiveModeTest(JobTestCase):
    """An archive is no more readable than the most private file in it, nor than the umask allows."""

    def private_journals(self):
        self.add_sources(JOURNALS)
        for name in JOURNALS:
            (self.src / name).chmod(0o600)
        self.src.chmod(0o700)

    def test_a_stored_archive_has_the_mode_its_files_and_the_umask_give(self):
        for umask, journals, mode in ((0o022, 0o644, 0o644), (0o077, 0o644, 0o600), (0o002, 0o664, 0o664),
                                      (0o022, 0o600, 0o600), (0o002, 0o640, 0o640), (0o022, 0o444, 0o644)):
            with self.subTest(umask=oct(umask), journals=oct(journals)):
                self.add_sources(JOURNALS)
                for name in JOURNALS:
                    (self.src / name).chmod(journals)
                self.write_script()
                self.assert_complete_run(self.run_job(preexec_fn=lambda umask=umask: os.umask(umask)))
                st = os.stat(self.dest / target_name())
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (mode, os.geteuid()))
                (self.dest / target_name()).unlink()

    def test_private_journals_leave_no_readable_leftover_and_narrow_the_target_they_join(self):
        self.private_journals()
        target = self.dest / target_name()
        target.write_bytes(b"not an archive")  # the store fails: the working archive is left
        self.write_script()
        self.assertEqual(self.run_job().returncode, 1)
        self.assertEqual(stat.S_IMODE(os.stat(self.work / WORKING_ARCHIVE).st_mode), 0o600)
        (self.work / WORKING_ARCHIVE).chmod(0o644)  # as an earlier version left it: it already holds the journals

        target.write_bytes(zip_bytes(EARLIER))  # this morning's target, readable by all
        target.chmod(0o644)
        self.originals.update(EARLIER)
        self.assert_complete_run(self.run_job())
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)


class ScriptThatIsNoFileTest(JobTestCase):
    """Only a regular file of a script's size is read: nothing blocks, nothing is read whole."""

    def run_measured(self, script):
        process = subprocess.Popen([BINARY, script], cwd=self.work, env=headless_environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watchdog = threading.Timer(20, process.kill)  # a run that blocks is ended, and fails below
        watchdog.start()
        try:
            out, err = process.stdout.read(), process.stderr.read()
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            watchdog.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        return process.returncode, out.decode(), err.decode(), usage.ru_maxrss * 1024

    def test_a_device_a_fifo_or_a_huge_file_is_refused_at_once(self):
        os.mkfifo(self.work / "fifo.txt")
        huge = self.work / "huge.txt"
        huge.write_text(script_text([f"{self.src}/", "6", "Day", f"{self.dest}/", "After", "Day", "-1", "Delete"]))
        os.truncate(huge, 100 << 20)  # a script, then 100 MB of nothing
        self.add_sources(JOURNALS)
        for script, reason in (("/dev/zero", "not a regular file"), ("fifo.txt", "not a regular file"),
                               ("huge.txt", "larger than 1 MiB")):
            with self.subTest(script=script):
                code, out, err, peak = self.run_measured(script)
                self.assertEqual((code, out), (1, ""), err)
                self.assertTrue(err.startswith(f"Kestrune: The script file {script} ") and reason in err, err)
                self.assertLess(peak, 100 << 20, "the script was read whole")
                self.assertEqual({p.name: p.read_bytes() for p in self.src.iterdir()}, self.originals)


if __name__ == "__main__":
    unittest.main()
