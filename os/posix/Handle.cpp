#include "os/Handle.h"

#include <cerrno>
#include <unistd.h>

namespace os {

Error Handle::Close()
{
    if (value_ == Invalid)
        return {};
    const int rc = ::close(static_cast<int>(value_));
    value_ = Invalid;
    return rc == 0 ? Error() : Error(errno, "close");
}

}  // namespace os
