#pragma once

#include "os/Error.h"
#include "os/Handle.h"

#include <string>

// Where a store puts the archive: the target's folder, opened once before anything is written, and
// the target's name in it.
struct Destination {
    os::Handle folder;
    std::string name;
    std::string target;  // as the script makes it, for messages
    std::string working;  // the working archive's name, for messages
};

// Raises the failure of a store: "Cannot store <working> as <target>: <reason>".
class StoreFailure {
public:
    explicit StoreFailure(const Destination& destination) : destination_(destination) {}
    [[noreturn]] void operator()(const std::string& reason) const;
    // Raises the system's error with its text, where there is one.
    void operator()(const os::Error& err) const;
    std::string Prefix() const;

private:
    const Destination& destination_;
};

// Opens the target's folder and looks at what stands at its name, before anything is written:
// a missing folder, a file in its place, a name too long, a symbolic link, a FIFO or another user's
// file at the target's name fail here, as the store would fail. Run as root, a folder on the way that
// another user controls is refused. Raises a Failure naming the target and the reason.
Destination OpenDestination(const std::string& workingName, const std::string& target);

// Opens the archive at the target's name to add to, after checking it whole: no handle when there is
// none. Anything there that is not a readable, sound, writable archive of the run's own is left as it
// is and raises a Failure naming it.
os::Handle OpenTargetToAddTo(const Destination& destination);
