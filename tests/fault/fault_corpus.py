"""Archives made by other tools, left in the working folder or standing at the target on a re-run: every
sound one is taken in with its entries unchanged, every damaged one refused by name with nothing lost."""

import io
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib
from pathlib import Path

from cli_support import run_orvandel
from fault_support import WORKING_ARCHIVE, JobTestCase, archive_contents, target_name, zip_bytes
from foreign_archives import (ambiguous_archives, central_directory, comment_length_changed, readers_verdicts, second_reader_archives,
                              sound_archives, uncheckable_archives, zip64_variants)

# What the other tool archived; the names differ from the job's own files, so nothing is renamed.
EARLIER = {"earlier.log": b"10:15 table 4, two soups\n" * 300, "notes.txt": "Crème brûlée: 6 €\n".encode() * 40,
           "blank.log": b""}
JOURNALS = {"journal.log": b"08:02 opened\n" * 300, "till.log": b"58.40\n" * 20}

# Made by these, every entry has the data-descriptor flag and its uncompressed size in the local header.
SIZES_BESIDE_A_DESCRIPTOR = ("zip -fd", "bsdtar", "bsdtar stored")

# The check streams large entries through 1 MiB of compressed input and 1 MiB of output at a time.
CHUNK = 1 << 20
STORED_BLOCK = 0xFFFF


class Unseekable(io.RawIOBase):
    """A pipe as zipfile sees it: it can only write, so every entry gets a data descriptor."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.data += data
        return len(data)


def python_archive(entries, method=zipfile.ZIP_DEFLATED, streamed=False, zip64=False, comment=b"", extra=b""):
    out = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        z.comment = comment
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, (2026, 3, 1, 12, 0, 0))
            info.compress_type, info.extra = method, extra
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(out.data) if streamed else out.getvalue()


def deflated_zeros(count):
    """`count` zero bytes deflated and flushed to a byte boundary; the stream goes on after them."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(bytes(count)) + z.flush(zlib.Z_FULL_FLUSH)


def stored_blocks(data):
    """`data` in deflate's stored blocks, the last one final."""
    out = bytearray()
    for at in range(0, len(data), STORED_BLOCK):
        part = data[at:at + STORED_BLOCK]
        out += struct.pack("<BHH", at + len(part) == len(data), len(part), len(part) ^ 0xFFFF) + part
    return bytes(out)


def ending_as_the_output_fills(body):
    """Zeros, then the deflate stream `body`, the zeros just so many that the first 1 MiB of the whole stream
    decodes to a whole number of MiB: the reader's input runs out just as its output buffer fills. Returns
    the stream and what it decodes to."""
    zeros = 0
    for _ in range(20):
        head = deflated_zeros(zeros)
        decoded = len(zlib.decompressobj(-15).decompress(body[:CHUNK - len(head)]))
        needed = -decoded % CHUNK
        if needed == zeros:
            stream = head + body
            whole = zlib.decompressobj(-15).decompress(stream)
            assert len(zlib.decompressobj(-15).decompress(stream[:CHUNK])) % CHUNK == 0
            return stream, whole
        zeros = needed
    raise AssertionError("no number of zeros ends the first chunk as the output fills")


def archive_of_deflated(name, stream, data):
    """An archive of one entry whose deflate stream is `stream` as it is."""
    noon, march_first = 12 << 11, (2026 - 1980) << 9 | 3 << 5 | 1
    fields = struct.pack("<HHHIIIHH", 8, noon, march_first, zlib.crc32(data), len(stream), len(data), len(name), 0)
    local = b"PK\3\4" + struct.pack("<HH", 20, 0) + fields + name.encode()
    central = b"PK\1\2" + struct.pack("<HHH", 20, 20, 0) + fields + struct.pack("<HHHII", 0, 0, 0, 0, 0) + name.encode()
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(stream), 0)
    return local + stream + central + end


def boundary_archives():
    """Large entries whose first chunk of input ends as the output fills: inside a stored block, and inside
    Huffman-coded data."""
    rng = random.Random(5)
    text = rng.randbytes(5 * CHUNK).translate(bytes(b"0123456789 :.\nab"[i % 16] for i in range(256)))
    stored, stored_data = ending_as_the_output_fills(stored_blocks(rng.randbytes(5 * CHUNK)))
    coder = zlib.compressobj(1, zlib.DEFLATED, -15)
    coded, coded_data = ending_as_the_output_fills(coder.compress(text) + coder.flush())
    return {"boundary in a stored block": ({"cellar.log": stored_data}, archive_of_deflated("cellar.log", stored,
                                                                                            stored_data)),
            "boundary in a Huffman code": ({"orders.log": coded_data}, archive_of_deflated("orders.log", coded,
                                                                                          coded_data))}


def entry_data_offset(archive, index=0):
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        info = z.infolist()[index]
    name_length, extra_length = struct.unpack_from("<HH", archive, info.header_offset + 26)
    return info.header_offset + 30 + name_length + extra_length, info


def flip_bit(archive, at):
    data = bytearray(archive)
    data[at] ^= 0x04
    return bytes(data)


def central_field_changed(archive, field_offset):
    """The first central directory record lying in the 4-byte field at `field_offset` (16 CRC, 24 size)."""
    at = archive.index(b"PK\1\2") + field_offset
    value = struct.unpack_from("<I", archive, at)[0]
    return archive[:at] + struct.pack("<I", value ^ 0x11) + archive[at + 4:]


def damaged_archives(big):
    deflated, stored = zip_bytes(EARLIER), zip_bytes(EARLIER, zipfile.ZIP_STORED)
    start, info = entry_data_offset(deflated)
    stored_start, _ = entry_data_offset(stored)
    big_start, big_info = entry_data_offset(big)
    return {
        "cut short in an entry": deflated[:start + info.compress_size // 2],
        "cut short in the central directory": deflated[:-30],
        "a bit flipped in deflated data": flip_bit(deflated, start + info.compress_size // 2),
        "a bit flipped in stored data": flip_bit(stored, stored_start + 100),
        "a bit flipped in a large streamed entry": flip_bit(big, big_start + big_info.compress_size // 2),
        "junk appended": deflated + b"\0junk after the end of the archive\n",
        "a central directory with a wrong CRC": central_field_changed(deflated, 16),
        "a central directory with a wrong size": central_field_changed(deflated, 24),
    }


def tool_archives(folder):
    """What zip, 7z and bsdtar make of EARLIER: entries and bytes, or the tool that is missing."""
    for name, data in EARLIER.items():
        (folder / name).write_bytes(data)
    names = list(EARLIER)
    commands = {
        "zip": ["zip", "-q", "out.zip", *names],
        "zip -fd": ["zip", "-q", "-fd", "out.zip", *names],
        "zip -fz": ["zip", "-q", "-fz", "out.zip", *names],
        "zip -0": ["zip", "-q", "-0", "out.zip", *names],
        "7z": ["7z", "a", "-tzip", "-bd", "-bso0", "out.zip", *names],
        "bsdtar": ["bsdtar", "--format", "zip", "-cf", "out.zip", *names],
        "bsdtar stored": ["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "out.zip", *names],
    }
    made = {}
    for case, command in commands.items():
        if shutil.which(command[0]) is None:
            made[case] = f"{command[0]} is not installed"
            continue
        (folder / "out.zip").unlink(missing_ok=True)
        subprocess.run(command, cwd=folder, check=True, capture_output=True)
        made[case] = (EARLIER, (folder / "out.zip").read_bytes())
    return made


class Corpus(JobTestCase):
    """The corpus, made once, and the checks on a run given one of its archives."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory(prefix="orvandel-corpus-") as folder:
            cls.sound = tool_archives(Path(folder))
            cls.uncheckable = uncheckable_archives(Path(folder))
        cls.second_reader = second_reader_archives()
        unknown_field = struct.pack("<HH", 0xCAFE, 6) + b"ours!\n"
        cls.sound.update({
            "zipfile stored": (EARLIER, python_archive(EARLIER, zipfile.ZIP_STORED)),
            "zipfile deflated": (EARLIER, python_archive(EARLIER)),
            "zipfile streamed, with data descriptors": (EARLIER, python_archive(EARLIER, streamed=True)),
            "zipfile Zip64 forced": (EARLIER, python_archive(EARLIER, zip64=True)),
            "zipfile with an archive comment": (EARLIER, python_archive(EARLIER, comment=b"The till's own copy")),
            "zipfile with extra fields": (EARLIER, python_archive(EARLIER, extra=unknown_field)),
            "zipfile with no entry": ({}, python_archive({})),
            "zipfile with one entry of 0 bytes": ({"blank.log": b""}, python_archive({"blank.log": b""})),
            **boundary_archives(),
            **sound_archives(),
        })
        cls.damaged = {**damaged_archives(cls.sound["boundary in a stored block"][1]), **ambiguous_archives()}

    def each_sound(self, check, cases):
        """`check(entries, archive)` for each of `cases`, from fresh folders; a case whose tool is missing is
        skipped."""
        for case in cases:
            with self.subTest(archive=case):
                made = self.sound[case]
                if isinstance(made, str):
                    self.skipTest(made)
                self.reset()
                check(*made)

    def each_damaged(self, check, cases):
        for case in cases:
            with self.subTest(archive=case):
                self.reset()
                check(self.damaged[case])

    def reset(self):
        self.empty_folders()
        self.add_sources(JOURNALS)
        self.write_script()

    def assert_taken_in(self, path, archive, entries):
        """Both independent readers find every entry of `archive` whole (so the fixture is sound); after the
        run, the target holds them and the day's journals."""
        path.write_bytes(archive)
        if entries:
            self.assertEqual(archive_contents(path), entries, "the fixture itself is not sound")
        else:  # unzip calls an archive of no entry empty, and fails
            with zipfile.ZipFile(path) as z:
                self.assertEqual(z.namelist(), [])
        self.originals.update(entries)
        self.assert_complete_run(self.run_job())
        if entries:  # a leftover, then stored as the target; or the target added to
            self.assert_old_bytes_kept(archive, (self.dest / target_name()).read_bytes(),
                                       path == self.dest / target_name())

    def assert_old_bytes_kept(self, old, new, same_comment):
        """Every byte of the old entries (local headers, data, data descriptors, any prefix) and the old central
        records are in the merged archive as they were, and a target's comment (a leftover takes the job's);
        every reader reads it whole."""
        old_directory, old_comment = central_directory(old)
        with zipfile.ZipFile(io.BytesIO(old)) as z:
            old_start = z.start_dir
        with zipfile.ZipFile(io.BytesIO(new)) as z:
            new_start, new_comment = z.start_dir, z.comment
        self.assertTrue(new[:old_start] == old[:old_start], "the old entries' bytes were changed")
        self.assertTrue(new[new_start:new_start + len(old_directory)] == old_directory,
                        "the old central records were changed")
        if same_comment:
            self.assertEqual(new_comment, old_comment)
        path = self.dest / "merged-copy.zip"
        path.write_bytes(new)
        try:
            self.assertEqual({reader: status for reader, status in readers_verdicts(str(path)).items() if status},
                             {}, "a reader refuses the merged archive")
        finally:
            path.unlink()

    def assert_refused(self, path, archive):
        path.write_bytes(archive)
        result = self.run_job(timeout=60)
        self.last_stderr = result.stderr
        self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
        self.assertIn(path.name, result.stderr)
        self.assertTrue(path.read_bytes() == archive, f"{path.name} was changed")
        self.assert_originals_kept()
        self.assert_nothing_lost([p for p in (self.work / WORKING_ARCHIVE, self.dest / target_name()) if p != path])


class CorpusTest(Corpus):
    def test_a_sound_archive_left_in_the_working_folder_is_stored_with_the_days_files(self):
        self.each_sound(lambda entries, archive: self.assert_taken_in(self.work / WORKING_ARCHIVE, archive, entries),
                        [case for case in self.sound if case not in SIZES_BESIDE_A_DESCRIPTOR])

    def test_a_sound_archive_at_the_target_keeps_its_entries_and_takes_the_days_files(self):
        self.each_sound(lambda entries, archive: self.assert_taken_in(self.dest / target_name(), archive, entries),
                        [case for case in self.sound if case not in SIZES_BESIDE_A_DESCRIPTOR])

    # zip -fd and bsdtar set the data-descriptor flag yet leave the sizes in the local header too.
    def test_an_archive_with_sizes_in_the_local_header_beside_a_data_descriptor_is_taken_in(self):
        if all(isinstance(self.sound[case], str) for case in SIZES_BESIDE_A_DESCRIPTOR):
            self.skipTest("neither zip nor bsdtar is installed")
        for place in (self.work / WORKING_ARCHIVE, self.dest / target_name()):
            self.each_sound(lambda entries, archive: self.assert_taken_in(place, archive, entries),
                            SIZES_BESIDE_A_DESCRIPTOR)

    # libzip lacks LZMA and XZ (and unzip too): libarchive decodes and checks them, so the target is added to.
    def test_a_target_in_a_method_only_the_second_reader_decodes_is_added_to(self):
        for case, archive in self.second_reader.items():
            with self.subTest(archive=case):
                self.reset()
                target = self.dest / target_name()
                target.write_bytes(archive)
                result = self.run_job()
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                merged = target.read_bytes()
                self.assert_old_bytes_kept(archive, merged, True)
                with zipfile.ZipFile(io.BytesIO(merged)) as z:
                    self.assertEqual(set(z.namelist()), {"earlier.log", *JOURNALS})

    # Its bytes would be kept, but nothing the run cannot read is trusted: the target is left as it is.
    def test_a_target_with_an_entry_no_reader_of_the_programs_decodes_is_refused(self):
        for case, archive in self.uncheckable.items():
            with self.subTest(archive=case):
                self.reset()
                self.assert_refused(self.dest / target_name(), archive)
                self.assertIn("cannot be checked", self.last_stderr)

    def test_a_damaged_leftover_is_refused_by_name_and_nothing_is_lost(self):
        def check(archive):
            self.assert_refused(self.work / WORKING_ARCHIVE, archive)
            self.assertEqual(os.listdir(self.dest), [])
        self.each_damaged(check, [case for case in self.damaged if case != "junk appended"])

    def test_a_damaged_target_is_refused_by_name_and_nothing_is_lost(self):
        def check(archive):
            self.assert_refused(self.dest / target_name(), archive)
            self.assertEqual(os.listdir(self.dest), [target_name()])
        self.each_damaged(check, self.damaged)

    # Adding to a leftover rewrites it: bytes after its end would be dropped without a word.
    def test_a_leftover_with_junk_after_its_end_is_refused(self):
        self.each_damaged(lambda archive: self.assert_refused(self.work / WORKING_ARCHIVE, archive), ["junk appended"])


class VerifyCorpusTest(Corpus):
    """--verify on the same corpus: each archive gets the verdict every reader would give it."""

    def verify(self, archive, name="checked.zip"):
        path = self.dest / name
        path.write_bytes(archive)
        return run_orvandel("--verify", str(path), cwd=self.dest), path

    def test_verify_tells_sound_damaged_and_uncheckable_archives_apart(self):
        cases = [*((case, made[1], "ok", 0) for case, made in self.sound.items() if not isinstance(made, str)),
                 *((case, archive, "ok", 0) for case, archive in self.second_reader.items()),
                 *((case, archive, "ok", 0) for case, archive in zip64_variants().items()),
                 *((case, archive, "damaged", 1) for case, archive in self.damaged.items() if case != "junk appended"),
                 *((case, archive, "cannot check", 3) for case, archive in self.uncheckable.items())]
        for case, archive, verdict, code in cases:
            with self.subTest(archive=case):
                self.reset()
                result, path = self.verify(archive)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertTrue(result.stdout.startswith(f"{verdict} {path}"), result.stdout)

    def test_bytes_before_or_after_an_archive_are_named_and_no_damage(self):
        for case, archive, named in (("junk appended", self.damaged["junk appended"], "35 bytes after its end"),
                                     ("a stub", self.sound["a self-extracting stub, offsets adjusted"][1],
                                      "557 bytes before its first entry"),
                                     ("a comment length short of the bytes after it", comment_length_changed(-5),
                                      "5 bytes after its end")):
            with self.subTest(archive=case):
                self.reset()
                result, path = self.verify(archive)
                self.assertEqual((result.returncode, result.stdout), (0, f"ok {path} ({named})\n"))

    def test_an_archive_inside_is_checked_with_the_one_holding_it(self):
        inner = flip_bit(zip_bytes(EARLIER, zipfile.ZIP_STORED), 200)
        year = zip_bytes({"Month_2026_11.zip": inner, "Month_2026_12.zip": zip_bytes(EARLIER)}, zipfile.ZIP_STORED)
        result, path = self.verify(year, "Year_2026.zip")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("Month_2026_11.zip", result.stdout)
        sound = zip_bytes({"Month_2026_12.zip": zip_bytes(EARLIER)})
        self.assertEqual(self.verify(sound, "Year_2025.zip")[0].returncode, 0)

    # One bit in a local header's CRC of an archive the program wrote: unzip says "bad CRC".
    def test_a_flipped_local_crc_in_a_stored_archive_is_damage_and_is_not_added_to(self):
        self.reset()
        self.assert_complete_run(self.run_job())
        target = self.dest / target_name()
        archive = bytearray(target.read_bytes())
        archive[archive.index(b"PK\3\4") + 14] ^= 1
        target.write_bytes(bytes(archive))
        self.assertNotEqual(readers_verdicts(str(target)).get("unzip", 1), 0)
        result = run_orvandel("--verify", str(target), cwd=self.dest)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("another CRC", result.stdout)
        self.add_sources({"later.log": b"a later journal\n"})
        self.originals = {"later.log": b"a later journal\n"}
        result = self.run_job(timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(target.read_bytes(), bytes(archive))
        self.assert_originals_kept()


if __name__ == "__main__":
    unittest.main()
