#pragma once

#include "os/Files.h"
#include "os/Handle.h"

#include <string>

// What a run trusts. A run as root reads and deletes any user's files, so a folder or a file that
// another user controls must not decide which files those are, where their only copy goes, or what
// the job is. Every rule is here, in Distrust; the functions below apply it to what they open.

// The places a run meets, each with its own rule.
enum class RunPlace {
    Source,  // the folder whose files are archived and deleted
    AboveSource,  // a folder above it
    Working,  // the folder of the working archive and the job's lock
    AboveWorking,
    Destination,  // the folder the archive is stored in, and the folders above it
    Restore,  // the folder a restore writes into, and the folders above it
    Script,  // the job's script file
    AboveScript,  // the folders above the script file
};

// What matters of a file or folder for the rules, as the system tells it.
struct Control {
    bool ownedByOther = false;  // neither the runner's nor the system's own account's
    bool othersMayWrite = false;  // its group or others may write it (on Windows: its access list lets them)
    bool sticky = false;  // a folder in which only a file's owner may rename or delete it (on Windows: one in
                          // which others may only add names)
};
Control ControlOf(const os::FileInfo& info);

// Why a run may not trust `place`; "" when it may. Only a privileged run distrusts anything: a user's
// own run meets nothing that user could not change anyway. `name` names the folder in the text.
std::string Distrust(RunPlace place, const Control& control, bool privileged, const std::string& name);

// Opens the folder at `path` ("" is the current folder) to list it and to open, create and delete
// files in it through the handle, so that renaming or swapping the path afterwards changes
// nothing. Run as root, a symbolic link on the way that another user owns is not followed: that
// user could point it at any folder. Raises a Failure "<what>: <why>".
os::Handle OpenTrustedFolder(const std::string& path, const std::string& what);

// Checks the folder open on `folder` by the rule of `place`, and every folder above it by the rule
// of the folders above. Raises a Failure "<what>: <why>".
void RefuseFoldersOfOthers(const os::Handle& folder, RunPlace place, const std::string& what);

// OpenTrustedFolder for the folder archives are stored in, checked with every folder on the way and above
// it: another user could otherwise swap the destination for a folder of their own once the originals
// are gone, and delete the only copy.
os::Handle OpenDestinationFolder(const std::string& path, const std::string& what);

// Opens the folder a restore writes into as the destination is opened and checked (the same rule:
// another user could otherwise swap it for any folder while root writes into it), making it and the
// folders above it that are missing, each below one checked already, as `unzip -d` makes its folder.
// Raises a Failure "<what>: <why>".
os::Handle OpenRestoreFolder(const std::string& path, const std::string& what);

// Checks the script file open on `script`, read from `path`, and the folders above it. Raises a
// Failure naming the script and why.
void RefuseScriptOfOthers(const os::Handle& script, const std::string& path);

// Opens what stands at `name` in `folder` to read it as an archive of the run's own: no handle when
// nothing does. A symbolic link, a FIFO, a device or a file of another user there is refused at
// once, never followed or waited on: a Failure names `shown` and why, and leaves it as it is.
os::Handle OpenOwnArchive(const os::Handle& folder, const std::string& name, const std::string& shown);
