#pragma once

#include "os/Handle.h"

#include <string>

// Opens the folder at `path` ("" is the current folder) to list it and to open, create and delete
// files in it through the handle, so that renaming or swapping the path afterwards changes
// nothing. Run as root, a symbolic link on the way that another user owns is not followed: that
// user could point it at any folder. Raises a Failure "<what>: <why>".
os::Handle OpenFolder(const std::string& path, const std::string& what);

// OpenFolder for the folder archives are stored in. Run as root, every folder on the way must also be
// root's or the runner's, with no other user allowed to rename in it (unless it has the sticky bit):
// another user could otherwise swap the destination for a folder of their own once the originals are
// gone, and delete the only copy.
os::Handle OpenDestinationFolder(const std::string& path, const std::string& what);

// Run as root, refuses a folder that its group or others may write without the sticky bit: another
// user could swap the files in it for root to archive and delete. Raises a Failure "<what>: <why>".
void RefuseFolderOpenToOthers(const os::Handle& folder, const std::string& what);

// Opens what stands at `name` in `folder` to read it as an archive of the run's own: no handle when
// nothing does. A symbolic link, a FIFO, a device or a file of another user there is refused at
// once, never followed or waited on: a Failure names `shown` and why, and leaves it as it is.
os::Handle OpenOwnArchive(const os::Handle& folder, const std::string& name, const std::string& shown);
