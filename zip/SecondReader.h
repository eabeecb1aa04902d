#pragma once

#include "zip/ZipRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

struct SecondReading {
    std::string amiss;  // "" or what the second reader found amiss
    std::size_t amissAt = 0;  // how many entries it had listed before
    std::set<std::size_t> decoded;  // the entries, by index, it decoded whole and found their CRC right
};

// A reader of Zip archives independent of libzip and of the program's own reading of the records
// (libarchive, on which bsdtar stands): an archive it reads otherwise is never trusted. It lists the
// entries of the `size` bytes `read` gives, which `records` holds, and compares them; it also decodes
// each entry (by index) `decode` names that is not encrypted and checks its CRC; one in a method it
// lacks too is passed over. What it reads otherwise is amiss: another name, another number of entries,
// another size (but a symbolic link's, for which it gives none), data it cannot decode. An archive
// it cannot open at all, which the others read, tells nothing; an empty entry, or a link's, is none
// it decoded. Finds nothing in a build without it (SecondReaderName() is then "").
SecondReading ReadWithSecondReader(const ReadBytes& read, std::uint64_t size, const ZipRecords& records,
                                   const std::function<bool(std::size_t)>& decode);

const char* SecondReaderName();
