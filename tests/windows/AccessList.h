#pragma once

// Sets a file's access list for a test, and reads back what the system kept of it.
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include <windows.h>

// The runner's SID as text ("S-1-5-21-...").
inline std::string RunnerSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    char* text = nullptr;
    std::string sid;
    if (::GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
        ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
        sid = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

// Gives the file or folder at `path` the system's and the runner's full control, and the entries `others`
// (SDDL), none inherited from above. Returns the access list the system reads back, as SDDL.
inline std::string SetAccess(const std::string& path, const std::string& others)
{
    const std::string dacl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + RunnerSid() + ")" + others;
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(dacl.c_str(), SDDL_REVISION_1, &wanted, nullptr))
        return "(not a valid access list: " + dacl + ")";
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ::GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted);
    const DWORD set =
        ::SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    ::LocalFree(wanted);
    PSECURITY_DESCRIPTOR kept = nullptr;
    char* text = nullptr;
    std::string read = "(not set: error " + std::to_string(set) + ")";
    if (set == ERROR_SUCCESS &&
        ::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &kept) == ERROR_SUCCESS &&
        ::ConvertSecurityDescriptorToStringSecurityDescriptorA(kept, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                               nullptr)) {
        read = text;
        ::LocalFree(text);
    }
    if (kept)
        ::LocalFree(kept);
    return read;
}
