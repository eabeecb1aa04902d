"""Start-up without a display: what a user or a scheduler sees on the terminal."""

import subprocess
import unittest

from cli_support import BINARY, ScratchTestCase, run_orvandel, script_text


class HeadlessStartTest(ScratchTestCase):
    def test_missing_script_is_reported_with_exit_code_1(self):
        result = run_orvandel("missing.txt", cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Kestrune: File not found.\n")
        self.assertEqual(result.stdout, "")

    def test_script_in_a_missing_folder_is_an_invalid_filename(self):
        result = run_orvandel("nowhere/daily.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (1, "Kestrune: Invalid filename.\n"))

    def test_no_argument_prints_the_notice_and_the_syntax(self):
        for args in ((), ("",)):
            result = run_orvandel(*args, cwd=self.root)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr,
                             "You didn't provide me with a proper scriptfile. Please read the instructions "
                             "below or try again.\nSyntax: [Path]Orvandel \"[Path]filename\"\n")

    def test_an_empty_first_argument_is_skipped_and_extra_ones_ignored(self):
        result = run_orvandel("", "missing.txt", "ignored.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (1, "Kestrune: File not found.\n"))

    def test_a_factor_that_is_no_number_is_reported(self):
        self.write("bad.txt", script_text(["src/", "7x", "Day", "dest/", "After", "Day", "-1", "Leave"]))
        result = run_orvandel("bad.txt", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (1, "Kestrune: Invalid numeric input.\n"))

    def test_a_folder_as_script_is_access_denied(self):
        (self.root / "folder").mkdir()
        result = run_orvandel("folder", cwd=self.root)
        self.assertEqual((result.returncode, result.stderr), (1, "Kestrune: File access denied.\n"))

    def test_the_program_takes_no_function_of_its_libraries_for_itself(self):
        # What the program exports are C++ runtime pieces; a C function such as zlib's crc32 defined
        # here would replace the library's for every caller in the process.
        symbols = subprocess.run(["nm", "-D", "--defined-only", BINARY], capture_output=True, text=True, check=True)
        exported = [line.split()[-1] for line in symbols.stdout.splitlines() if line.split()[1] in "TW"]
        self.assertEqual([name for name in exported if not name.startswith("_Z")], [])


if __name__ == "__main__":
    unittest.main()
