#pragma once

#include "os/Handle.h"

#include <string>

// A working archive names the job it belongs to in its comment: the job's Destpath and Destname. Two
// jobs whose working archives share a name in one folder then never store each other's journals.

// The comment that names the job storing into `destpath` as `destname`.
std::string JobComment(const std::string& destpath, const std::string& destname);

// Raises a Failure naming `shown` and both jobs when the archive open on `file` names another job than
// `comment` does. An archive without such a comment (another tool's, or one that cannot be read) is
// no other job's; what is wrong with it shows when it is read.
void RefuseOtherJobsArchive(const os::Handle& file, const std::string& shown, const std::string& comment);
