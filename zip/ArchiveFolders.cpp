#include "zip/ArchiveFolders.h"

#include "os/Error.h"
#include "os/Files.h"
#include "os/Paths.h"

#include <algorithm>

namespace {

class Listing {
public:
    Listing(WalkBudget& budget, const FolderVisitor& visitor) : budget_(budget), visitor_(visitor) {}

    void Path(const std::string& path)
    {
        os::FileInfo info;
        if (os::InfoOfPath(path, info) || !info.IsFolder())
            return Named(path);
        os::Handle folder;
        if (const os::Error err = os::OpenFolder(path, folder))
            return visitor_.unreadable(path, err.Text());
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
        ListedArchive archive {path, {}, {}};
        if (os::Error err = os::OpenToRead(path, archive.file); err || (err = os::InfoOf(archive.file, archive.info)))
            return visitor_.unreadable(path, err.Text());
        if (!archive.info.IsRegular())
            return visitor_.unreadable(path, "not a regular file");
        visitor_.archive(archive);
    }

    void In(const os::Handle& folder, const std::string& shown, std::size_t depth)
    {
        std::vector<std::string> names;
        if (const os::Error err = os::List(folder, names))
            return visitor_.unreadable(shown, err.Text());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!budget_.Spend(WalkBudget::Names))
                return;
            os::FileInfo info;
            os::Error err;
            if (name.starts_with('.') || (err = os::InfoAt(folder, name, info)).Is(os::Condition::NotFound))
                continue;  // hidden, or gone since the folder was listed
            const std::string path = os::InFolder(shown, name);
            if (err)
                visitor_.unreadable(path, err.Text());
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
        ListedArchive archive {path, {}, {}};
        os::Error err = os::OpenAt(folder, name, archive.file);
        if (err.Is(os::Condition::NotFound) || err.Is(os::Condition::Link))
            return;  // gone, or swapped for a link, since it was listed
        if (err || (err = os::InfoOf(archive.file, archive.info)))
            return visitor_.unreadable(path, err.Text());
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
        os::Handle below;
        const os::Error err = os::OpenFolderAt(folder, name, below);
        if (!err)
            In(below, path, depth + 1);
        else if (!err.Is(os::Condition::NotFound) && !err.Is(os::Condition::Link) && !err.Is(os::Condition::NotFolder))
            visitor_.unreadable(path, err.Text());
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
