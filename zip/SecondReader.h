#pragma once

#include "zip/ZipRecords.h"

#include <cstdint>
#include <string>

// A reader of Zip archives independent of libzip and of the program's own reading of the records
// (libarchive, on which bsdtar stands): an archive it reads otherwise is never trusted. It lists the
// entries of the `size` bytes `read` gives, which `records` holds, and compares them; with
// `readData` it also decodes each entry the program can check and checks its CRC. Returns "" or what
// it found amiss. Always "" in a build without it (SecondReaderName() is then "").
std::string ReadWithSecondReader(const ReadBytes& read, std::uint64_t size, const ZipRecords& records, bool readData);

const char* SecondReaderName();
