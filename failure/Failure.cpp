#include "failure/Failure.h"

#include "os/Files.h"
#include "os/Paths.h"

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
    return !os::InfoOfPath(folder, info) && info.IsFolder();
}

}  // namespace

std::optional<int> IoCodeOf(const os::Error& err, const std::string& path)
{
    using os::Condition;
    if (err.Is(Condition::NoSpace))
        return IoCode::DiskFull;
    if (err.Is(Condition::NotFound))
        return OwnFolderExists(path) ? IoCode::FileNotFound : IoCode::InvalidFilename;
    if (err.Is(Condition::NotFolder))
        return IoCode::InvalidFilename;
    if (err.Is(Condition::TooManyOpen))
        return IoCode::TooManyOpenFiles;
    if (err.Is(Condition::AccessDenied))
        return IoCode::AccessDenied;
    if (err.Is(Condition::InUse))
        return IoCode::SharingViolation;
    return std::nullopt;
}

void RaiseIoError(const os::Error& err, const std::string& path)
{
    if (const auto code = IoCodeOf(err, path))
        throw InOutError(*code);
    // The system's own number: EIO is 5 on POSIX, which must not read as access denied.
    throw InOutError(err.Code(), "I/O error " + std::to_string(err.Code()));
}
