"""What a restore years later depends on: exact modification times and entries no larger than their files,
read back by every common Zip tool."""

import os
import random
import subprocess
import unittest
import zipfile
from datetime import datetime, timezone

from cli_support import ScratchTestCase, headless_environment, run_orvandel, script_text, unzip_test

EXACT_TIMES = {
    "old.log": datetime(1975, 6, 1, 12, 0, 1, tzinfo=timezone.utc),      # before the DOS field's 1980
    "dst.log": datetime(2026, 3, 29, 1, 30, 0, tzinfo=timezone.utc),     # a daylight-saving night in Europe
}


def unzip_list(archive):
    return subprocess.run(["unzip", "-l", str(archive)], capture_output=True, text=True, env={**os.environ, "TZ": "UTC"},
                          check=True).stdout


class FidelityTest(ScratchTestCase):
    def setUp(self):
        super().setUp()
        for name, when in EXACT_TIMES.items():
            path = self.write(f"src/{name}", f"{name}: 12:00 lunch service\n" * 200)
            os.utime(path, (when.timestamp(), when.timestamp()))
        self.write("src/random.bin", random.Random(16).randbytes(300_000))
        self.write("work/s.txt", script_text([f"{self.root}/src/", "6", "Day", f"{self.root}/dest/", "After", "Day",
                                              "0", "Leave"]))
        (self.root / "dest").mkdir()
        result = run_orvandel("s.txt", cwd=self.root / "work")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        [self.archive] = (self.root / "dest").iterdir()

    def test_every_reader_opens_the_archive(self):
        self.assertEqual(unzip_test(self.archive).returncode, 0)
        with zipfile.ZipFile(self.archive) as z:
            self.assertIsNone(z.testzip())
        for command in (["7z", "t", str(self.archive)], ["bsdtar", "-tf", str(self.archive)]):
            with self.subTest(reader=command[0]):
                checked = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_unzip_restores_the_exact_times_in_any_time_zone(self):
        details = subprocess.run(["zipinfo", "-v", str(self.archive)], capture_output=True, text=True).stdout
        self.assertEqual(details.count("The local extra field has UTC/GMT modification time"), 3)
        for zone in ("Europe/Stockholm", "UTC"):
            with self.subTest(zone=zone):
                out = self.root / f"restored-{zone.replace('/', '-')}"
                subprocess.run(["unzip", "-qo", str(self.archive), "-d", str(out)], check=True,
                               env={**os.environ, "TZ": zone})
                for name, when in EXACT_TIMES.items():
                    self.assertEqual(os.stat(out / name).st_mtime, when.timestamp(), name)

    def test_a_second_run_of_the_day_keeps_every_entrys_exact_time(self):
        late = datetime(2026, 3, 29, 2, 30, 0, tzinfo=timezone.utc)
        path = self.write("src/late.log", "came in late\n")
        os.utime(path, (late.timestamp(), late.timestamp()))
        result = run_orvandel("s.txt", cwd=self.root / "work")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        details = subprocess.run(["zipinfo", "-v", str(self.archive)], capture_output=True, text=True).stdout
        self.assertEqual(details.count("The local extra field has UTC/GMT modification time"), 4)
        out = self.root / "restored"
        subprocess.run(["unzip", "-qo", str(self.archive), "-d", str(out)], check=True)
        for name, when in {**EXACT_TIMES, "late.log": late}.items():
            self.assertEqual(os.stat(out / name).st_mtime, when.timestamp(), name)

    def test_a_time_the_dos_field_cannot_hold_goes_in_as_its_bound_and_exact_where_every_reader_agrees(self):
        # name: (modification time, the DOS field's date and time, whether unzip restores the exact second)
        cases = {"1965.log": (datetime(1965, 6, 1, 12, 0, 1), (1980, 1, 1, 0, 0, 0), False),
                 "2050.log": (datetime(2050, 6, 1, 12, 0, 1), (2050, 6, 1, 12, 0, 0), True),
                 "2110.log": (datetime(2110, 6, 1, 12, 0, 1), (2107, 12, 31, 23, 59, 58), False),
                 "2200.log": (datetime(2200, 6, 1, 12, 0, 1), (2107, 12, 31, 23, 59, 58), False)}
        for path in (self.root / "src").iterdir():
            path.unlink()
        for name, (when, _, _) in cases.items():
            path = self.write(f"src/{name}", name)
            stamp = when.replace(tzinfo=timezone.utc).timestamp()
            os.utime(path, (stamp, stamp))
        self.archive.unlink()
        result = run_orvandel("s.txt", cwd=self.root / "work", env=headless_environment(TZ="UTC"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with zipfile.ZipFile(self.archive) as z:
            self.assertEqual({i.filename: i.date_time for i in z.infolist()}, {n: c[1] for n, c in cases.items()})
        listed = unzip_list(self.archive)
        for name, (when, dos, exact) in cases.items():
            self.assertIn(f"{when if exact else datetime(*dos):%Y-%m-%d %H:%M}   {name}", listed)
        # Restored, the exact second where the extended timestamp holds it (the DOS field's two-second
        # steps lose it), else the DOS field's time: by tools that read its 32 bits as signed and unsigned.
        for command in (["unzip", "-qo", str(self.archive), "-d"], ["bsdtar", "-xf", str(self.archive), "-C"]):
            out = self.root / f"restored-{command[0]}"
            out.mkdir()
            subprocess.run([*command, str(out)], check=True, env={**os.environ, "TZ": "UTC"})
            for name, (when, dos, exact) in cases.items():
                with self.subTest(reader=command[0], name=name):
                    restored = datetime.fromtimestamp(os.stat(out / name).st_mtime, timezone.utc).replace(tzinfo=None)
                    if command[0] == "unzip" and dos[0] > 2100:
                        continue  # unzip's own reading of the DOS field is a day late after February 2100
                    self.assertEqual(restored, when if exact else datetime(*dos))

    def test_a_file_that_does_not_shrink_is_stored_and_a_log_deflated(self):
        with zipfile.ZipFile(self.archive) as z:
            methods = {info.filename: info.compress_type for info in z.infolist()}
            self.assertEqual(z.getinfo("random.bin").compress_size, 300_000)
        self.assertEqual(methods, {"random.bin": zipfile.ZIP_STORED, "old.log": zipfile.ZIP_DEFLATED,
                                   "dst.log": zipfile.ZIP_DEFLATED})


if __name__ == "__main__":
    unittest.main()
