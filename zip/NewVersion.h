#pragma once

#include "os/Handle.h"

#include <cstdint>

// Where the writing of an archive puts its new version: a file that whoever owns the archive makes
// (store/PendingArchive.h: a temporary file beside it, which takes its name once checked). The writers
// here only fill it.
class NewVersion {
public:
    virtual ~NewVersion() = default;

    // A new, empty file for the new version, granting no more than `permissions` less the umask; not
    // open, with `err` set, when it cannot be made. It stays open until the new version is done with.
    virtual const os::Handle& Create(std::uint32_t permissions, int& err) = 0;

    // The writing failed: the file made goes.
    virtual void Abandon() = 0;
};
