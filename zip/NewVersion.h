#pragma once

#include "os/Error.h"
#include "os/Handle.h"

#include <cstdint>

// Where the writing of an archive puts its new version: a file that whoever owns the archive makes
// (store/PendingArchive.h: a temporary file beside it, which takes its name once checked). The writers
// here only fill it.
class NewVersion {
public:
    virtual ~NewVersion() = default;

    // Makes a new, empty file for the new version, granting no more than `permissions` less the
    // umask. It stays open until the new version is done with.
    virtual os::Error Create(std::uint32_t permissions) = 0;
    // The file made: open once it is made, not before.
    virtual const os::Handle& File() const = 0;

    // The writing failed: the file made goes.
    virtual void Abandon() = 0;
};
