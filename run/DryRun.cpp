#include "run/DryRun.h"

#include "os/Files.h"
#include "os/Handle.h"
#include "run/ArchiveRun.h"
#include "failure/Failure.h"
#include "script/ScriptFile.h"
#include "source/SourceFiles.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveWriter.h"
#include "zip/Destination.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <map>
#include <sstream>
#include <vector>

namespace {

std::string FolderShown(const std::string& sourcepath)
{
    return sourcepath.empty() ? "the current folder" : sourcepath;
}

}  // namespace

std::string DescribeLeftover(const JobPlan& plan)
{
    const WorkingArchive working = OpenWorkingArchive(plan.workingName, plan.comment);
    if (!working.existing.IsOpen())
        return "";
    os::FileInfo info;
    if (os::InfoOf(working.existing, info) == 0 && info.size == 0)
        return " (an empty file left by a crash: it holds nothing and would be replaced)";
    std::map<std::string, uint64_t> entries;
    if (const std::string damage = CheckArchive(working.existing, plan.workingName, entries); !damage.empty())
        throw Failure(damage);
    return " (left by an earlier run: it would be added to, not emptied)";
}

std::string DescribeDryRun(const std::string& path, std::chrono::local_seconds now)
{
    // The run's checks in the run's order: the destination, the leftover, the source folder, and the
    // target only where there is something to store in it.
    const JobPlan plan = PlanJob(path, now);
    const TScriptSettings& script = plan.script;
    const Destination destination = OpenDestination(plan.workingName, plan.target);
    const std::string leftover = DescribeLeftover(plan);
    const std::vector<SourceFile> files = ListFilesToArchive(plan, path);

    std::ostringstream out;
    out << "Dry run of " << path << ": nothing is written, deleted or locked.\n";
    if (files.empty()) {
        out << "No file to archive in " << FolderShown(script.Sourcepath) << ".\n";
    } else {
        out << "Would archive " << files.size() << (files.size() == 1 ? " file" : " files") << " from "
            << FolderShown(script.Sourcepath) << " at compression factor " << std::clamp(script.CompressionFactor, 0, 9) << ":\n";
        for (const SourceFile& file : files)
            out << std::setw(14) << file.info.size << "  " << file.name << '\n';
    }
    if (files.empty() && leftover.empty()) {
        out << "Nothing would be stored.\n";
        return out.str();
    }
    const bool targetExists = OpenTargetToAddTo(destination).IsOpen();
    out << "Working archive: " << plan.workingName << leftover << '\n';
    out << "Target: " << plan.target << (targetExists ? " (it exists: it would be added to, never emptied)" : "") << '\n';
    if (files.empty())
        out << "No original would be deleted.\n";
    else if (script.Delete == "Delete")
        out << "The originals would be deleted once the archive is stored at its target, each only if unchanged since it "
               "was read.\n";
    else
        out << "The originals would stay where they are.\n";
    return out.str();
}
