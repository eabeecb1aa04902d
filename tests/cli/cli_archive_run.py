"""The batch job end to end: the real binary in scratch folders, checked with unzip and zipfile."""

import datetime
import os
import subprocess
import unittest
import zipfile

from cli_support import ScratchTestCase, run_orvandel, script_text, unzip_test, zip_contents

JOURNALS = {
    "journal_01.txt": b"08:02 opened\r\n12:15 table 4 58.40\r\n" * 200,
    "journal_02.txt": b"19:05 table 2 187.50\n" * 50,
    "binary.dat": bytes(range(256)) * 64,
    "empty.log": b"",
}


def stamp(days=-1, period="Day"):
    date = datetime.date.today() + datetime.timedelta(days=days)
    return {"Day": date.strftime("%Y_%m_%d"), "Month": date.strftime("%Y_%m"), "Year": str(date.year)}[period]


class ArchiveRunTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.work = self.root / "work"
        self.work.mkdir()
        for name, data in JOURNALS.items():
            self.write(f"journals/{name}", data)
        (self.root / "dest").mkdir()

    def run_job(self, factor="6", delete="Delete", days="-1", destpath=None, position="After", period="Day", prefix=()):
        destpath = destpath if destpath is not None else f"{self.root}/dest/"
        self.write("work/daily.txt", script_text([f"{self.root}/journals/", factor, "Day", destpath,
                                                  position, period, days, delete]))
        return run_orvandel("daily.txt", cwd=self.work, prefix=prefix)

    def assert_quiet_success(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def assert_holds_the_journals(self, archive):
        check = unzip_test(archive)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("No errors detected", check.stdout)
        self.assertEqual(zip_contents(archive), JOURNALS)

    def test_a_daily_job_stores_yesterdays_archive_and_deletes_the_originals(self):
        self.assert_quiet_success(self.run_job(delete="Delete"))
        target = self.root / "dest" / f"Day_{stamp()}.zip"
        self.assert_holds_the_journals(target)
        self.assertEqual(os.listdir(self.root / "journals"), [])
        self.assertEqual(sorted(os.listdir(self.work)), [".Day.zip.lock", "daily.txt"])  # no working archive left
        self.assertEqual(os.listdir(self.root / "dest"), [target.name])  # no temporary file either

    def test_leave_keeps_the_originals(self):
        for leave in ("Leave", "delete", ""):
            with self.subTest(delete=leave):
                result = self.run_job(delete=leave)
                if leave == "Leave":
                    self.assert_quiet_success(result)
                else:  # a word that only reads as Leave: the run says so, as the check does
                    self.assertEqual((result.returncode, result.stdout), (0, ""))
                    self.assertEqual(result.stderr, f'Kestrune: warning: The script daily.txt, line 8: "{leave}" is not '
                                                    "spelled Delete or Leave (case and blanks count): read as Leave, and "
                                                    "the originals stay\n")
                self.assertEqual(sorted(os.listdir(self.root / "journals")), sorted(JOURNALS))

    def test_names_follow_position_and_period(self):
        cases = [("Before", "Day", f"{stamp()}_Day.zip"), ("After", "Month", f"Day_{stamp(period='Month')}.zip"),
                 ("After", "Year", f"Day_{stamp(period='Year')}.zip")]
        for position, period, name in cases:
            with self.subTest(position=position, period=period):
                self.assert_quiet_success(self.run_job(delete="Leave", position=position, period=period))
                self.assert_holds_the_journals(self.root / "dest" / name)

    def test_an_empty_source_folder_ends_quietly_without_an_archive(self):
        for path in (self.root / "journals").iterdir():
            path.unlink()
        self.assert_quiet_success(self.run_job())
        self.assertEqual(os.listdir(self.root / "dest"), [])
        self.assertEqual(sorted(os.listdir(self.work)), [".Day.zip.lock", "daily.txt"])

    def test_level_0_stores_and_level_9_deflates(self):
        for factor, method in (("0", zipfile.ZIP_STORED), ("-3", zipfile.ZIP_STORED), ("9", zipfile.ZIP_DEFLATED),
                               ("12", zipfile.ZIP_DEFLATED)):
            with self.subTest(factor=factor):
                self.assert_quiet_success(self.run_job(factor=factor, delete="Leave"))
                target = self.root / "dest" / f"Day_{stamp()}.zip"
                self.assert_holds_the_journals(target)
                with zipfile.ZipFile(target) as z:
                    # an empty file is stored whatever the level, as other Zip tools do
                    self.assertEqual({i.compress_type for i in z.infolist() if i.file_size}, {method})
                target.unlink()  # else the next run adds nothing to the same day's archive

    def test_the_archive_is_the_same_on_one_core_or_all_of_them(self):
        # A file past the whole-file limit takes the streamed path; the rest are compressed whole.
        big = b"".join(b"%08d kitchen order table %d paid\n" % (i, i % 97) for i in range(200000))
        self.write("journals/big.log", big)
        archives = []
        for one_core_or_all in (["taskset", "-c", "0"], []):
            self.assert_quiet_success(self.run_job(delete="Leave", prefix=one_core_or_all))
            target = self.root / "dest" / f"Day_{stamp()}.zip"
            self.assertEqual(zip_contents(target), {**JOURNALS, "big.log": big})
            archives.append(target.read_bytes())
            target.unlink()
        self.assertEqual(archives[0], archives[1])

    def test_a_leftover_working_archive_is_stored_with_the_new_files(self):
        self.assert_quiet_success(self.run_job(delete="Delete"))
        (self.root / "dest" / f"Day_{stamp()}.zip").rename(self.work / "Day.zip")  # as a failed store leaves it
        self.write("journals/journal_03.txt", b"the next day")
        self.assert_quiet_success(self.run_job(delete="Delete"))
        contents = zip_contents(self.root / "dest" / f"Day_{stamp()}.zip")
        self.assertEqual(contents, {**JOURNALS, "journal_03.txt": b"the next day"})
        self.assertEqual(sorted(os.listdir(self.work)), [".Day.zip.lock", "daily.txt"])

    def test_a_backslash_in_a_name_is_stored_as_an_underscore_that_every_reader_reads_alike(self):
        # bsdtar (libarchive) takes a backslash for a folder separator; "till_4.log" keeps its own name.
        odd = {"till\\4.log": b"table 4\n", "till_4.log": b"the till named so\n", "\\lead.log": b"lead\n",
               "trail\\": b"trail\n"}
        for name, data in odd.items():
            self.write(f"journals/{name}", data)
        self.assert_quiet_success(self.run_job())
        target = self.root / "dest" / f"Day_{stamp()}.zip"
        stored = {**JOURNALS, "till_4 (2).log": b"table 4\n", "till_4.log": b"the till named so\n",
                  "_lead.log": b"lead\n", "trail_": b"trail\n"}
        self.assertEqual(unzip_test(target).returncode, 0)
        self.assertEqual(zip_contents(target), stored)
        listed = subprocess.run(["bsdtar", "-tf", str(target)], capture_output=True, text=True, check=True).stdout
        self.assertEqual(sorted(listed.splitlines()), sorted(stored))
        self.assertEqual(os.listdir(self.root / "journals"), [])

    def test_latin_1_names_in_the_script_are_bytes_kept_as_they_are(self):
        # A script written on Windows in its code page: Destname, Destpath and the script's own name
        # are bytes that are not UTF-8. A leftover that an earlier run of this very script left, with
        # its record of the script, is taken along, and the archive is stored under those bytes.
        root, work = bytes(self.root), bytes(self.work)
        dest = root + b"/archiv\xe9s/"
        os.mkdir(dest)
        script = b"t\xe2che.txt"
        lines = [root + b"/journals/", b"6", b"Caf\xe9", dest, b"After", b"Day", b"-1", b"Delete"]
        with open(work + b"/" + script, "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))
        with zipfile.ZipFile(os.fsdecode(work + b"/Caf\xe9.zip"), "w") as leftover:
            leftover.writestr("journal_00.txt", b"the day before")
        with open(work + b"/.Caf\xe9.zip.lock", "wb") as lock:
            lock.write(b"Orvandel job script: " + script + b"\0")
        result = run_orvandel(os.fsdecode(script), cwd=self.work)
        self.assert_quiet_success(result)
        target = dest + b"Caf\xe9_" + stamp().encode() + b".zip"
        self.assertEqual(zip_contents(os.fsdecode(target)), {**JOURNALS, "journal_00.txt": b"the day before"})
        self.assertEqual(os.listdir(dest), [os.path.basename(target)])


if __name__ == "__main__":
    unittest.main()
