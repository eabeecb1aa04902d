#include "zip/JobComment.h"

#include "os/Files.h"
#include "failure/Failure.h"
#include "zip/ArchiveFile.h"

#include <cstddef>
#include <memory>
#include <zip.h>

namespace {

constexpr char Marker[] = "Orvandel job: ";

// The archive's comment as stored; "" when it has none or cannot be read.
std::string CommentOf(const os::Handle& file)
{
    os::FileInfo info;
    if (os::InfoOf(file, info) != 0 || info.size == 0)
        return "";
    int error = 0;
    const std::unique_ptr<zip_t, void (*)(zip_t*)> archive(OpenArchiveReading(file, &error), zip_discard);
    int length = 0;
    const char* comment = archive ? zip_get_archive_comment(archive.get(), &length, ZIP_FL_ENC_RAW) : nullptr;
    return comment ? std::string(comment, static_cast<size_t>(length)) : "";
}

}  // namespace

std::string JobComment(const std::string& destpath, const std::string& destname)
{
    return Marker + std::string("Destpath ") + destpath + ", Destname " + destname;
}

void RefuseOtherJobsArchive(const os::Handle& file, const std::string& shown, const std::string& comment)
{
    const std::string found = CommentOf(file);
    if (!found.starts_with(Marker) || found == comment)
        return;
    constexpr size_t skip = sizeof Marker - 1;
    throw Failure("The working archive " + shown + " belongs to another job (" + found.substr(skip) + "), not to this one (" +
                  comment.substr(skip) + "); both were left as they are: give each job a working folder of its own");
}
