#include "app/Application.h"

#include <cstdlib>

namespace {

// With no TZ the C library looks at /etc/localtime again each time it converts a time, and libzip
// converts every entry's: tens of thousands of file lookups in a large run. Naming that same file
// once gives the same local time without them.
void PinLocalTimeZone()
{
    // NOLINTBEGIN(concurrency-mt-unsafe): no thread has started yet
    if (std::getenv("TZ") == nullptr)
        ::setenv("TZ", ":/etc/localtime", 0);
    // NOLINTEND(concurrency-mt-unsafe)
}

}  // namespace

int main(int argc, char** argv)
{
    PinLocalTimeZone();
    return RunProgram(argc, argv);
}
