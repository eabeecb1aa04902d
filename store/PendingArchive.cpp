#include "store/PendingArchive.h"

#include "os/Pause.h"
#include "zip/ArchiveCheck.h"

#include <utility>

std::map<std::string, std::uint64_t> FlushAndCheck(const os::Handle& file, const std::string& shown, const RaiseError& raise)
{
    return FlushAndVerifyArchive([&] { raise(os::Sync(file)); }, file, shown);
}

PendingArchive::PendingArchive(const os::Handle& folder, std::string name, TemporaryKind kind)
    : folder_(folder), name_(std::move(name)), kind_(kind)
{
}

PendingArchive::~PendingArchive()
{
    Abandon();
}

os::Error PendingArchive::Create(std::uint32_t permissions)
{
    Abandon();
    return CreateTemporary(folder_, name_, kind_, permissions, temporary_, file_);
}

void PendingArchive::Abandon()
{
    file_ = os::Handle();
    if (!temporary_.empty())
        (void)os::DeleteAt(folder_, temporary_);
    temporary_.clear();
}

Committed PendingArchive::Commit(const CommitSteps& steps)
{
    Committed committed {FlushAndCheck(file_, steps.shown, steps.raise), {}};
    os::FileInfo checked;
    steps.raise(os::InfoOf(file_, checked));
    committed.id = checked.id;
    os::PauseAt(steps.checked);
    if (steps.beforeRename)
        steps.beforeRename();
    steps.raise(TakeName());
    return committed;
}

// Called only once the new version was flushed and checked: its file is open, and on the disk.
os::Error PendingArchive::TakeName()
{
    if (const os::Error err = file_.Close())  // a write the file system defers may fail only here
        return err;
    if (const os::Error err = os::ReplaceAt(folder_, temporary_, name_))
        return err;
    temporary_.clear();
    return os::Sync(folder_);
}
