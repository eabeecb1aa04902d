"""--find and --restore through archives inside archives, written here by Python's zipfile."""

import datetime
import io
import os
import struct
import time
import unittest
import zipfile

from cli_support import ScratchTestCase, headless_environment, run_orvandel
from foreign_archives import Entry, assemble

# 2026-03-14 22:00:00 local time, as a Zip entry keeps it.
WHEN = (2026, 3, 14, 22, 0, 0)


def journal(till, day):
    return "".join(f"till {till} {day} receipt {n}\r\n" for n in range(300)).encode()


def evening_of(day):
    """The time a till closes its journal of `day` ("2026-03-14"): 22:00 that day."""
    return tuple(int(part) for part in day.split("-")) + (22, 0, 0)


def morning_after(name):
    """The time a job stores the archive of a day or a month (Day_2026_03_14.zip): 00:15 the next day."""
    parts = [int(part) for part in name[:-4].split("_")[1:]]
    first = datetime.date(*(parts + [1] * (3 - len(parts))))
    after = first + datetime.timedelta(days=1) if len(parts) == 3 else (first + datetime.timedelta(days=32)).replace(day=1)
    return (after.year, after.month, after.day, 0, 15, 0)


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED, when=None):
    """name -> bytes, as the bytes of a Zip archive; each entry's time `when(name)`, or WHEN."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, when(name) if when else WHEN), data, compress_type=method)
    return buffer.getvalue()


def day_archive(day, tills=3):
    return zip_bytes({f"till{t}.log": journal(t, day) for t in range(1, tills + 1)}, when=lambda _: evening_of(day))


class FindTest(ScratchTestCase):
    def year(self, months=None):
        """archive/Year_2026.zip > Month_2026_MM.zip > Day_2026_MM_DD.zip > tillN.log, two days a month."""
        months = months or {}
        year = {}
        for month in range(1, 13):
            days = {f"Day_2026_{month:02}_{d:02}.zip": day_archive(f"2026-{month:02}-{d:02}") for d in (14, 15)}
            days.update(months.get(month, {}))
            year[f"Month_2026_{month:02}.zip"] = zip_bytes(days, when=morning_after)
        return self.write("archive/Year_2026.zip", zip_bytes(year, when=morning_after))

    def test_finds_and_restores_one_day_by_name_and_by_date(self):
        self.year()
        layers = "archive/Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > "
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.mktime(WHEN + (0, 0, -1))))
        for pattern in ("2026-03-14", "2026_03_14", "Day_2026_03_14.zip"):
            with self.subTest(pattern):
                result = run_orvandel("--find", pattern, "archive", cwd=self.root)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                lines = result.stdout.splitlines()
                if pattern.endswith(".zip"):
                    self.assertEqual([line.split("  ")[0] for line in lines], [layers.rstrip(" >")])
                    continue
                self.assertEqual(lines, [f"{layers}till{t}.log  {len(journal(t, '2026-03-14'))}  {stamp}" for t in (1, 2, 3)])
        by_name = run_orvandel("--find", "till?.log", "archive/Year_2026.zip", cwd=self.root)
        self.assertEqual((by_name.returncode, len(by_name.stdout.splitlines())), (0, 72))

        self.write("out/.keep", "")
        result = run_orvandel("--restore", "2026-03-14", "--to", "out", "archive", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout.splitlines(), [f"restored {layers}till{t}.log -> out/till{t}.log" for t in (1, 2, 3)])
        for t in (1, 2, 3):
            path = self.root / "out" / f"till{t}.log"
            self.assertEqual(path.read_bytes(), journal(t, "2026-03-14"))
            self.assertEqual(time.localtime(path.stat().st_mtime)[:6], WHEN)
        again = run_orvandel("--restore", "till1.log", "--to", "out", "archive/Year_2026.zip", cwd=self.root)
        self.assertEqual(again.returncode, 0)
        self.assertEqual((self.root / "out" / "till1 (2).log").read_bytes(), journal(1, "2026-01-14"))
        self.assertEqual((self.root / "out" / "till1.log").read_bytes(), journal(1, "2026-03-14"))  # not written over
        self.assertEqual(sorted(p.name for p in (self.root / "out").iterdir() if p.name.startswith(".")), [".keep"])

    def test_a_damaged_layer_is_named_and_the_rest_is_found_and_restored(self):
        bad_crc = bytearray(day_archive("2026-02-15"))  # the CRC of both records, which agree, not the data's
        local, central = bad_crc.find(b"till2.log") - 30, bad_crc.rfind(b"till2.log") - 46
        bad_crc[local + 14:local + 18] = bad_crc[central + 16:central + 20] = b"\xff\xff\xff\xff"
        self.year({2: {"Day_2026_02_14.zip": b"PK\x03\x04 not an archive", "Day_2026_02_15.zip": bytes(bad_crc)}})
        february = "archive/Year_2026.zip > Month_2026_02.zip > "
        found = run_orvandel("--find", "2026-02", "archive", cwd=self.root)
        self.assertEqual(found.returncode, 1)
        self.assertRegex(found.stderr, rf"^cannot read {february}Day_2026_02_14.zip: .+\n$")
        self.assertEqual([line.split("  ")[0] for line in found.stdout.splitlines()],
                         [f"{february}Day_2026_02_15.zip > till{t}.log" for t in (1, 2, 3)])

        restored = run_orvandel("--restore", "2026-02", "--to", ".", "archive", cwd=self.root)
        self.assertEqual(restored.returncode, 1)
        self.assertEqual(restored.stderr.splitlines()[1], f"cannot restore {february}Day_2026_02_15.zip > till2.log: CRC error")
        self.assertEqual(sorted(p.name for p in self.root.iterdir()), ["archive", "till1.log", "till3.log"])
        self.assertEqual((self.root / "till3.log").read_bytes(), journal(3, "2026-02-15"))

    # Wherever a journal was filed: a Day archive in the next month's archive, a catch-up run's archive
    # stamped days later, a journal written past midnight; found by the stamp it was filed under and by
    # its own time.
    def test_a_journal_is_found_by_its_stamp_and_by_its_own_time_wherever_it_was_filed(self):
        def day(name, journals):
            """A Day archive of journals, each (till, its day, its time of day)."""
            return name, zip_bytes({f"till{t}_{d[8:]}.log": journal(t, d) for t, d, _ in journals},
                                   when=lambda entry: next(tuple(map(int, d.split("-"))) + w for t, d, w in journals
                                                           if entry == f"till{t}_{d[8:]}.log"))
        evening, past_midnight = (22, 0, 0), (0, 5, 0)
        march_31 = day("Day_2026_03_31.zip", [(1, "2026-03-31", evening)])
        catch_up = day("Day_2026_03_20.zip", [(1, "2026-03-17", evening), (1, "2026-03-18", evening), (1, "2026-03-19", evening)])
        late = day("Day_2026_03_14.zip", [(2, "2026-03-15", past_midnight)])
        month_3 = zip_bytes(dict([catch_up, late]), when=morning_after)
        month_4 = zip_bytes(dict([march_31, day("Day_2026_04_01.zip", [(1, "2026-04-01", evening)])]), when=morning_after)
        december_31 = day("Day_2026_12_31.zip", [(3, "2026-12-31", evening)])
        self.write("archive/Year_2026.zip", zip_bytes({"Month_2026_03.zip": month_3, "Month_2026_04.zip": month_4},
                                                     when=morning_after))
        self.write("archive/Year_2027.zip", zip_bytes({"Month_2026_12.zip": zip_bytes(dict([december_31]), when=morning_after)},
                                                     when=lambda _: (2027, 1, 1, 0, 45, 0)))
        cases = {
            "2026-03-31": ["Year_2026.zip > Month_2026_04.zip > Day_2026_03_31.zip > till1_31.log"],
            "2026-03-18": ["Year_2026.zip > Month_2026_03.zip > Day_2026_03_20.zip > till1_18.log"],
            "2026-03-14": ["Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > till2_15.log"],
            "2026-03-15": ["Year_2026.zip > Month_2026_03.zip > Day_2026_03_14.zip > till2_15.log"],
            "2026-04": ["Year_2026.zip > Month_2026_04.zip > Day_2026_04_01.zip > till1_01.log"],
            "2026-12-31": ["Year_2027.zip > Month_2026_12.zip > Day_2026_12_31.zip > till3_31.log"],
        }
        for date, hits in cases.items():
            with self.subTest(date):
                result = run_orvandel("--find", date, "archive", cwd=self.root)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual([line.split("  ")[0] for line in result.stdout.splitlines()], [f"archive/{hit}" for hit in hits])
        year = run_orvandel("--find", "2026", "archive", cwd=self.root)
        self.assertEqual(len(year.stdout.splitlines()), 7)  # every journal of the year, the one filed in 2027's too

    def test_the_time_shown_and_restored_is_the_extended_timestamps_to_the_second(self):
        exact = int(time.mktime((2026, 3, 14, 23, 2, 11, 0, 0, -1)))
        timestamp = struct.pack("<HHBI", 0x5455, 5, 1, exact)  # the DOS time beside it is of another day
        self.write("Day_2026_03_14.zip", assemble([Entry(b"till1.log", b"58.40\n", extra=timestamp)]))
        result = run_orvandel("--find", "till1.log", "Day_2026_03_14.zip", cwd=self.root)
        self.assertEqual(result.stdout, "Day_2026_03_14.zip > till1.log  6  2026-03-14 23:02:11\n")
        result = run_orvandel("--restore", "till1.log", "--to", "out", "Day_2026_03_14.zip", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual((self.root / "out" / "till1.log").stat().st_mtime, exact)

    def test_stored_inner_archives_are_read_where_they_lie(self):
        stored = zipfile.ZIP_STORED
        days = {"Day_2026_03_14.zip": day_archive("2026-03-14"), "Day_2026_03_15.zip": day_archive("2026-03-15")[:-30]}
        self.write("Year_2026.zip", zip_bytes({"Month_2026_03.zip": zip_bytes(days, stored)}, stored))
        result = run_orvandel("--restore", "till?.log", "--to", ".", "Year_2026.zip", cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^cannot read Year_2026.zip > Month_2026_03.zip > Day_2026_03_15.zip: .+\n$")
        for t in (1, 2, 3):
            self.assertEqual((self.root / f"till{t}.log").read_bytes(), journal(t, "2026-03-14"))

    def test_an_archive_is_passed_over_only_when_its_stamp_and_its_time_say_it_holds_nothing_of_the_day(self):
        self.write("archive/Day_2026_03_14.zip", day_archive("2026-03-14"))
        other = self.write("archive/Day_2026_03_01.zip", b"not an archive: it never is opened for the 14th")
        written = time.mktime((2026, 3, 2, 0, 15, 0, 0, 0, -1))  # before the 14th, days to spare
        os.utime(other, (written, written))
        result = run_orvandel("--find", "2026-03-14", "archive", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr, len(result.stdout.splitlines())), (0, "", 3))
        result = run_orvandel("--find", "till1.log", "archive", cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^cannot read archive/Day_2026_03_01.zip: ")
        # Written on or after the day, an archive stamped for another may hold its journals: it is read.
        written = time.mktime((2026, 3, 14, 0, 15, 0, 0, 0, -1))
        os.utime(other, (written, written))
        result = run_orvandel("--find", "2026-03-14", "archive", cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^cannot read archive/Day_2026_03_01.zip: ")

    def test_archives_nested_beyond_any_job_end_the_descent_there(self):
        data = zip_bytes({"till1.log": b"deep"})
        for _ in range(40):
            data = zip_bytes({"inner.zip": data}, zipfile.ZIP_STORED)
        self.write("deep.zip", data)
        result = run_orvandel("--find", "till1.log", "deep.zip", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, "cannot read deep.zip" + " > inner.zip" * 16 + ": archives nested more than 16 deep\n")

    def test_a_big_inner_archive_goes_through_an_unnamed_temporary_file(self):
        big = zip_bytes({"till1.log": b"\0" * (40 << 20)}, zipfile.ZIP_STORED)  # larger than what is read into memory
        self.write("archive/Year_2026.zip", zip_bytes({"Month_2026_03.zip": zip_bytes({"Day_2026_03_14.zip": big})}))
        spool = self.root / "spool"
        spool.mkdir()
        env = headless_environment(TMPDIR=str(spool))
        result = run_orvandel("--restore", "2026-03-14", "--to", ".", "archive", cwd=self.root, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual((self.root / "till1.log").stat().st_size, 40 << 20)
        self.assertEqual(list(spool.iterdir()), [])

    def test_nothing_found_and_usage_errors(self):
        self.year()
        cases = {
            ("--find", "till9.log", "archive"): 1,
            ("--find", "2026-04-01", "archive"): 1,
            ("--find", "till1.log", "missing"): 1,
            ("--find", "till1.log"): 2,
            ("--restore", "till1.log", "archive"): 2,
            ("--restore", "--to", "out", "till1.log"): 2,
            ("--find", "till1.log", "--to", "out", "archive"): 2,
            ("--verify", "--find", "till1.log", "archive"): 2,
            ("--to", "out", "archive"): 2,
        }
        for args, code in cases.items():
            with self.subTest(args):
                result = run_orvandel(*args, cwd=self.root)
                self.assertEqual((result.returncode, result.stdout), (code, ""))
                if code == 2:
                    self.assertIn("Usage: Orvandel", result.stderr)

    def test_find_without_a_pattern_and_no_display_is_a_usage_error(self):
        result = run_orvandel("--find", cwd=self.root)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("--find needs a name or a date", result.stderr)


if __name__ == "__main__":
    unittest.main()
