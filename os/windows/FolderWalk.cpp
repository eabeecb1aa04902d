#include "os/Files.h"
#include "os/Paths.h"
#include "os/windows/Native.h"

#include <algorithm>
#include <string>
#include <utility>

namespace os {

using windows::ErrorOfCode;
using windows::FileDirectoryFile;
using windows::FileOpen;
using windows::FileOpenReparsePoint;
using windows::FileSynchronousIo;
using windows::FolderAccess;
using windows::LastError;
using windows::Native;
using windows::StatusAccess;

namespace {

// The path the system resolves the open folder to now, as "\\?\C:\a\b" or "\\?\UNC\server\share\a".
Error FinalPath(HANDLE folder, std::wstring& path)
{
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
        if (length == 0)
            return LastError("GetFinalPathNameByHandleW");
        if (length < path.size()) {
            path.resize(length);
            return {};
        }
        path.assign(length, L'\0');
    }
}

// A final path as a person writes it: C:\journals, \\server\share\journals.
std::wstring Shown(const std::wstring& final)
{
    const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
    return final.starts_with(unc)     ? L"\\\\" + final.substr(unc.size())
           : final.starts_with(local) ? final.substr(local.size())
                                      : final;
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

// Where the walk starts: "C:\", "\\server\share\" or "\" for a path from a root, else "".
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

// The path as the system reads it before it opens anything: from the current folder (a drive's own
// for "c:jobs"), '/' read as '\', "." and ".." taken away by their names, as Windows takes them
// whatever the folders are.
Error FullPath(const std::string& path, std::string& full)
{
    std::wstring wide, whole;
    if (!windows::Wide(path.empty() ? "." : path, wide))
        return ErrorOfCode(ERROR_FILE_NOT_FOUND, "MultiByteToWideChar");  // bytes that are no UTF-8 name no file
    for (DWORD size = MAX_PATH;;) {
        whole.assign(size, L'\0');
        const DWORD length = ::GetFullPathNameW(wide.c_str(), size, whole.data(), nullptr);
        if (length == 0)
            return LastError("GetFullPathNameW");
        if (length < size) {
            whole.resize(length);
            break;
        }
        size = length;
    }
    return windows::Narrow(whole, full) ? Error() : ErrorOfCode(ERROR_NO_UNICODE_TRANSLATION, "WideCharToMultiByte");
}

}  // namespace

Error OpenFolder(const std::string& path, Handle& folder)
{
    std::wstring wide;
    if (!windows::Wide(path.empty() ? "." : path, wide)) {
        folder = Handle();
        return ErrorOfCode(ERROR_FILE_NOT_FOUND, "MultiByteToWideChar");  // bytes that are no UTF-8 name no file
    }
    Handle opened = windows::Adopt(::CreateFileW(wide.c_str(), FolderAccess, windows::ShareAll, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const Error err = opened.IsOpen() ? Error() : LastError("CreateFileW");
    folder = std::move(opened);
    if (err)
        return err;
    FileInfo info;
    if (InfoOf(folder, info) || !info.IsFolder()) {
        folder = Handle();
        return ErrorOfCode(ERROR_DIRECTORY, "CreateFileW");
    }
    return {};
}

Error StartWalk(const std::string& path, const Handle&, WalkStart& start)
{
    std::string full;
    if (const Error err = FullPath(path, full))
        return err;
    const std::string root = RootOf(full);
    start.shown = root.empty() ? "." : root;
    start.names.clear();
    for (std::size_t from = root.size(), i = from; i <= full.size(); ++i)
        if (i == full.size() || IsSeparatorAt(full, i)) {
            if (i > from)
                start.names.push_back(full.substr(from, i - from));
            from = i + 1;
        }
    return OpenFolder(root, start.folder);
}

Error OpenStep(const Handle& folder, const std::string& name, Handle& step)
{
    return windows::OpenRelative(Native(folder), name,
                                 {FolderAccess, FileOpen, FileDirectoryFile | FileSynchronousIo | FileOpenReparsePoint}, step);
}

Error FollowLink(const Handle& folder, const std::string& name, const Handle&, WalkStart& next)
{
    // As the system resolves it, through every link and junction on its way.
    next.shown = name;
    next.names.clear();
    return windows::OpenRelative(Native(folder), name, {FolderAccess, FileOpen, FileDirectoryFile | FileSynchronousIo},
                                 next.folder);
}

Error OpenWalked(Handle step, Handle& folder)
{
    folder = std::move(step);  // each step is a folder's handle already
    return {};
}

std::string HowToKeepForTheSystem(const Handle& handle, bool ownedByOther)
{
    std::wstring final;
    FileInfo info;
    if (FinalPath(Native(handle), final) || RootLength(final) >= final.size() || InfoOf(handle, info))
        return "";
    std::string path;
    if (!windows::Narrow(Shown(final), path))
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

Error FoldersAbove(const Handle& folder, std::vector<FolderOnTheWay>& chain)
{
    chain.clear();
    Handle at;
    FileInfo info;
    if (const Error err = Duplicate(folder, at))
        return err;
    if (const Error err = InfoOf(at, info))
        return err;
    chain.push_back({std::move(at), info});
    std::wstring path;
    if (const Error err = FinalPath(Native(chain.back().handle), path))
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
            return LastError("CreateFileW");
        Handle below;
        FileInfo named;
        if (const Error err = windows::OpenRelative(Native(up), name, {StatusAccess, FileOpen, FileOpenReparsePoint}, below))
            return err;
        if (const Error err = InfoOf(below, named))
            return err;
        if (const Error err = InfoOf(up, info))
            return err;
        if (!(named.id == chain.back().info.id))
            return ErrorOfCode(ERROR_FILE_NOT_FOUND, "GetFinalPathNameByHandleW");  // the folder is no longer where its path said
        chain.push_back({std::move(up), info});
    }
    return {};
}

}  // namespace os
