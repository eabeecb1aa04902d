#include "os/Error.h"

#include <cerrno>
#include <cstring>

namespace os {

bool Error::Is(Condition condition) const
{
    const int e = code_;
    switch (condition) {
    case Condition::NotFound:
        return e == ENOENT;
    case Condition::NotFolder:
        return e == ENOTDIR;
    case Condition::Exists:
        return e == EEXIST;
    case Condition::Link:
        return e == ELOOP;
    case Condition::InUse:
        return e == EBUSY || e == ETXTBSY;
    case Condition::NoSpace:
        return e == ENOSPC || e == EDQUOT;
    case Condition::AccessDenied:
        return e == EACCES || e == EPERM || e == EISDIR || e == EROFS;
    case Condition::TooManyOpen:
        return e == EMFILE || e == ENFILE;
    case Condition::NoHardLinks:
        return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK;  // EOPNOTSUPP is ENOTSUP here
    }
    return false;
}

std::string Error::Text() const
{
    char buffer[256];
    return ::strerror_r(code_, buffer, sizeof buffer);  // the GNU form: its own text, or one written into the buffer
}

Error ErrorOf(Condition condition, const char* call)
{
    switch (condition) {
    case Condition::NotFound:
        return {ENOENT, call};
    case Condition::NotFolder:
        return {ENOTDIR, call};
    case Condition::Exists:
        return {EEXIST, call};
    case Condition::Link:
        return {ELOOP, call};
    case Condition::InUse:
        return {EBUSY, call};
    case Condition::NoSpace:
        return {ENOSPC, call};
    case Condition::AccessDenied:
        return {EACCES, call};
    case Condition::TooManyOpen:
        return {EMFILE, call};
    case Condition::NoHardLinks:
        return {EOPNOTSUPP, call};
    }
    return {EIO, call};
}

}  // namespace os
