#include "run/ArchiveRun.h"

#include "control/WideText.h"
#include "control/ZipCtl.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "run/JobLock.h"
#include "failure/Failure.h"
#include "script/ScriptFile.h"
#include "source/PathParts.h"
#include "trust/TrustRules.h"
#include "source/SourceFiles.h"
#include "zip/ArchiveWriter.h"
#include "zip/Destination.h"
#include "zip/JobComment.h"
#include "zip/StoreArchive.h"
#include "zip/Temporaries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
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

// Sets Action; returns why an original could not be deleted, "" when none.
std::string PutAction(IZipCtl& zip, int16_t action)
{
    ExcepInfo excep;
    const HResult status = zip.PutProperty(DispAction, action, excep);
    if (status == DispE_Exception && excep.scode == ZipE_OriginalsKept)
        return TrimmedEnd(excep.description);
    if (status != S_Ok)
        throw Failure(DescribeRefusal(status, excep));
    return "";
}

void RefuseQuote(const std::string& what, const std::string& path)
{
    if (path.find('"') != std::string::npos)
        throw Failure(what + " " + path + " holds a double quote, which no path in the Zip control's item lists may hold");
}

// Removes the working archive once stored, when its name still holds the very file that was stored.
void RemoveIfStill(const os::Handle& folder, const std::string& workingName, const os::Handle& stored)
{
    os::FileInfo was;
    bool deleted = false;
    if (os::InfoOf(stored, was) == 0)  // one left is stored again, adding nothing
        (void)os::DeleteListed(folder, NamePart(workingName), was, deleted);
}

std::vector<std::string> PathsOf(const std::vector<SourceFile>& files)
{
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const SourceFile& file : files)
        paths.push_back(file.Path());
    return paths;
}

std::vector<std::string> PathsGone(const std::vector<SourceFile>& files)
{
    std::vector<std::string> gone;
    for (const SourceFile& file : files) {
        os::FileInfo info;
        if (os::InfoAt(file.folder->handle, file.fileName, info) != 0)
            gone.push_back(file.Path());
    }
    return gone;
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

std::vector<SourceFile> ListFilesToArchive(const JobPlan& plan, const std::string& scriptPath)
{
    return CollectFiles(SplitItemList("\"" + plan.script.Sourcepath + "*.*\""),
                        Exclusions(plan.workingName, {scriptPath, plan.target}));
}

JobPlan PlanJob(const std::string& path, std::chrono::local_seconds now)
{
    return PlanJob(path, ReadScript(path), now);
}

JobPlan PlanJob(const std::string& path, TScriptSettings settings, std::chrono::local_seconds now)
{
    JobPlan plan {std::move(settings), "", "", ""};
    const TScriptSettings& script = plan.script;
    plan.workingName = MakeWorkingName(script.Sourcepath, script.Destname);
    plan.target =
        MakeTargetName(script.Destpath, script.Destname, script.Position, MakeDateStamp(script.Period, script.Days, now));
    plan.comment = JobComment(script.Destpath, script.Destname);
    RefuseQuote("The script path", path);
    RefuseQuote("The Sourcepath", script.Sourcepath);
    RefuseQuote("The target", plan.target);
    return plan;
}

void RunArchive(const std::string& path, IZipCtl& zip, const std::function<void()>& endProgram,
                const std::function<std::chrono::local_seconds()>& clock, RunOutcome* outcome)
{
    const JobPlan plan = PlanJob(path, clock());
    const TScriptSettings& script = plan.script;
    const bool deleteOriginals = script.Delete == "Delete";
    SetProperty(zip, DispItemList, Quoted(script.Sourcepath + "*.*"));
    // The job's own script and the target it stores into are never archived or deleted.
    SetProperty(zip, DispExcludeList, Quoted(path) + u" " + Quoted(plan.target));
    SetProperty(zip, DispCompressionFactor, static_cast<int16_t>(std::clamp(script.CompressionFactor, 0, 9)));
    SetProperty(zip, DispZIPFile, Quoted(plan.workingName));
    SetProperty(zip, DispZipComment, ToWide(plan.comment));
    SetProperty(zip, DispDeleteOriginalFlag, VariantBool {deleteOriginals ? VariantBool::True : VariantBool::False});

    // Refused before anything is written: a missing folder, what another user put in the way.
    const Destination destination = OpenDestination(plan.workingName, plan.target);
    const JobLock lock(plan.workingName);
    const os::Handle workingFolder = OpenWorkingFolder(plan.workingName);
    RemoveStaleTemporaries(workingFolder, NamePart(plan.workingName), TemporaryKind::Work);  // a killed run's
    const auto listed = outcome ? ListFilesToArchive(plan, path) : std::vector<SourceFile> {};
    (void)PutAction(zip, ActionAdd);

    // No working archive means the control found nothing to archive today: nothing to store.
    std::string originalsKept;
    if (const os::Handle working = OpenOwnArchive(workingFolder, NamePart(plan.workingName), plan.workingName);
        working.IsOpen()) {
        StoreArchive(working, destination);
        // Only now, with the archive stored and on disk, may the originals go.
        if (deleteOriginals)
            originalsKept = PutAction(zip, ActionDeleteOriginals);
        RemoveIfStill(workingFolder, plan.workingName, working);
        if (outcome)
            *outcome = {plan.target, PathsOf(listed), PathsGone(listed)};
    }
    // The archive is stored: an original that could not be deleted is reported now.
    if (!originalsKept.empty())
        throw Failure(originalsKept);
    endProgram();
}
