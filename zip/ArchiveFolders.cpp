#include "zip/ArchiveFolders.h"

#include "os/Paths.h"
#include "os/System.h"

#include <algorithm>
#include <cerrno>

namespace {

class Listing {
public:
    Listing(WalkBudget& budget, const FolderVisitor& visitor) : budget_(budget), visitor_(visitor) {}

    void Path(const std::string& path)
    {
        os::FileInfo info;
        if (os::InfoOfPath(path, info) != 0 || !info.IsFolder())
            return Named(path);
        std::string why;
        const os::Handle folder = os::OpenFolder(path, os::FolderTrust::AsWritten, why);
        if (!folder.IsOpen())
            return visitor_.unreadable(path, why);
        found_ = 0;
        In(folder, path, 0);
        if (visitor_.folderDone && !budget_.Over())
            visitor_.folderDone(path, found_);
    }

private:
    // A file named: followed as the system follows its path, and read only when it is a regular file
    // (a FIFO would wait, a device never end).
    void Named(const std::string& path)
    {
        int err = 0;
        ListedArchive archive {path, os::OpenToRead(path, err), {}};
        if (err == 0)
            err = os::InfoOf(archive.file, archive.info);
        if (err != 0)
            return visitor_.unreadable(path, os::ErrorText(err));
        if (!archive.info.IsRegular())
            return visitor_.unreadable(path, "not a regular file");
        visitor_.archive(archive);
    }

    void In(const os::Handle& folder, const std::string& shown, std::size_t depth)
    {
        int err = 0;
        std::vector<std::string> names = os::List(folder, err);
        if (err != 0)
            return visitor_.unreadable(shown, os::ErrorText(err));
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!budget_.Spend(WalkBudget::Names))
                return;
            os::FileInfo info;
            if (name.starts_with('.') || (err = os::InfoAt(folder, name, info)) == ENOENT)
                continue;  // hidden, or gone since the folder was listed
            const std::string path = os::InFolder(shown, name);
            if (err != 0)
                visitor_.unreadable(path, os::ErrorText(err));
            else if (info.IsRegular() && IsArchiveName(name))
                Listed(folder, name, path, info);
            else if (info.IsFolder())
                Below(folder, name, path, depth);
            if (budget_.Over())
                return;
        }
    }

    void Listed(const os::Handle& folder, const std::string& name, const std::string& path, const os::FileInfo& listed)
    {
        int err = 0;
        ListedArchive archive {path, os::OpenAt(folder, name, err), {}};
        if (err == ENOENT || err == ELOOP)
            return;  // gone, or swapped for a link, since it was listed
        if (err == 0)
            err = os::InfoOf(archive.file, archive.info);
        if (err != 0)
            return visitor_.unreadable(path, os::ErrorText(err));
        if (!(archive.info.id == listed.id) || !archive.info.IsRegular())
            return;  // swapped since it was listed
        ++found_;
        visitor_.archive(archive);
    }

    void Below(const os::Handle& folder, const std::string& name, const std::string& path, std::size_t depth)
    {
        if (depth >= budget_.Limits().deepestFolder)
            return visitor_.unreadable(path,
                                       "folders nested more than " + std::to_string(budget_.Limits().deepestFolder) + " deep");
        int err = 0;
        const os::Handle below = os::OpenFolderAt(folder, name, err);
        if (below.IsOpen())
            In(below, path, depth + 1);
        else if (err != ENOENT && err != ELOOP && err != ENOTDIR)
            visitor_.unreadable(path, os::ErrorText(err));
    }

    WalkBudget& budget_;
    const FolderVisitor& visitor_;
    std::size_t found_ = 0;
};

}  // namespace

bool IsArchiveName(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string extension(name.substr(name.size() - 4));
    for (char& c : extension)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return extension == ".zip";
}

void ListArchives(const std::vector<std::string>& paths, WalkBudget& budget, const FolderVisitor& visitor)
{
    Listing listing(budget, visitor);
    for (const std::string& path : paths) {
        listing.Path(path);
        if (budget.Over())
            return;
    }
}
