"""A restore where the target folder's file system has no links, or where a restored file cannot be
flushed: each file still takes its name only once checked, never over another, and no temporary
file is left."""

import io
import os
import unittest
import zipfile

from cli_support import ScratchTestCase, run_orvandel
from fault_support import preload

JOURNALS = {f"till{t}.log": f"till {t} journal of 2026-03-14\r\n".encode() * 400 for t in (1, 2, 3)}


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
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

if __name__ == "__main__":
    unittest.main()
