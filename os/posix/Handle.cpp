#include "os/Handle.h"

#include <cerrno>
#include <unistd.h>

namespace os {

int Handle::Close()
{
    if (value_ == Invalid)
        return 0;
    const int rc = ::close(static_cast<int>(value_));
    value_ = Invalid;
    return rc == 0 ? 0 : errno;
}

}  // namespace os
