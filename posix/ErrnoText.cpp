/*
 * Takes errno texts from std::generic_category, avoiding strerror's shared buffer.
 */
#include "posix/ErrnoText.h"

#include <system_error>

std::string ErrnoText(int err)
{
    return std::generic_category().message(err);
}
