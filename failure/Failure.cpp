#include "failure/Failure.h"

#include "os/Files.h"
#include "os/Paths.h"
#include "os/System.h"

#include <cerrno>

std::string WithFullStop(const std::string& description)
{
    if (!description.empty() && static_cast<unsigned char>(description.back()) > '.')
        return description + ".";
    return description;
}

InOutError::InOutError(int code) : Failure(DescribeIoCode(code)), code_(code) {}

std::string DescribeIoCode(int code)
{
    switch (code) {
    case IoCode::FileNotFound:
        return "File not found";
    case IoCode::InvalidFilename:
        return "Invalid filename";
    case IoCode::TooManyOpenFiles:
        return "Too many open files";
    case IoCode::AccessDenied:
        return "File access denied";
    case IoCode::InvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

namespace {

// True when the folder that would hold `path` exists, so a missing file is only the file itself.
bool OwnFolderExists(const std::string& path)
{
    const std::string part = os::FolderPart(path);
    const std::string folder = part.empty() ? "." : part;
    os::FileInfo info;
    return os::InfoOfPath(folder, info) == 0 && info.IsFolder();
}

}  // namespace

std::optional<int> IoCodeFromErrno(int err, const std::string& path)
{
    if (err != 0 && err == os::QuotaExceeded())
        return IoCode::DiskFull;
    switch (err) {
    case ENOENT:
        return OwnFolderExists(path) ? IoCode::FileNotFound : IoCode::InvalidFilename;
    case ENOTDIR:
        return IoCode::InvalidFilename;
    case EMFILE:
    case ENFILE:
        return IoCode::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return IoCode::AccessDenied;
    case ENOSPC:
        return IoCode::DiskFull;
    case ETXTBSY:
    case EBUSY:
        return IoCode::SharingViolation;
    default:
        return std::nullopt;
    }
}

void RaiseIoError(int err, const std::string& path)
{
    if (const auto code = IoCodeFromErrno(err, path))
        throw InOutError(*code);
    throw InOutError(err, "I/O error " + std::to_string(err));  // EIO is 5, which must not read as access denied
}
