"""Archives made to cost the machine: an inner archive whose records promise 1 MiB and whose data decodes to
1 GiB, and archives of archives that fan out, small on the disk and sound to every reader. --find, --restore
and --verify each read them within the walk's bounds: they end with the line that names the bound or the damage,
exit 1, and keep within a limit of address space far below what the archives would cost unbounded."""

import io
import os
import resource
import subprocess
import unittest
import zipfile
import zlib

from cli_support import BINARY, ScratchTestCase, headless_environment
from fault_support import JobTestCase, sanitized
from foreign_archives import Entry, assemble

LIMIT = 1 << 30  # address space: the bomb's 1 GiB would not fit beside the program


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, (2026, 3, 14, 22, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def zeros_deflated(mib):
    """`mib` MiB of zeros as one raw deflate stream: a full-flushed MiB over and over, and an end."""
    block = zlib.compressobj(9, zlib.DEFLATED, -15)
    mebibyte = block.compress(bytes(1 << 20)) + block.flush(zlib.Z_FULL_FLUSH)
    return mebibyte * mib + zlib.compressobj(9, zlib.DEFLATED, -15).flush(zlib.Z_FINISH)


def bomb(declared_mib, decoded_mib=1024):
    """A year's archive of 1 MB whose inner Day archive's records give `declared_mib` MiB and whose data decodes
    to `decoded_mib` MiB."""
    inner = Entry(b"Day_2026_03_14.zip", bytes(declared_mib << 20), 8, zeros_deflated(decoded_mib))
    return assemble([Entry(b"notes.txt", b"a year's notes\n"), inner])


def fan_out(per_layer, depth):
    """Archives of `per_layer` archives each, `depth` deep, journals at the bottom: each layer deflates the
    copies of the one below it into almost nothing, so the file stays small however many archives it holds."""
    data = zip_bytes({f"till{n}.log": f"till {n}\n".encode() for n in range(per_layer)})
    for _ in range(depth - 1):
        data = zip_bytes({f"Day_{n}.zip": data for n in range(per_layer)})
    return data


def bounded():
    """Lets the program have LIMIT bytes of address space (a sanitizer build reserves terabytes: none then)."""
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


class HostileArchiveTest(JobTestCase):
    def run_bounded(self, *args, env=None):
        return subprocess.run([BINARY, *args], cwd=self.root, env=env or headless_environment(), capture_output=True,
                              text=True, timeout=120, preexec_fn=None if sanitized() else bounded)

    def each_command(self, archive, pattern):
        """--find, --restore and --verify of `archive`: each result, by command."""
        return {"find": self.run_bounded("--find", pattern, archive),
                "restore": self.run_bounded("--restore", pattern, "--to", "out", archive),
                "verify": self.run_bounded("--verify", archive)}

    def test_an_inner_archive_is_never_decoded_past_the_size_its_records_give(self):
        self.write("Year_2026.zip", bomb(1))
        too_large = "Year_2026.zip > Day_2026_03_14.zip: it decodes to more than the 1048576 bytes its records give"
        for command, result in self.each_command("Year_2026.zip", "2026-03-14").items():
            with self.subTest(command=command):
                self.assertEqual(result.returncode, 1, result.stderr)
                if command == "verify":
                    self.assertRegex(result.stdout, r"^damaged Year_2026.zip: The entry Day_2026_03_14.zip of the archive "
                                                    r"Year_2026.zip is damaged: ")
                else:
                    self.assertIn(f"cannot read {too_large}\n", result.stderr)

    def test_a_large_inner_archive_spools_no_more_than_its_records_give(self):
        spool = self.root / "spool"
        self.mount_tmpfs(spool, "80m")  # room for the 64 MiB promised, not for the 1 GiB decoded
        self.write("Year_2026.zip", bomb(64))
        result = self.run_bounded("--find", "2026-03-14", "Year_2026.zip", env=headless_environment(TMPDIR=str(spool)))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "cannot read Year_2026.zip > Day_2026_03_14.zip: it decodes to more than the "
                                        "67108864 bytes its records give\n")
        self.assertEqual(list(spool.iterdir()), [])

    def test_archives_that_fan_out_end_at_the_walks_bounds(self):
        stopped_find = "stopped: 20000 archives opened, the most one walk opens; what was found before is listed\n"
        stopped_verify = "stopped: 20000 archives opened, the most one walk opens; the archives after it were not checked\n"
        cases = {(2, 30, "till1.log"): "archives nested more than 16 deep",
                 (16, 5, "till*.log"): "stopped: 100000 entries found, the most one search lists; what was found before is listed\n",
                 (40, 4, "till1.log"): stopped_find}
        for (per_layer, depth, pattern), ending in cases.items():
            name = f"fan_{per_layer}x{depth}.zip"
            self.write(name, fan_out(per_layer, depth))
            for command, result in self.each_command(name, pattern).items():
                with self.subTest(archive=name, command=command):
                    self.assertEqual(result.returncode, 1, result.stderr[-400:])
                    if command == "verify":
                        self.assertTrue(result.stdout.endswith(stopped_verify), result.stdout[-400:])
                    else:
                        self.assertIn(ending, result.stderr)
                        self.assertTrue(result.stderr.endswith(stopped_find) or ending in result.stderr[-400:])
        # A restore writes no more than the search lists, and the same bytes under one name once.
        self.assertEqual(sorted(p.name for p in (self.root / "out").iterdir()), sorted(f"till{n}.log" for n in range(16)))


if __name__ == "__main__":
    unittest.main()
