"""A file larger than 4 GiB is archived (Zip64), checked and deleted. Slow: run it with `make test-big`,
which sets ORVANDEL_BIG_FILE=1; otherwise it is skipped."""

import hashlib
import os
import subprocess
import sys
import time
import unittest
import zipfile

from fault_support import LOCK_FILE, JobTestCase, target_name

SIZE = (4 << 30) + (300 << 20)
MARKS = {0: b"first bytes", (4 << 30) - 8: b"across the 4 GiB line", SIZE - 10: b"last bytes"}


def sha256_of(stream):
    digest = hashlib.sha256()
    while chunk := stream.read(8 << 20):
        digest.update(chunk)
    return digest.hexdigest()


@unittest.skipUnless(os.environ.get("ORVANDEL_BIG_FILE"), "set ORVANDEL_BIG_FILE=1 (make test-big) to run")
class BigFileTest(JobTestCase):
    def test_a_file_over_4_gib_is_archived_checked_and_deleted(self):
        huge = self.src / "huge.bin"
        with open(huge, "wb") as f:  # sparse: only the marks take room on disk
            f.truncate(SIZE)
            for offset, mark in MARKS.items():
                f.seek(offset)
                f.write(mark)
        with open(huge, "rb") as f:
            expected = sha256_of(f)
        self.add_sources({"small.log": b"a small neighbour\n"})
        self.write_script(factor="1")

        started = time.monotonic()
        result = self.run_job()
        took = time.monotonic() - started

        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        target = self.dest / target_name()
        check = subprocess.run(["unzip", "-tqq", str(target)], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with zipfile.ZipFile(target) as z:
            info = z.getinfo("huge.bin")
            self.assertEqual((info.file_size, info.compress_type), (SIZE, zipfile.ZIP_DEFLATED))
            with z.open(info) as entry:  # the CRC is checked at the end of the stream
                self.assertEqual(sha256_of(entry), expected)
            self.assertEqual(z.read("small.log"), b"a small neighbour\n")
        self.assertEqual(list(self.src.iterdir()), [])
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), [LOCK_FILE, "daily.txt"])
        print(f"\n{SIZE} bytes archived at level 1, checked and deleted in {took:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
