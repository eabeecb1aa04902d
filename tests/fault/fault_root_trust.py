"""A root job over folders that other users control: the working folder, the folders above the source,
the script and a shared destination's store lock. What another user could swap or take is refused
before anything is touched, with the run's and the dry run's same words."""

import os
import pwd
import shutil
import subprocess
import unittest

from cli_support import run_orvandel
from fault_support import JobTestCase, archive_contents, target_name

JOURNALS = {"journal.log": b"08:02 opened\n" * 200, "till.log": b"58.40\n"}
MEMBER = "orvandel-member"  # a user of the group that may write the shared folders


def member():
    """A real user made for the test, once; None where users cannot be made here."""
    try:
        return pwd.getpwnam(MEMBER)
    except KeyError:
        pass
    if shutil.which("useradd") is None or subprocess.run(["useradd", "--system", "--no-create-home", MEMBER],
                                                          capture_output=True).returncode != 0:
        return None
    return pwd.getpwnam(MEMBER)


class RootTrustTest(JobTestCase):
    def setUp(self):
        super().setUp()
        self.member = member() if os.geteuid() == 0 else None
        if self.member is None:
            self.skipTest("needs root and a user made with useradd: a root job is tried against another user's folders")
        self.add_sources(JOURNALS)
        self.write_script()

    def assert_refused_by_run_and_dry_run(self, *named):
        run = self.run_job()
        dry = run_orvandel("-n", "daily.txt", cwd=self.work)
        self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
        self.assertEqual((dry.returncode, dry.stderr), (1, run.stderr))
        for name in named:
            self.assertIn(name, run.stderr)
        self.assert_originals_kept()
        self.assertFalse((self.dest / target_name()).exists())
        return run

    def test_a_working_folder_a_group_may_write_in_is_refused(self):
        jobs = self.root / "jobs"  # the script in a folder of root's own, apart from the working folder
        jobs.mkdir()
        shutil.move(self.work / "daily.txt", jobs / "daily.txt")
        os.chown(self.work, 0, self.member.pw_gid)
        self.work.chmod(0o775)  # root:staff 0775, no sticky bit
        for options in ([], ["-n"]):
            result = run_orvandel(*options, str(jobs / "daily.txt"), cwd=self.work)
            self.assertEqual(result.returncode, 1)
            self.assertIn("Will not keep the working archive Day.zip in this folder: the path goes through the folder "
                          "work, in which other users may rename files", result.stderr)
        self.assert_originals_kept()
        self.assertEqual(os.listdir(self.work), [])

    def test_a_working_folder_below_another_users_folder_is_refused(self):
        theirs = self.root / "theirs"
        theirs.mkdir()
        os.chown(theirs, self.member.pw_uid, self.member.pw_gid)  # they could rename the working folder away
        work = theirs / "work"
        work.mkdir()
        for options in ([], ["-n"]):
            result = run_orvandel(*options, str(self.work / "daily.txt"), cwd=work)
            self.assertEqual(result.returncode, 1)
            self.assertIn("Will not keep the working archive Day.zip in this folder: the path goes through the folder "
                          "theirs, which another user owns", result.stderr)
        self.assert_originals_kept()
        self.assertEqual(os.listdir(work), [])

    def test_a_source_below_a_folder_a_group_may_rename_in_is_refused(self):
        shared = self.root / "shared"
        shared.mkdir()
        os.chown(shared, 0, self.member.pw_gid)
        shared.chmod(0o2775)
        journals = shared / "journals"
        journals.mkdir()
        for name, data in JOURNALS.items():
            (journals / name).write_bytes(data)
        self.write_script(sourcepath=f"{journals}/")
        run = self.run_job()
        self.assertEqual(run.returncode, 1)
        self.assertIn("the path goes through the folder shared, in which other users may rename files", run.stderr)
        self.assertEqual({p.name: p.read_bytes() for p in journals.iterdir()}, JOURNALS)

    def test_a_script_another_user_controls_is_refused(self):
        theirs = self.root / "theirs.txt"
        shutil.copy(self.work / "daily.txt", theirs)
        os.chown(theirs, self.member.pw_uid, self.member.pw_gid)
        writable = self.root / "writable.txt"
        shutil.copy(self.work / "daily.txt", writable)
        writable.chmod(0o666)
        shared = self.root / "shared"
        shared.mkdir()
        os.chown(shared, self.member.pw_uid, self.member.pw_gid)
        shutil.copy(self.work / "daily.txt", shared / "daily.txt")
        (self.work / "link.txt").symlink_to(theirs)  # root's own link to the user's script
        cases = {"link.txt": "another user owns it", str(theirs): "another user owns it",
                 str(writable): "other users may write to it", str(shared / "daily.txt"): "which another user owns"}
        for script, why in cases.items():
            with self.subTest(script):
                for options in ([], ["-n"], ["--check"]):
                    result = run_orvandel(*options, script, cwd=self.work)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"Will not run the script {script}: ", result.stderr)
                    self.assertIn(why, result.stderr)
                self.assert_originals_kept()

    def test_another_users_store_lock_in_a_shared_destination_is_named_with_its_owner(self):
        self.dest.chmod(0o1777)
        lock = self.dest / ".orvandel-store.lock"
        lock.write_bytes(b"")
        os.chown(lock, self.member.pw_uid, self.member.pw_gid)
        self.assert_refused_by_run_and_dry_run(f"belongs to the user {MEMBER}")
        check = run_orvandel("--check", "daily.txt", cwd=self.work)
        self.assertEqual(check.returncode, 1)
        self.assertIn(f"belongs to the user {MEMBER}", check.stderr)

    def test_folders_of_roots_own_are_trusted(self):
        result = self.run_job()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(archive_contents(self.dest / target_name()), JOURNALS)


if __name__ == "__main__":
    unittest.main()
