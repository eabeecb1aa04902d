"""A restore where the target folder's file system has no links, where a restored file cannot be
flushed, where the restore is killed at each of its steps, where another user controls the folder:
each file still takes its name only once checked, never over another, a restore run again restores
what is missing and nothing twice, and no temporary file is left."""

import io
import os
import shutil
import stat
import subprocess
import unittest
import zipfile

from cli_support import BINARY, ScratchTestCase, headless_environment, run_orvandel
from fault_root_trust import member
from fault_support import StepPause, killed_on_exit, preload

JOURNALS = {f"till{t}.log": f"till {t} journal of 2026-03-14\r\n".encode() * 400 for t in (1, 2, 3)}


def zip_bytes(entries):
    """name -> bytes, or -> (bytes, Unix mode), as a Zip archive's bytes; a list of pairs for names given twice."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (entries.items() if isinstance(entries, dict) else entries):
            info = zipfile.ZipInfo(name, (2026, 3, 14, 22, 0, 0))
            if isinstance(data, tuple):
                data, mode = data
                info.create_system, info.external_attr = 3, (stat.S_IFREG | mode) << 16
            z.writestr(info, data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


class RestoreFaultTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        month = zip_bytes({"Day_2026_03_14.zip": zip_bytes(JOURNALS)})
        self.write("Year_2026.zip", zip_bytes({"Month_2026_03.zip": month}))
        self.out = self.root / "out"
        self.out.mkdir()

    def restore(self, **faults):
        return run_orvandel("--restore", "2026-03-14", "--to", "out", "Year_2026.zip", cwd=self.root, env={**os.environ, **preload(**faults)})

    def names(self, folder=None):
        return sorted(p.name for p in (folder or self.out).iterdir())

    def assert_restored_once(self):
        self.assertEqual(self.names(), sorted(JOURNALS))  # nothing twice, no temporary, no lock
        for name, data in JOURNALS.items():
            self.assertEqual((self.out / name).read_bytes(), data)

    def test_without_links_the_checked_file_is_renamed_and_never_over_another(self):
        (self.out / "till2.log").write_bytes(b"a file of the user's\n")
        result = self.restore(ORVANDEL_FAIL_LINK="till*")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), ["till1.log", "till2 (2).log", "till2.log", "till3.log"])
        self.assertEqual((self.out / "till2.log").read_bytes(), b"a file of the user's\n")
        self.assertEqual((self.out / "till2 (2).log").read_bytes(), JOURNALS["till2.log"])
        self.assertEqual((self.out / "till3.log").read_bytes(), JOURNALS["till3.log"])

    def test_a_file_that_cannot_be_flushed_takes_no_name_and_leaves_nothing(self):
        result = self.restore(ORVANDEL_FAIL_FSYNC="*/.orvandel-restore-*")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"cannot restore Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > till{t}.log: "
                          "cannot write it: Input/output error" for t in (1, 2, 3)])
        self.assertEqual(list(self.out.iterdir()), [])

    # Killed as it makes the second file's temporary, has written it, has named it; and before it
    # began: run again, it restores what is missing, leaves what it restored, and leaves nothing else.
    def test_a_restore_killed_at_each_of_its_steps_is_taken_up_again(self):
        layers = "Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > "
        for point, count, done in (("restore-folder", 1, 0), ("restore-temporary", 2, 1), ("restore-written", 2, 1),
                                   ("restore-named", 2, 2)):
            with self.subTest(point=point):
                shutil.rmtree(self.out)
                self.out.mkdir()
                pause = StepPause(self.root / f"pause-{point}", point)
                command = [BINARY, "--restore", "2026-03-14", "--to", "out", "Year_2026.zip"]
                env = headless_environment(**pause.environment, ORVANDEL_PAUSE_COUNT=str(count))
                with killed_on_exit(subprocess.Popen(command, cwd=self.root, env=env, stdout=subprocess.PIPE,
                                                     stderr=subprocess.PIPE)) as process:
                    self.assertTrue(pause.reached(process))
                    process.kill()
                    process.communicate()
                again = run_orvandel("--restore", "2026-03-14", "--to", "out", "Year_2026.zip", cwd=self.root)
                self.assertEqual((again.returncode, again.stderr), (0, ""))
                self.assertEqual(again.stdout.splitlines(),
                                 [f"restored{' already' if t <= done else ''} {layers}till{t}.log -> out/till{t}.log"
                                  for t in (1, 2, 3)])
                self.assert_restored_once()

    def test_what_an_earlier_version_left_of_a_restore_is_removed_and_nothing_else(self):
        (self.out / ".till2.log.orvandel-restore-AbC123").write_bytes(b"half a journal")
        (self.out / ".orvandel-restore-XyZ789").write_bytes(b"another half")
        (self.out / ".till2.log.orvandel-restore-notmine").write_bytes(b"no temporary of ours")
        result = self.restore()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(self.names(), [".till2.log.orvandel-restore-notmine", *sorted(JOURNALS)])

    def test_a_restored_file_is_no_more_readable_than_its_archive_and_its_entry(self):
        self.write("modes/Day_2026_03_14.zip", zip_bytes({"payroll.log": (b"wages\n", 0o644), "till.log": (b"58.40\n", 0o640),
                                                         "notes.txt": b"no mode recorded\n"}))
        (self.root / "modes" / "Day_2026_03_14.zip").chmod(0o600)
        self.write("open/Day_2026_03_14.zip", zip_bytes({"till.log": (b"58.40\n", 0o640), "menu.txt": (b"soup\n", 0o755)}))
        for archive, expected in (("modes", {"notes.txt": 0o600, "payroll.log": 0o600, "till.log": 0o600}),
                                  ("open", {"menu.txt": 0o644, "till.log": 0o640})):
            with self.subTest(archive=archive):
                out = self.root / f"out-{archive}"
                result = run_orvandel("--restore", "*", "--to", out.name, archive, cwd=self.root,
                                      env=headless_environment(), prefix=("sh", "-c", 'umask 022; exec "$@"', "sh"))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual({p.name: stat.S_IMODE(p.stat().st_mode) for p in out.iterdir()}, expected)

    def test_names_the_folder_cannot_hold_or_a_line_cannot_show_and_the_longest_ones_restore(self):
        longest = "j" * 251 + ".log"  # 255 bytes: its temporary's name must be shorter still
        self.write("names/Day_2026_03_14.zip", zip_bytes({"till\n1.log": b"forged?\n", "bill\u202egol.txt": b"turned\n",
                                                          longest: b"long\n"}))
        result = run_orvandel("--restore", "*", "--to", "named", "names", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout.splitlines(),
                         ["restored names/Day_2026_03_14.zip > till\\x0A1.log -> named/till_1.log",
                          "restored names/Day_2026_03_14.zip > bill\\xE2\\x80\\xAEgol.txt -> named/bill\\xE2\\x80\\xAEgol.txt",
                          f"restored names/Day_2026_03_14.zip > {longest} -> named/{longest}"])
        self.assertEqual(self.names(self.root / "named"), sorted(["till_1.log", "bill\u202egol.txt", longest]))

    def test_many_entries_of_one_name_each_get_the_next_free_name(self):
        many = [("till.log", f"receipt {n}\n".encode()) for n in range(3000)]
        self.write("many/Day_2026_03_14.zip", zip_bytes(many))
        (self.root / "crowded").mkdir()
        (self.root / "crowded" / "till (2).log").write_bytes(b"a file of the user's\n")
        result = run_orvandel("--restore", "till.log", "--to", "crowded", "many", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        names = ["till.log"] + [f"till ({n}).log" for n in range(3, 3002)]
        self.assertEqual([line.rsplit("/", 1)[1] for line in result.stdout.splitlines()], names)
        self.assertEqual((self.root / "crowded" / "till (3001).log").read_bytes(), b"receipt 2999\n")
        self.assertEqual((self.root / "crowded" / "till (2).log").read_bytes(), b"a file of the user's\n")

    def test_a_folder_to_restore_into_is_made_where_it_is_missing(self):
        result = run_orvandel("--restore", "2026-03-14", "--to", "handover/2026/march", "Year_2026.zip", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(self.names(self.root / "handover" / "2026" / "march"), sorted(JOURNALS))


class RootRestoreTest(ScratchTestCase):
    """Root restoring into a folder that another user controls, or that is swapped once it was checked."""

    def setUp(self):
        super().setUp()
        self.member = member() if os.geteuid() == 0 else None
        if self.member is None:
            self.skipTest("needs root and a user made with useradd: a root restore is tried against another user's folders")
        self.write("Year_2026.zip", zip_bytes({"Month_2026_03.zip": zip_bytes({"Day_2026_03_14.zip": zip_bytes(JOURNALS)})}))

    def test_a_folder_another_user_controls_is_refused_in_the_runs_words(self):
        handover = self.root / "home" / "anna" / "handover"
        handover.mkdir(parents=True)
        os.chown(handover, self.member.pw_uid, self.member.pw_gid)
        result = run_orvandel("--restore", "2026-03-14", "--to", "home/anna/handover", "Year_2026.zip", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, "Kestrune: Will not restore into home/anna/handover: the path goes through the folder "
                                        "handover, which another user owns.\n")
        self.assertEqual(list(handover.iterdir()), [])

    # The seam stands where the folder has been opened and checked: a swap then changes nothing.
    def test_a_folder_swapped_for_a_link_once_checked_is_not_followed(self):
        handover, secret = self.root / "srv" / "handover", self.root / "srv" / "secret"
        handover.mkdir(parents=True)
        secret.mkdir(mode=0o700)
        pause = StepPause(self.root / "pause", "restore-folder")
        command = [BINARY, "--restore", "2026-03-14", "--to", "srv/handover", "Year_2026.zip"]
        with killed_on_exit(subprocess.Popen(command, cwd=self.root, env=headless_environment(**pause.environment),
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)) as process:
            self.assertTrue(pause.reached(process))
            handover.rename(self.root / "srv" / "handover.checked")
            handover.symlink_to(secret)
            pause.resume()
            out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, err), (0, ""))
        self.assertEqual(list(secret.iterdir()), [])
        self.assertEqual(sorted(p.name for p in (self.root / "srv" / "handover.checked").iterdir()), sorted(JOURNALS))

if __name__ == "__main__":
    unittest.main()
