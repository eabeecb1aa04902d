#include "os/Files.h"
#include "os/Paths.h"
#include "os/Shared.h"
#include "os/System.h"
#include "os/windows/Native.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

namespace os {

using windows::FileOpenReparsePoint;
using windows::Native;

namespace {

constexpr ACCESS_MASK FolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ULONG FileOpen = 1, FileDirectoryFile = 0x1, FileSynchronousIo = 0x20;

constexpr ACCESS_MASK StatusAccess = FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// The path the system resolves the open folder to now, as "\\?\C:\a\b" or "\\?\UNC\server\share\a".
int FinalPath(HANDLE folder, std::wstring& path)
{
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
        if (length == 0)
            return windows::LastErrno();
        if (length < path.size()) {
            path.resize(length);
            return 0;
        }
        path.assign(length, L'\0');
    }
}

// How much of a final path is its root, where the walk up stops: "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t RootLength(const std::wstring& path)
{
    const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
    std::size_t end = path.starts_with(unc) ? unc.size() : path.starts_with(local) ? local.size() : 0;
    for (int part = path.starts_with(unc) ? 2 : 1; part > 0 && end < path.size(); --part)
        end = std::min(path.find(L'\\', end), path.size()) + 1;
    return std::min(end, path.size());
}

Handle OpenFolderAsWritten(const std::string& path, std::string& why)
{
    std::wstring wide;
    if (!windows::Wide(path.empty() ? "." : path, wide)) {
        why = ErrorText(ENOENT);
        return Handle();
    }
    Handle folder = windows::Adopt(::CreateFileW(wide.c_str(), FolderAccess, windows::ShareAll, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileInfo info;
    const int err = !folder.IsOpen() ? windows::LastErrno() : InfoOf(folder, info) != 0 || !info.IsFolder() ? ENOTDIR : 0;
    if (err != 0) {
        why = ErrorText(err);
        return Handle();
    }
    return folder;
}

// Where the walk starts and the names after it: "C:\", "\\server\share\" or "\" for a path from a
// root, else the current folder.
std::string RootOf(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && IsSeparatorAt(path, 2) ? path.substr(0, 3) : path.substr(0, 2);
    if (path.size() >= 2 && IsSeparatorAt(path, 0) && IsSeparatorAt(path, 1)) {
        std::size_t end = 2;
        for (int part = 0; part < 2 && end <= path.size(); ++part) {
            while (end < path.size() && !IsSeparatorAt(path, end))
                ++end;
            ++end;
        }
        return path.substr(0, std::min(end, path.size()));
    }
    return !path.empty() && IsSeparatorAt(path, 0) ? path.substr(0, 1) : "";
}

std::deque<std::string> PartsAfter(const std::string& path, std::size_t start)
{
    std::deque<std::string> parts;
    std::size_t from = start;
    for (std::size_t i = start; i <= path.size(); ++i)
        if (i == path.size() || IsSeparatorAt(path, i)) {
            if (i > from)
                parts.push_back(path.substr(from, i - from));
            from = i + 1;
        }
    return parts;
}

// The path as the system reads it before it opens anything: from the current folder (a drive's own
// for "c:jobs"), '/' read as '\', "." and ".." taken away by their names, as Windows takes them
// whatever the folders are. "" where it cannot be told.
std::string FullPath(const std::string& path)
{
    std::wstring wide, full;
    if (!windows::Wide(path.empty() ? "." : path, wide))
        return "";
    for (DWORD size = MAX_PATH;;) {
        full.assign(size, L'\0');
        const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        if (length == 0)
            return "";
        if (length < size) {
            full.resize(length);
            break;
        }
        size = length;
    }
    std::string text;
    return windows::Narrow(full, text) ? text : "";
}

// Walks the full path one name at a time through the folder handles, no reparse point followed
// unseen: a symbolic link or junction is followed only when the privileged accounts or the runner
// own it, and then as the system resolves it.
Handle WalkTrustedLinks(const std::string& written, FolderTrust trust, std::string& why)
{
    const bool checkFolders = trust == FolderTrust::OwnLinksAndFolders;
    const std::string path = FullPath(written);
    if (path.empty()) {
        why = ErrorText(ENOENT);
        return Handle();
    }
    const std::string root = RootOf(path);
    Handle at = OpenFolderAsWritten(root.empty() ? "." : root, why);
    if (!at.IsOpen() || (checkFolders && !(why = shared::FolderOfOthers(at, root.empty() ? "." : root)).empty()))
        return Handle();
    for (const std::string& part : PartsAfter(path, root.size())) {
        if (part == ".")
            continue;
        int err = 0;
        Handle next = windows::OpenRelative(
            Native(at), part, {FolderAccess, FileOpen, FileDirectoryFile | FileSynchronousIo | FileOpenReparsePoint}, err);
        FileInfo info;
        if (err == 0)
            err = InfoOf(next, info);
        if (err == 0 && info.kind == FileKind::Link) {
            if (OwnedByOther(info)) {
                why = "the path goes through the symbolic link " + part + ", which another user owns";
                return Handle();
            }
            next = windows::OpenRelative(Native(at), part, {FolderAccess, FileOpen, FileDirectoryFile | FileSynchronousIo}, err);
            if (err == 0)
                err = InfoOf(next, info);
        }
        if (err != 0) {
            why = ErrorText(err);
            return Handle();
        }
        if (checkFolders && !(why = shared::FolderOfOthers(next, part)).empty())
            return Handle();
        at = std::move(next);
    }
    return at;
}

}  // namespace

Handle OpenFolder(const std::string& path, FolderTrust trust, std::string& why)
{
    // The runner's own links are theirs to set: only a privileged run walks the path itself.
    if (trust != FolderTrust::AsWritten && IsPrivileged())
        return WalkTrustedLinks(path, trust, why);
    return OpenFolderAsWritten(path, why);
}

std::string HowToKeepForTheSystem(const Handle& handle, bool ownedByOther)
{
    std::wstring final;
    FileInfo info;
    if (FinalPath(Native(handle), final) != 0 || RootLength(final) >= final.size() || InfoOf(handle, info) != 0)
        return "";
    // As a person writes it: C:\journals, \\server\share\journals.
    const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
    const std::wstring shown = final.starts_with(unc)     ? L"\\\\" + final.substr(unc.size())
                               : final.starts_with(local) ? final.substr(local.size())
                                                          : final;
    std::string path;
    if (!windows::Narrow(shown, path))
        return "";
    // SYSTEM and the Administrators by their SIDs, which every language of Windows knows; what is made
    // inside a folder takes the same.
    const std::string inherited = info.IsFolder() ? "(OI)(CI)" : "";
    const std::string quoted = "icacls \"" + path + "\" ";
    return "; where no other account needs to change it, leave it to the system and the administrators alone, "
           "from an administrator's command prompt: " +
           (ownedByOther ? quoted + "/setowner *S-1-5-32-544 && " : std::string()) + quoted +
           "/inheritance:r /grant:r *S-1-5-18:" + inherited + "F *S-1-5-32-544:" + inherited + "F";
}

int FoldersAbove(const Handle& folder, std::vector<FolderOnTheWay>& chain)
{
    chain.clear();
    int err = 0;
    Handle at = Duplicate(folder, err);
    FileInfo info;
    if (err != 0 || (err = InfoOf(at, info)) != 0)
        return err;
    chain.push_back({std::move(at), info});
    std::wstring path;
    if ((err = FinalPath(Native(chain.back().handle), path)) != 0)
        return err;
    for (std::size_t root = RootLength(path), cut; path.size() > root; path.resize(cut)) {
        cut = path.rfind(L'\\');
        cut = cut == std::wstring::npos || cut < root ? root : cut;
        const std::wstring name = path.substr(cut == root ? root : cut + 1);
        // The folder above is found by its path, then asked for the name below: a folder moved in
        // between is not taken for the one the handle is in.
        Handle up = windows::Adopt(::CreateFileW(path.substr(0, cut).c_str(), FolderAccess, windows::ShareAll, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!up.IsOpen())
            return windows::LastErrno();
        Handle below = windows::OpenRelative(Native(up), name, {StatusAccess, FileOpen, FileOpenReparsePoint}, err);
        FileInfo named;
        if (err != 0 || (err = InfoOf(below, named)) != 0 || (err = InfoOf(up, info)) != 0)
            return err;
        if (!(named.id == chain.back().info.id))
            return ENOENT;  // the folder is no longer where its path said
        chain.push_back({std::move(up), info});
    }
    return 0;
}

}  // namespace os
