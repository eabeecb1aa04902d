#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

// A file picked for the archive.
struct SourceFile {
    std::string path;  // as the item list names it, relative to the current folder or absolute
    std::string name;  // the entry name: the file's name alone (or a free variant, see WriteArchive)
    struct stat st;    // size and modification time when the file was picked
};

// The regular, non-hidden files directly in the items' folders that match their patterns, one
// per entry name (a later item wins), in name order; never the archive itself. Raises a Failure
// naming a folder that cannot be read.
std::vector<SourceFile> CollectFiles(const std::vector<std::string>& items, const std::string& archive);

// Deletes the files that went into the archive whole (`entrySizes`: entry name -> size) and have
// not changed since they were picked; every other file stays.
void DeleteUnchanged(const std::vector<SourceFile>& files, const std::map<std::string, uint64_t>& entrySizes);
