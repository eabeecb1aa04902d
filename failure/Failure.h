#pragma once

#include "os/Error.h"

#include <optional>
#include <stdexcept>
#include <string>

// A failure of the program: carries the description the user will see.
// Raised wherever something goes wrong; only the failure frame catches it.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description as a sentence: a full stop appended when its last character sorts after "." (a
// letter, a digit, a quote), as every message the program shows ends.
std::string WithFullStop(const std::string& description);

// A failure of the file system, identified by the number the descriptions are keyed on.
class InOutError : public Failure {
public:
    explicit InOutError(int code);
    InOutError(int code, const std::string& description) : Failure(description), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// The numbers that describe file failures.
namespace IoCode {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidNumericInput = 106;
constexpr int DiskFull = 112;
constexpr int SharingViolation = 32;
}  // namespace IoCode

// "File not found", "Invalid filename", ..., "I/O error N".
std::string DescribeIoCode(int code);

// The number of the description for the system's error `err` met while opening or using `path`;
// nullopt for an error the descriptions do not name.
std::optional<int> IoCodeOf(const os::Error& err, const std::string& path);

// Raises the InOutError for the system's error `err` met on `path`: a named description, or
// "I/O error <the system's number>".
[[noreturn]] void RaiseIoError(const os::Error& err, const std::string& path);
