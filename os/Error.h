#pragma once

#include <iosfwd>
#include <string>

// How the functions of this folder fail. One that can fail returns an Error, false when all went
// well, and hands its results back through its last parameters; a question the system may leave
// unanswered (a predicate, "cannot be told") returns a bool instead. What the core makes of an error
// is its own: a description of its own words, or the system's text after a colon.
namespace os {

// The kinds of failure the core tells apart, whatever number the system gives each.
enum class Condition {
    NotFound,  // no such file, or a folder of its path is missing
    NotFolder,  // a name on a folder's path is no folder
    Exists,  // something stands at the name already
    Link,  // a symbolic link stands at a name that is not followed, or a path holds too many
    InUse,  // another process has the file open, locked or mapped
    NoSpace,  // the disk, or the user's quota, is full
    AccessDenied,  // the system does not let the run do it (permissions, a read-only volume, a folder opened as a file)
    TooManyOpen,  // the process or the system has too many files open
    NoHardLinks,  // the file system gives a file no second name here
};

// What a call to the system met: the system's own number for it (errno on POSIX; on Windows the
// Win32 error, an NT status taken as the Win32 error it stands for) and the call that failed.
class [[nodiscard]] Error {
public:
    Error() = default;
    Error(int code, const char* call) : code_(code), call_(call) {}

    explicit operator bool() const { return code_ != 0; }
    int Code() const { return code_; }
    const char* Call() const { return call_; }
    bool Is(Condition condition) const;

    // The system's own words for it, in the core's text, on one line and without a full stop (the
    // description it ends takes its own): strerror's on POSIX, FormatMessage's on Windows.
    std::string Text() const;

private:
    int code_ = 0;
    const char* call_ = "";
};

// The error the system gives for `condition`, for what the core finds itself on its way (a name on a
// path that is no folder): told in the system's words like any other.
Error ErrorOf(Condition condition, const char* call);

// "<call>: <text> (<code>)", for a test's or a developer's eyes.
std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace os
