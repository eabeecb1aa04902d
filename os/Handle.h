#pragma once

#include "os/Error.h"

#include <cstdint>

namespace os {

// An open file or folder of the system's, closed on every way out: a descriptor on POSIX, a HANDLE on
// Windows. The core passes it around and asks the functions of this folder to use it.
class Handle {
public:
    using Native = std::intptr_t;
    static constexpr Native Invalid = -1;

    Handle() = default;
    explicit Handle(Native value) : value_(value) {}
    ~Handle() { (void)Close(); }
    Handle(Handle&& other) noexcept : value_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool IsOpen() const { return value_ != Invalid; }
    Native get() const { return value_; }
    Native Release()
    {
        const Native value = value_;
        value_ = Invalid;
        return value;
    }
    // A write the file system deferred may fail only here.
    Error Close();

private:
    Native value_ = Invalid;
};

}  // namespace os
