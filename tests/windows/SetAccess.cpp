// Gives a file or folder the system's and the runner's full control and the access list entries
// ENTRIES (SDDL, "(A;OICI;0x1301bf;;;BU)"), none inherited, and prints the access list the system
// read back. Usage: set_access.exe PATH ENTRIES

#include "windows/AccessList.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string kept = SetAccess(argv[1], argv[2]);
    std::puts(kept.c_str());
    return kept.starts_with("D:") ? 0 : 1;
}
