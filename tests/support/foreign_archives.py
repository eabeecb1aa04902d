"""Small archives of the kinds other tools leave, each made here record by record: what a Windows tool writes
with its Unicode Path fields, a self-extracting stub before an archive, an entry in a method the program cannot
decode, an archive hidden in another's comment, local headers that disagree with their central records. Each is
judged by the independent readers the tests have (unzip -t, 7z t, Python's zipfile, bsdtar)."""

import io
import lzma
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib
from pathlib import Path

NOON, MARCH_FIRST = 12 << 11, (2026 - 1980) << 9 | 3 << 5 | 1
UNICODE_PATH = 0x7075


def stored_blocks(data):
    """`data` in deflate's stored blocks, the last one final: the same bytes are a Deflate64 stream."""
    out = bytearray()
    for at in range(0, max(len(data), 1), 0xFFFF):
        part = data[at:at + 0xFFFF]
        out += struct.pack("<BHH", at + 0xFFFF >= len(data), len(part), len(part) ^ 0xFFFF) + part
    return bytes(out)


def unicode_path(header_name, text):
    """The Unicode Path extra field: the name in UTF-8, for a header name in the DOS code page."""
    body = struct.pack("<BI", 1, zlib.crc32(header_name)) + text.encode()
    return struct.pack("<HH", UNICODE_PATH, len(body)) + body


class Entry:
    def __init__(self, name, data, method=0, packed=None, flags=0, extra=b"", attributes=0, local_name=None,
                 local_crc=None, local_signature=b"PK\3\4", zip64_after=None, made_by=20):
        self.name, self.data, self.method, self.flags, self.extra = name, data, method, flags, extra
        self.made_by = made_by  # the version that made it, and in the high byte the system: 3 for Unix
        self.packed = data if packed is None else packed
        self.attributes = attributes
        self.local_name = name if local_name is None else local_name
        self.crc = zlib.crc32(data)
        self.local_crc = self.crc if local_crc is None else local_crc
        self.local_signature = local_signature
        if zip64_after is not None:  # the sizes in a Zip64 field, after another field
            self.extra = zip64_after + struct.pack("<HHQQ", 1, 16, len(self.data), len(self.packed))
        self.wide = zip64_after is not None

    def sizes(self):
        return (0xFFFFFFFF, 0xFFFFFFFF) if self.wide else (len(self.packed), len(self.data))


def assemble(entries, comment=b"", prefix=b"", adjusted=True):
    """The archive of `entries` after `prefix`; `adjusted`: its offsets count the prefix, as `zip -A` makes
    them, else they count from the archive's own start, as a stub put before it with `cat` leaves them."""
    out = bytearray(prefix)
    base = 0 if adjusted else len(prefix)
    central = bytearray()
    for e in entries:
        offset = len(out) - base
        out += e.local_signature + struct.pack("<HHHHHIIIHH", 20, e.flags, e.method, NOON, MARCH_FIRST, e.local_crc,
                                               *e.sizes(), len(e.local_name), len(e.extra))
        out += e.local_name + e.extra + e.packed
        central += b"PK\1\2" + struct.pack("<HHHHHHIIIHHHHHII", e.made_by, 20, e.flags, e.method, NOON, MARCH_FIRST, e.crc,
                                           *e.sizes(), len(e.name), len(e.extra), 0, 0, 0, e.attributes, offset)
        central += e.name + e.extra
    start = len(out) - base
    out += central
    count = len(entries) & 0xFFFF  # wrapped past 65535, as some tools leave it
    out += b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), start, len(comment))
    return bytes(out + comment)


JOURNAL = b"08:02 opened\n" * 200
MENU = "Crème brûlée: 6 €\n".encode() * 30
STUB = b"MZ" + bytes(510) + b"#!/bin/sh\necho a self-extracting stub\nexit 0\n"


def windows_tool_archive():
    """Names in the DOS code page (é is 0x82, ä 0x84) with a Unicode Path field beside each, in both records, and a
    folder entry, as a common Windows Zip tool writes them."""
    def named(dos, text, data, attributes=0x20):
        return Entry(dos, data, extra=unicode_path(dos, text), attributes=attributes)
    return assemble([named(b"caf\x82.log", "café.log", JOURNAL), named(b"\x84/", "ä/", b"", 0x10),
                     named(b"\x84/men\x81.txt", "ä/menü.txt", MENU)])


def sound_archives():
    """name -> (what every reader reads from it, its bytes): archives every reader reads alike and whole."""
    plain = [Entry(b"earlier.log", JOURNAL), Entry(b"notes.txt", MENU, 8, zlib.compress(MENU, 9)[2:-4])]
    return {
        "a Windows tool's Unicode Path fields": ({"café.log": JOURNAL, "ä/": b"", "ä/menü.txt": MENU},
                                                 windows_tool_archive()),
        "a self-extracting stub, offsets adjusted": (entries_of(plain), assemble(plain, prefix=STUB)),
        "UTF-8 names flagged": ({"ä/menü.txt": MENU}, assemble([Entry("ä/menü.txt".encode(), MENU, flags=0x800)])),
        "a bzip2 entry": ({"earlier.log": JOURNAL}, zipfile_archive({"earlier.log": JOURNAL}, zipfile.ZIP_BZIP2)),
        "a name with a NUL byte": ({"earlier.log": JOURNAL, "notes.txt": MENU}, name_with_a_nul()),
        # libarchive takes the entry for a link and gives it no size.
        "a symbolic link's entry": ({"earlier.log": JOURNAL, "latest.log": b"earlier.log"},
                                    assemble([Entry(b"earlier.log", JOURNAL), symbolic_link(b"latest.log", b"earlier.log")])),
        # libarchive does not search that far back for the end record, and cannot open it at all.
        "a long archive comment": ({"earlier.log": JOURNAL},
                                   assemble([Entry(b"earlier.log", JOURNAL)], comment=b"The till's own copy. " * 3100)),
    }


def symbolic_link(name, target):
    """A Unix tool's entry of a symbolic link: its data is the path it points to."""
    return Entry(name, target, attributes=0o120777 << 16, made_by=3 << 8 | 20)


def zip64_end_records(entries, on_disk=None, classic_on_disk=None):
    """The archive of `entries` with a Zip64 end record and its locator before the end record. The Zip64 end
    record counts `on_disk` entries on this disk (its total by default); the end record leaves the numbers to
    it, or counts `classic_on_disk` entries on this disk and its total."""
    plain = assemble(entries)
    end = plain.rindex(b"PK\5\6")
    size, offset = struct.unpack_from("<II", plain, end + 12)
    total = len(entries)
    zip64 = b"PK\6\6" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, total if on_disk is None else on_disk, total, size, offset)
    locator = b"PK\6\7" + struct.pack("<IQI", 0, end, 1)
    numbers = (0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) if classic_on_disk is None else (classic_on_disk, total, size, offset)
    return plain[:end] + zip64 + locator + b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, *numbers, 0)


def zip64_variants():
    """name -> bytes: Zip64 as some tools write it, which every reader reads."""
    timestamp = struct.pack("<HHBI", 0x5455, 5, 1, 1772366400)
    return {"Zip64 sizes after another extra field": assemble([Entry(b"earlier.log", JOURNAL, zip64_after=timestamp)]),
            "a Zip64 end record": zip64_end_records([Entry(b"earlier.log", JOURNAL), Entry(b"notes.txt", MENU)]),
            "an entry count wrapped past 65535": assemble([Entry(b"%05d.log" % i, b"") for i in range(65537)])}


def second_reader_archives():
    """name -> bytes: entries in methods libzip lacks (and unzip too), which libarchive and 7-Zip decode."""
    return {"an LZMA entry": zipfile_archive({"earlier.log": JOURNAL}, zipfile.ZIP_LZMA),
            "an XZ entry": assemble([Entry(b"earlier.log", JOURNAL, 95, lzma.compress(JOURNAL, lzma.FORMAT_XZ))])}


def zipfile_archive(entries, method):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return out.getvalue()


def name_with_a_nul():
    """A name with a NUL byte in it, which zipfile, libzip and unzip cut there."""
    return assemble([Entry(b"earlier.log", JOURNAL), Entry(b"notes.txt\0.exe", MENU)])


def entries_of(entries):
    return {e.name.decode(): e.data for e in entries}


def uncheckable_archives(folder):
    """name -> bytes: sound archives holding an entry the program cannot decode, which is no damage."""
    archives = {"a Deflate64 entry": assemble([Entry(b"earlier.log", JOURNAL), Entry(b"old.log", JOURNAL, 9,
                                                                                      stored_blocks(JOURNAL))]),
                # Nothing to decode, and no reader of the program's decodes the methods: none checked them.
                "an empty Deflate64 entry": assemble([Entry(b"earlier.log", JOURNAL), Entry(b"old.log", b"", 9, b"\x03\x00")]),
                "an empty Implode entry": assemble([Entry(b"earlier.log", JOURNAL), Entry(b"old.log", b"", 6, b"\x00\x00")])}
    if shutil.which("zip"):
        (folder / "secret.log").write_bytes(JOURNAL)
        subprocess.run(["zip", "-q", "-P", "password", "secret.zip", "secret.log"], cwd=folder, check=True)
        archives["an encrypted entry"] = (folder / "secret.zip").read_bytes()
    return archives


def ambiguous_archives():
    """name -> bytes: archives readers read differently, or some refuse."""
    inner = assemble([Entry(b"inner.log", b"what unzip, zipfile and bsdtar see\n")])
    good = [Entry(b"earlier.log", JOURNAL), Entry(b"notes.txt", MENU)]
    return {
        # 7-Zip finds no entry in it, unzip warns.
        "a self-extracting stub, offsets unadjusted": assemble(good, prefix=STUB, adjusted=False),
        "an archive in the comment": assemble([Entry(b"outer.log", b"what libzip and 7-Zip see\n")], comment=inner),
        "a local header with another CRC": assemble([good[0], Entry(b"notes.txt", MENU, local_crc=zlib.crc32(MENU) ^ 4)]),
        "a damaged local header signature": assemble([good[0], Entry(b"notes.txt", MENU, local_signature=b"PK\3\5")]),
        "a local header naming another file": assemble([good[0], Entry(b"notes.txt", MENU, local_name=b"notez.txt")]),
        "a UTF-8 flag in the central record only": flag_differs(good),
        # 7-Zip and libzip refuse it; unzip, zipfile and bsdtar read it.
        "a comment length past the end of the file": comment_length_changed(5),
        # Counts of the entries on this disk other than the total: unzip refuses the first, 7-Zip and unzip the second.
        "a Zip64 end record counting other entries on this disk": zip64_end_records(good, on_disk=1, classic_on_disk=2),
        "an end record counting other entries on this disk": zip64_end_records(good, classic_on_disk=1),
    }


def flag_differs(good):
    """The UTF-8 flag set in the central record only."""
    archive = bytearray(assemble(good))
    at = archive.rindex(b"PK\1\2") + 8
    archive[at:at + 2] = struct.pack("<H", 0x800)
    return bytes(archive)


def comment_length_changed(by):
    """An archive whose end record gives its comment `by` bytes more (or fewer) than follow it."""
    archive = bytearray(assemble([Entry(b"earlier.log", JOURNAL)], comment=b"The till's own copy"))
    at = archive.rindex(b"PK\5\6") + 20
    archive[at:at + 2] = struct.pack("<H", struct.unpack_from("<H", archive, at)[0] + by)
    return bytes(archive)


def central_directory(archive):
    """The central directory's bytes and the comment, found as zipfile finds them."""
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        start, comment = z.start_dir, z.comment
    end = archive.rindex(b"PK\5\6")
    size = struct.unpack_from("<I", archive, end + 12)[0]
    if archive[end - 20:end - 16] == b"PK\6\7":
        size = struct.unpack_from("<Q", archive, archive.rindex(b"PK\6\6", 0, end - 20) + 40)[0]
    return archive[start:start + size], comment


def readers_verdicts(path):
    """Each installed reader's exit status for `path`: unzip -t, 7z t, bsdtar -tf, and zipfile's testzip; a
    reader that lacks an entry's method gives none."""
    verdicts = {}
    for name, command in (("unzip", ["unzip", "-tqq", path]), ("7z", ["7z", "t", "-bd", "-bso0", "-bse0", path]),
                          ("bsdtar", ["bsdtar", "-tf", path])):
        if shutil.which(command[0]):
            verdicts[name] = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL).returncode
    if verdicts.get("unzip") == 81:  # "unsupported compression method"
        del verdicts["unzip"]
    try:
        with zipfile.ZipFile(path) as z:
            verdicts["zipfile"] = 0 if z.testzip() is None else 1
    except NotImplementedError:
        pass
    except (zipfile.BadZipFile, OSError, RuntimeError):
        verdicts["zipfile"] = 1
    return verdicts


if __name__ == "__main__":  # writes the corpus to a folder, to look at with other tools
    import sys
    target = Path(sys.argv[1] if len(sys.argv) > 1 else "foreign-archives")
    target.mkdir(exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        made = {**{k: v[1] for k, v in sound_archives().items()}, **uncheckable_archives(Path(scratch)),
                **ambiguous_archives()}
    for case, data in made.items():
        path = target / (case.replace(" ", "_").replace(",", "").replace("'", "") + ".zip")
        path.write_bytes(data)
        print(path, readers_verdicts(str(path)))
