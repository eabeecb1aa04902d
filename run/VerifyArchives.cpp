#include "run/VerifyArchives.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "os/Paths.h"
#include "os/System.h"
#include "source/PathParts.h"
#include "zip/ArchiveCheck.h"

#include <algorithm>
#include <ostream>

namespace {

// The *.zip files directly in `folder` (links followed, as reading them follows them), in name
// order; "" or the reason it cannot be listed in `why`.
std::vector<std::string> ArchivesIn(const std::string& folder, std::string& why)
{
    const os::Handle handle = os::OpenFolder(folder, os::FolderTrust::AsWritten, why);
    int err = 0;
    const std::vector<std::string> names = handle.IsOpen() ? os::List(handle, err) : std::vector<std::string>();
    if (err != 0)
        why = os::ErrorText(err);
    std::vector<std::string> archives;
    if (!why.empty())
        return archives;
    for (const std::string& name : names) {
        const std::string path = os::InFolder(folder, name);
        os::FileInfo info;
        if (!name.starts_with('.') && name.ends_with(".zip") && os::InfoOfPath(path, info) == 0 && info.IsRegular())
            archives.push_back(path);
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// One archive's line; its exit code.
int VerifyOne(const std::string& path, std::ostream& out)
{
    // Never waits on a FIFO, and a folder met here was named inside one: only regular files are read.
    int err = 0;
    const os::Handle file = os::OpenToRead(path, err);
    os::FileInfo info;
    if (err != 0 || (err = os::InfoOf(file, info)) != 0) {
        out << "unreadable " << path << ": " << os::ErrorText(err) << '\n';
        return VerifyDamaged;
    }
    if (!info.IsRegular()) {
        out << "unreadable " << path << ": not a regular file\n";
        return VerifyDamaged;
    }
    const ArchiveVerdict verdict = VerifyArchive(file, NamePart(path));
    switch (verdict.verdict) {
    case Verdict::Ok:
        out << "ok " << path << (verdict.extraBytes.empty() ? "" : " (" + verdict.extraBytes + ")") << '\n';
        return VerifySound;
    case Verdict::CannotCheck:
        out << "cannot check " << path << ": " << verdict.reason << '\n';
        return VerifyCannotCheck;
    case Verdict::NotZip:
        out << "not a zip archive " << path << ": " << verdict.reason << '\n';
        return VerifyDamaged;
    case Verdict::Unreadable:
        out << "unreadable " << path << ": " << verdict.reason << '\n';
        return VerifyDamaged;
    case Verdict::Damaged:
        break;
    }
    out << "damaged " << path << ": " << verdict.reason << '\n';
    return VerifyDamaged;
}

// Damage outweighs an archive that could not be checked, which outweighs sound ones.
int Worse(int a, int b)
{
    return a == VerifyDamaged || b == VerifyDamaged ? VerifyDamaged : std::max(a, b);
}

}  // namespace

int VerifyArchives(const std::vector<std::string>& paths, std::ostream& out)
{
    int code = VerifySound;
    for (const std::string& path : paths) {
        os::FileInfo info;
        if (os::InfoOfPath(path, info) != 0 || !info.IsFolder()) {
            code = Worse(code, VerifyOne(path, out));
            out.flush();
            continue;
        }
        std::string why;
        const std::vector<std::string> archives = ArchivesIn(path, why);
        if (!why.empty()) {
            out << "unreadable " << path << ": " << why << '\n';
            code = VerifyDamaged;
            continue;
        }
        if (archives.empty())
            out << "no archive in " << path << '\n';
        for (const std::string& archive : archives) {
            code = Worse(code, VerifyOne(archive, out));
            out.flush();  // a long check shows as it goes, in a terminal or the journal
        }
    }
    return code;
}
