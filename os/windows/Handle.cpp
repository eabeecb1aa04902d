#include "os/Handle.h"

#include "os/windows/Native.h"

namespace os {

int Handle::Close()
{
    if (value_ == Invalid)
        return 0;
    // Forgotten first: once closed, the same value may name another file.
    windows::ForgetVolume(reinterpret_cast<HANDLE>(value_));
    const BOOL closed = ::CloseHandle(reinterpret_cast<HANDLE>(value_));
    value_ = Invalid;
    return closed ? 0 : windows::LastErrno();
}

}  // namespace os
