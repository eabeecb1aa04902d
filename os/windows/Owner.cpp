#include "os/Files.h"
#include "os/windows/Native.h"

#include <aclapi.h>
#include <algorithm>
#include <memory>
#include <sddl.h>
#include <vector>

// Windows names accounts by SID: FileInfo keeps a 64-bit hash of one, and 0 for the system's own.
namespace os {

namespace windows {

namespace {

std::uint64_t HashOf(PSID sid)
{
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    const auto* bytes = static_cast<const unsigned char*>(sid);
    for (DWORD i = 0, n = ::GetLengthSid(sid); i < n; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash == 0 ? 1 : hash;
}

// The hashes of the system's own accounts, made once.
const std::vector<std::uint64_t>& SystemOwn()
{
    static const std::vector<std::uint64_t> own = [] {
        std::vector<std::uint64_t> hashes;
        for (const wchar_t* text : {
                 L"S-1-5-18",  // SYSTEM
                 L"S-1-5-32-544",  // the Administrators group, the owner of what an elevated run makes
                 L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
             }) {
            PSID sid = nullptr;
            if (::ConvertStringSidToSidW(text, &sid)) {
                hashes.push_back(HashOf(sid));
                ::LocalFree(sid);
            }
        }
        return hashes;
    }();
    return own;
}

std::uint64_t NumberOf(PSID sid)
{
    const std::uint64_t hash = HashOf(sid);
    const auto& own = SystemOwn();
    return std::find(own.begin(), own.end(), hash) != own.end() ? 0 : hash;
}

// The token's user, and the owner it gives new files (an elevated administrator's are the group's).
struct Runner {
    std::uint64_t user = 0;
    std::uint64_t newFiles = 0;
};

Runner RunnerOf()
{
    Runner runner;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return runner;
    const auto ask = [token](TOKEN_INFORMATION_CLASS kind) {
        DWORD size = 0;
        (void)::GetTokenInformation(token, kind, nullptr, 0, &size);
        std::unique_ptr<unsigned char[]> data(new unsigned char[size ? size : 1]);
        if (!::GetTokenInformation(token, kind, data.get(), size, &size))
            data.reset();
        return data;
    };
    if (const auto user = ask(TokenUser))
        runner.user = HashOf(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
    if (const auto owner = ask(TokenOwner))
        runner.newFiles = NumberOf(reinterpret_cast<TOKEN_OWNER*>(owner.get())->Owner);
    ::CloseHandle(token);
    return runner;
}

const Runner& TheRunner()
{
    static const Runner runner = RunnerOf();
    return runner;
}

}  // namespace

std::uint64_t OwnerOf(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A file system without owners (FAT, some shares) leaves every file to whoever runs.
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor) !=
            ERROR_SUCCESS ||
        !owner) {
        if (descriptor)
            ::LocalFree(descriptor);
        return TheRunner().user;
    }
    const std::uint64_t number = NumberOf(owner);
    ::LocalFree(descriptor);
    return number;
}

}  // namespace windows

bool OwnedByRunner(const FileInfo& info)
{
    const windows::Runner& runner = windows::TheRunner();
    return info.owner == runner.user || info.owner == runner.newFiles;
}

bool OwnedByOther(const FileInfo& info)
{
    return info.owner != 0 && !OwnedByRunner(info);
}

bool OthersMayRename(const FileInfo& folder)
{
    // Who may rename in a folder is its access list's to say; the synthesized mode never grants it.
    return (folder.mode & 022) != 0;
}

bool OthersMayWrite(const FileInfo& folder)
{
    return (folder.mode & 022) != 0;  // as above
}

}  // namespace os
