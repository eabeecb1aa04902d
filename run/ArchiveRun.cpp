#include "run/ArchiveRun.h"

#include "posix/FileDescriptor.h"
#include "run/FileOps.h"
#include "run/JobLock.h"
#include "run/PathParts.h"
#include "run/SafeFolder.h"
#include "run/SourceFiles.h"
#include "run/StoreArchive.h"
#include "run/WideText.h"
#include "run/ZipCtl.h"
#include "script/Failure.h"
#include "script/ScriptFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ZipCtlLib;

namespace {

std::string TrimmedEnd(std::string text)
{
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// The messages the system has for the statuses of a dispatch call.
std::string StatusText(HResult status)
{
    switch (status) {
    case DispE_MemberNotFound:
        return "Member not found.";
    case DispE_TypeMismatch:
        return "Type mismatch.";
    case DispE_Exception:
        return "Exception occurred.";
    default:
        return "";
    }
}

// One property put through the dispatch interface; a refusal stops the run with its description.
void SetProperty(IZipCtl& zip, DispId id, const Variant& value)
{
    ExcepInfo excep;
    const HResult status = zip.PutProperty(id, value, excep);
    if (status != S_Ok)
        throw Failure(DescribeRefusal(status, excep));
}

std::u16string Quoted(const std::string& text)
{
    return ToWide("\"" + text + "\"");
}

// Sets Action to 4. The archive is written and checked then; returns why an original could not be
// deleted, "" when none.
std::string PutAction(IZipCtl& zip)
{
    ExcepInfo excep;
    const HResult status = zip.PutProperty(DispAction, ActionAdd, excep);
    if (status == DispE_Exception && excep.scode == ZipE_OriginalsKept)
        return TrimmedEnd(excep.description);
    if (status != S_Ok)
        throw Failure(DescribeRefusal(status, excep));
    return "";
}

// Removes the working archive once stored, when its name still holds the very file that was stored.
void RemoveIfStill(const std::string& workingName, const FileDescriptor& stored)
{
    struct stat was {};
    struct stat now {};
    if (::fstat(stored.get(), &was) == 0 && ::fstatat(AT_FDCWD, workingName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(was, now))
        ::unlinkat(AT_FDCWD, workingName.c_str(), 0);
}

// The files the control is about to archive, listed the way it lists them, to count them. A
// folder that cannot be listed fails here as it would in the control, in the same words.
std::vector<SourceFile> FilesToArchive(const std::string& sourcepath, const std::string& script, const std::string& workingName)
{
    return CollectFiles(SplitItemList("\"" + sourcepath + "*.*\""), Exclusions(workingName, {script}));
}

std::size_t CountGone(const std::vector<SourceFile>& files)
{
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const SourceFile& file) {
        struct stat st {};
        return ::fstatat(file.folder->fd.get(), file.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    }));
}

}  // namespace

std::string DescribeRefusal(HResult status, const ExcepInfo& excep)
{
    if (status == DispE_Exception) {
        if (std::string own = TrimmedEnd(excep.description); !own.empty())
            return own;
        if (excep.scode != 0)
            status = excep.scode;
    }
    if (std::string text = TrimmedEnd(StatusText(status)); !text.empty())
        return text;
    char code[32];
    (void)std::snprintf(code, sizeof code, "OLE error %.8x", static_cast<unsigned>(status));  // always fits
    return code;
}

void RunArchive(const std::string& path, IZipCtl& zip, const std::function<void()>& endProgram,
                const std::function<std::chrono::local_seconds()>& clock, RunOutcome* outcome)
{
    const TScriptSettings script = ReadScript(path);
    SetProperty(zip, DispItemList, Quoted(script.Sourcepath + "*.*"));
    SetProperty(zip, DispExcludeList, Quoted(path));  // the job's own script is never archived or deleted
    SetProperty(zip, DispCompressionFactor, static_cast<int16_t>(std::clamp(script.CompressionFactor, 0, 9)));
    const std::string workingName = MakeWorkingName(script.Sourcepath, script.Destname);
    SetProperty(zip, DispZIPFile, Quoted(workingName));
    SetProperty(zip, DispDeleteOriginalFlag, VariantBool {script.Delete == "Delete" ? VariantBool::True : VariantBool::False});

    // Refused before anything is touched: the store would refuse it only once the originals are gone.
    const std::string destination = FolderPrefix(MakeTargetName(script.Destpath, script.Destname, script.Position, ""));
    RefuseForeignLinks(destination, "Will not store archives in " + (destination.empty() ? "." : destination));

    const JobLock lock(workingName);
    RemoveStaleTemporaries(AT_FDCWD, workingName);
    const auto listed = outcome ? FilesToArchive(script.Sourcepath, path, workingName) : std::vector<SourceFile> {};
    const std::string originalsKept = PutAction(zip);

    const std::string stamp = MakeDateStamp(script.Period, script.Days, clock());
    const std::string target = MakeTargetName(script.Destpath, script.Destname, script.Position, stamp);
    // No working archive means the control found nothing to archive today: nothing to store.
    if (const FileDescriptor working = OpenOwnArchive(AT_FDCWD, workingName, workingName); working.get() >= 0) {
        StoreArchive(working, workingName, target);
        RemoveIfStill(workingName, working);
        if (outcome)
            *outcome = {target, listed.size(), CountGone(listed)};
    }
    // The archive is stored: an original that could not be deleted is reported now.
    if (!originalsKept.empty())
        throw Failure(originalsKept);
    endProgram();
}
