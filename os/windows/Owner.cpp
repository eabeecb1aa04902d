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
    std::vector<unsigned char> userSid;  // the user's SID itself, for the access lists it makes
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
    if (const auto user = ask(TokenUser)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
        runner.user = HashOf(sid);
        const auto* bytes = static_cast<const unsigned char*>(sid);
        runner.userSid.assign(bytes, bytes + ::GetLengthSid(sid));
    }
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

// The rights of an access list's entry that let someone make names in a folder or write a file,
// those that let them remove or rename what is not theirs, or give themselves any right, and those
// that let them read a file.
constexpr ACCESS_MASK AddRights = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
constexpr ACCESS_MASK RemoveRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
constexpr ACCESS_MASK ReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// Whether the entry is about users other than the owner, the runner and the system's accounts.
bool ForOthers(PSID sid, PSID owner)
{
    return NumberOf(sid) != 0 && HashOf(sid) != TheRunner().user && !(owner && ::EqualSid(sid, owner)) && !StandsForOwner(sid);
}

// What the access list lets users other than the owner, the runner and the system's accounts do.
// Of the entries that deny, only those that deny others reading are read: whoever may read the file
// but them, it is then taken for one others may not read. Otherwise only allowing entries count: one
// that denies can only take away, and ignoring it makes the judgement stricter, never laxer. A
// missing list lets everyone do everything.
void JudgeAccess(const ACL* dacl, PSID owner, FileInfo& info, bool& othersMayRead)
{
    info.othersMayAdd = info.othersMayRemove = othersMayRead = dacl == nullptr;
    bool readDenied = false;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;  // only for what is made inside
        const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        const bool denies = header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE;
        if (!allows && !denies)
            continue;
        // Allowed and denied entries keep their mask and SID at the same place.
        const auto* body = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&body->SidStart);
        if (!ForOthers(sid, owner))
            continue;
        if (denies) {
            readDenied = readDenied || (body->Mask & ReadRights) != 0;
            continue;
        }
        info.othersMayAdd = info.othersMayAdd || (body->Mask & AddRights) != 0;
        info.othersMayRemove = info.othersMayRemove || (body->Mask & RemoveRights) != 0;
        othersMayRead = othersMayRead || (body->Mask & ReadRights) != 0;
    }
    othersMayRead = othersMayRead && !readDenied;
}

// The access list of a file that its owner alone may read: the runner and SYSTEM, who may do all
// but run it, and no entry passed on from the folder.
struct OwnOnlyDescriptor {
    SECURITY_DESCRIPTOR descriptor {};
    std::vector<unsigned char> list;
    bool made = false;

    OwnOnlyDescriptor()
    {
        constexpr ACCESS_MASK Rights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;
        std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
        DWORD systemSize = static_cast<DWORD>(system.size());
        std::vector<unsigned char> user = TheRunner().userSid;
        if (user.empty() || !::CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize))
            return;
        list.resize(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + user.size() + systemSize);
        auto* acl = reinterpret_cast<ACL*>(list.data());
        made = ::InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION) &&
               ::AddAccessAllowedAce(acl, ACL_REVISION, Rights, user.data()) &&
               (::EqualSid(user.data(), system.data()) || ::AddAccessAllowedAce(acl, ACL_REVISION, Rights, system.data())) &&
               ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
               ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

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
    bool othersMayRead = false;
    JudgeAccess(told && present ? dacl : nullptr, told ? owner : nullptr, info, othersMayRead);
    // A file's group and others' read bits: whether anyone but its owner, the runner and the system
    // may read it, which is what the run keeps an archive of it to.
    if (info.IsRegular() && !othersMayRead)
        info.mode &= ~std::uint32_t {0044};
}

PSECURITY_DESCRIPTOR OwnOnly()
{
    static OwnOnlyDescriptor own;
    return own.made ? &own.descriptor : nullptr;
}

Error MakeOwnOnly(HANDLE handle)
{
    PSECURITY_DESCRIPTOR descriptor = OwnOnly();
    if (!descriptor)
        return ErrorOfCode(ERROR_NOT_ENOUGH_MEMORY, "InitializeAcl");
    // Through a handle of its own that may change the access list: the run's handles read and write.
    const Handle own = Adopt(::ReOpenFile(handle, READ_CONTROL | WRITE_DAC, ShareAll, 0));
    if (!own.IsOpen())
        return LastError("ReOpenFile");
    // Set as it is, protected from the folder's entries: SetSecurityInfo under Wine adds those back.
    const NTSTATUS status = ::NtSetSecurityObject(Native(own), DACL_SECURITY_INFORMATION, descriptor);
    return NT_SUCCESS(status) ? Error() : ErrorOfStatus(status, "NtSetSecurityObject");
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
