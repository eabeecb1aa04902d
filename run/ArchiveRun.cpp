#include "run/ArchiveRun.h"

#include "run/CopyFile.h"
#include "run/SourceFiles.h"
#include "run/WideText.h"
#include "run/ZipCtl.h"
#include "script/Failure.h"
#include "script/ScriptFile.h"

#include <algorithm>
#include <cstdio>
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
    case DispE_MemberNotFound: return "Member not found.";
    case DispE_TypeMismatch: return "Type mismatch.";
    case DispE_Exception: return "Exception occurred.";
    default: return "";
    }
}

void Put(IZipCtl& zip, DispId id, const Variant& value)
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

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The files the control is about to archive, listed the way it lists them, to count them. A
// folder that cannot be listed is left for the control to report, in its own words.
std::vector<SourceFile> FilesToArchive(const std::string& sourcepath, const std::string& workingName)
{
    try {
        return CollectFiles(SplitItemList("\"" + sourcepath + "*.*\""), workingName);
    } catch (const Failure&) {
        return {};
    }
}

std::size_t CountGone(const std::vector<SourceFile>& files)
{
    return std::count_if(files.begin(), files.end(), [](const SourceFile& file) {
        struct stat st {};
        return ::lstat(file.path.c_str(), &st) != 0;
    });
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
    std::snprintf(code, sizeof code, "OLE error %.8x", static_cast<unsigned>(status));
    return code;
}

void RunArchive(const std::string& path, IZipCtl& zip, const std::function<void()>& endProgram,
                const std::function<std::chrono::local_seconds()>& clock, RunOutcome* outcome)
{
    const TScriptSettings script = ReadScript(path);
    Put(zip, DispItemList, Quoted(script.Sourcepath + "*.*"));
    Put(zip, DispCompressionFactor, static_cast<int16_t>(std::clamp(script.CompressionFactor, 0, 9)));
    const std::string workingName = MakeWorkingName(script.Sourcepath, script.Destname);
    Put(zip, DispZIPFile, Quoted(workingName));
    Put(zip, DispDeleteOriginalFlag, VariantBool {script.Delete == "Delete" ? VariantBool::True : VariantBool::False});
    const auto listed = outcome ? FilesToArchive(script.Sourcepath, workingName) : std::vector<SourceFile> {};
    Put(zip, DispActionDZ, ActionAdd);

    const std::string stamp = MakeDateStamp(script.Period, script.Days, clock());
    const std::string target = MakeTargetName(script.Destpath, script.Destname, script.Position, stamp);
    // No working archive means the control found nothing to archive today: nothing to store.
    if (Exists(workingName)) {
        CopyFileReplacing(workingName, target);
        ::unlink(workingName.c_str());
        if (outcome)
            *outcome = {target, listed.size(), CountGone(listed)};
    }
    endProgram();
}
