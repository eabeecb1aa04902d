"""--verify, --find and --restore read archives back one way: the same archives of a folder, the same layers
of archives inside archives as deep as each other, and an archive that readers could read differently
refused by all of them and by the run's own check, never read one reader's way."""

import datetime
import io
import struct
import unittest
import zipfile

from cli_support import ScratchTestCase, run_orvandel, script_text
from foreign_archives import Entry, assemble, readers_verdicts

WHEN = (2026, 3, 14, 22, 0, 0)


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, WHEN), data, compress_type=method)
    return buffer.getvalue()


def nested(depth):
    """till1.log in an archive `depth` archives deep, the one on the disk the first."""
    data = zip_bytes({"till1.log": b"deep down\n"})
    for level in range(depth - 1, 0, -1):
        data = zip_bytes({f"Layer_{level}.zip": data})
    return data


def updated_by_appending():
    """An archive updated as some tools update one: the new version of till1.log and a second central directory
    (naming it and the old till2.log) appended after the first, which stays where it was. unzip, zipfile and
    bsdtar take the new till1.log, 7-Zip the old one."""
    old = Entry(b"till1.log", b"the old journal\n")
    first = assemble([old, Entry(b"till2.log", b"the second till\n")])
    new = Entry(b"till1.log", b"the new journal, as unzip has it\n")
    at = len(first)
    local = b"PK\3\4" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, new.crc, len(new.data), len(new.data), 9, 0)
    appended = first + local + b"till1.log" + new.data
    old_directory = first[first.index(b"PK\1\2"):first.rindex(b"PK\5\6")]
    till2 = old_directory[old_directory.index(b"PK\1\2", 4):]
    record = b"PK\1\2" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, 0, 0, 0, 0, new.crc, len(new.data), len(new.data), 9, 0, 0,
                                     0, 0, 0, at) + b"till1.log"
    directory = till2 + record
    return appended + directory + b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, 2, 2, len(directory), len(appended), 0)


class ReadBackTest(ScratchTestCase):
    def test_verify_and_find_take_the_same_archives_of_a_folder(self):
        self.write("archive/Day_2026_03_14.ZIP", zip_bytes({"till1.log": b"upper case\n"}))
        self.write("archive/Day_2026_03_15.zip", zip_bytes({"till1.log": b"lower case\n"}))
        self.write("archive/2026/Day_2026_03_16.Zip", zip_bytes({"till1.log": b"below\n"}))
        verify = run_orvandel("--verify", "archive", cwd=self.root)
        find = run_orvandel("--find", "till1.log", "archive", cwd=self.root)
        self.assertEqual((verify.returncode, find.returncode, find.stderr), (0, 0, ""))
        checked = [line.split(" ", 1)[1] for line in verify.stdout.splitlines()]
        found = [line.split(" > ")[0] for line in find.stdout.splitlines()]
        self.assertEqual(checked, found)
        self.assertEqual(found, ["archive/2026/Day_2026_03_16.Zip", "archive/Day_2026_03_14.ZIP", "archive/Day_2026_03_15.zip"])

    def test_an_archive_six_deep_is_verified_and_found_alike(self):
        self.write("Year_2026.zip", nested(6))
        verify = run_orvandel("--verify", "Year_2026.zip", cwd=self.root)
        find = run_orvandel("--find", "till1.log", "Year_2026.zip", cwd=self.root)
        self.assertEqual((verify.returncode, verify.stdout), (0, "ok Year_2026.zip\n"))
        self.assertEqual((find.returncode, find.stderr), (0, ""))
        self.assertTrue(find.stdout.startswith("Year_2026.zip > Layer_1.zip > Layer_2.zip > Layer_3.zip > Layer_4.zip > "
                                               "Layer_5.zip > till1.log  10  "), find.stdout)
        # Deeper than the walk goes, both stop alike, exit 1.
        self.write("Year_2026.zip", nested(17))
        verify = run_orvandel("--verify", "Year_2026.zip", cwd=self.root)
        find = run_orvandel("--find", "till1.log", "Year_2026.zip", cwd=self.root)
        self.assertEqual((verify.returncode, find.returncode, find.stdout), (1, 1, ""))
        self.assertIn("archives nested more than 16 deep", verify.stdout)
        self.assertTrue(find.stderr.endswith(": archives nested more than 16 deep\n"), find.stderr)

    def test_an_archive_with_two_central_directories_is_refused_by_every_command_alike(self):
        archive = updated_by_appending()
        self.write("archive/Day_2026_03_14.zip", archive)
        with zipfile.ZipFile(io.BytesIO(archive)) as z:  # every reader reads it, each its own way
            self.assertEqual(z.read("till1.log"), b"the new journal, as unzip has it\n")
        self.assertEqual(set(readers_verdicts(str(self.root / "archive" / "Day_2026_03_14.zip")).values()), {0})
        reason = "132 bytes at offset 110 belong to no entry"
        verify = run_orvandel("--verify", "archive", cwd=self.root)
        find = run_orvandel("--find", "till1.log", "archive", cwd=self.root)
        (self.root / "out").mkdir()
        restore = run_orvandel("--restore", "till1.log", "--to", "out", "archive", cwd=self.root)
        self.assertEqual((verify.returncode, find.returncode, restore.returncode), (1, 1, 1))
        self.assertIn(reason, verify.stdout)
        for result in (find, restore):
            self.assertEqual((result.stdout, result.stderr), ("", f"cannot read archive/Day_2026_03_14.zip: {reason}\n"))
        self.assertEqual(list((self.root / "out").iterdir()), [])
        # And a run's check, which would add to it as its target: refused, left as it is.
        self.write("journals/till3.log", "58.40\n")
        self.write("day.txt", script_text(["journals/", "6", "Day", "archive/", "After", "Day", "0", "Leave"]))
        target = self.root / "archive" / f"Day_{datetime.date.today():%Y_%m_%d}.zip"
        target.write_bytes(archive)
        run = run_orvandel("day.txt", cwd=self.root)
        self.assertEqual(run.returncode, 1)
        self.assertIn(reason, run.stderr)
        self.assertEqual(target.read_bytes(), archive)


if __name__ == "__main__":
    unittest.main()
