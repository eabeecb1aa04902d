#include "os/Handle.h"

#include "os/windows/Native.h"

namespace os {

Error Handle::Close()
{
    if (value_ == Invalid)
        return {};
    // Forgotten first: once closed, the same value may name another file.
    windows::ForgetVolume(reinterpret_cast<HANDLE>(value_));
    const BOOL closed = ::CloseHandle(reinterpret_cast<HANDLE>(value_));
    value_ = Invalid;
    return closed ? Error() : windows::LastError("CloseHandle");
}

}  // namespace os
