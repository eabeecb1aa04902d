#include "os/Files.h"
#include "os/windows/Native.h"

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

// SIDs that stand for the owner of whatever carries them.
bool StandsForOwner(PSID sid)
{
    return ::IsWellKnownSid(sid, WinCreatorOwnerSid) || ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// The rights of an access list's entry that let someone make names in a folder or write a file, and
// those that let them remove or rename what is not theirs, or give themselves any right.
constexpr ACCESS_MASK AddRights = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
constexpr ACCESS_MASK RemoveRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// What the access list lets users other than the owner, the runner and the system's accounts do.
// Only the entries that allow are read: one that denies can only take away, and ignoring it makes
// the judgement stricter, never laxer. A missing list lets everyone do everything.
void JudgeAccess(const ACL* dacl, PSID owner, FileInfo& info)
{
    info.othersMayAdd = info.othersMayRemove = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) ||
            (header->AceFlags & INHERIT_ONLY_ACE))
            continue;  // not an allowing entry, or one only for what is made inside
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (NumberOf(sid) == 0 || HashOf(sid) == TheRunner().user || (owner && ::EqualSid(sid, owner)) || StandsForOwner(sid))
            continue;
        info.othersMayAdd = info.othersMayAdd || (allowed->Mask & AddRights) != 0;
        info.othersMayRemove = info.othersMayRemove || (allowed->Mask & RemoveRights) != 0;
    }
}

}  // namespace

void ControlFrom(HANDLE handle, FileInfo& info)
{
    // Asked in one request where the descriptor fits the buffer (GetSecurityInfo asks twice, and
    // each request is a round trip to Wine's server).
    constexpr SECURITY_INFORMATION Asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    std::vector<unsigned char> buffer(1024);
    ULONG needed = 0;
    NTSTATUS status = ::NtQuerySecurityObject(handle, Asked, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    constexpr NTSTATUS BufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
    if (status == BufferTooSmall && needed > buffer.size()) {
        buffer.resize(needed);
        status = ::NtQuerySecurityObject(handle, Asked, buffer.data(), needed, &needed);
    }
    // A file system that keeps no owners nor access lists (FAT, some shares) leaves every file to
    // whoever runs, and lets every user change it.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    const bool told = NT_SUCCESS(status) && ::GetSecurityDescriptorOwner(buffer.data(), &owner, &defaulted) &&
                      ::GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted);
    info.owner = told && owner ? NumberOf(owner) : TheRunner().user;
    JudgeAccess(told && present ? dacl : nullptr, told ? owner : nullptr, info);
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
    // Windows has no sticky folders: an access list that lets others add names but remove none is one.
    return folder.othersMayRemove;
}

bool OthersMayWrite(const FileInfo& folder)
{
    return folder.othersMayAdd || folder.othersMayRemove;
}

}  // namespace os
