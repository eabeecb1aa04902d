#pragma once

#include "os/Files.h"
#include "os/Handle.h"
#include "zip/WalkBudget.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The archives of the folders and files named, as every command that reads archives back takes them
// (--verify, --find, --restore and the find window). A file named is taken as it is, whatever its
// name. A folder named stands for the files whose name ends in ".zip", in any case, in it and in its
// sub-folders, in name order, a sub-folder's where its name falls among the others. There a name
// that starts with '.' (a hidden file or folder, a temporary of the program's) is passed over, and
// so is a symbolic link, to a file or to a folder: what is listed is opened through the folder it was
// listed in, checked to be the regular file that was listed, never by following a name elsewhere.

// Whether `name` is an archive's name: it ends in ".zip", in any case.
bool IsArchiveName(std::string_view name);

// An archive found: its path as the command shows it (the path named, then the names below it), the
// file open to read, and its status.
struct ListedArchive {
    std::string shown;
    os::Handle file;
    os::FileInfo info;
};

// What a listing hands on: each archive; each path that cannot be read as one, with why; and after
// each folder named, how many archives it held.
struct FolderVisitor {
    std::function<void(ListedArchive& archive)> archive;
    std::function<void(const std::string& shown, const std::string& why)> unreadable;
    std::function<void(const std::string& shown, std::size_t archives)> folderDone;
};

// Lists the archives of `paths`, folders down to the budget's depth; every name listed in a folder
// is spent from `budget`, and the listing ends when it is over.
void ListArchives(const std::vector<std::string>& paths, WalkBudget& budget, const FolderVisitor& visitor);
