#include "os/Display.h"

namespace os {

bool XDisplayAccepts(const std::string&)
{
    return false;  // no X server is asked here: the windows come with the system
}

}  // namespace os
