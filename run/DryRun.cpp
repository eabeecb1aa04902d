#include "run/DryRun.h"

#include "os/Files.h"
#include "run/Preparation.h"
#include "script/Job.h"
#include "source/SourceFiles.h"

#include <iomanip>
#include <sstream>
#include <vector>

namespace {

std::string SourceFolderShown(const std::string& sourcepath)
{
    return sourcepath.empty() ? "the current folder" : sourcepath;
}

}  // namespace

std::string LeftoverShown(Leftover leftover)
{
    switch (leftover) {
    case Leftover::None:
        return "";
    case Leftover::Empty:
        return " (an empty file left by a crash: it holds nothing and would be replaced)";
    case Leftover::Sound:
        return " (left by an earlier run: it would be added to, not emptied)";
    }
    return "";
}

std::string DescribeDryRun(const std::string& path, std::chrono::local_seconds now)
{
    const JobReading reading = ReadJob(path);
    const PreparedRun run = Prepare(JobOf(reading), now, RunMode::DryRun);
    const std::vector<SourceFile>& files = run.files;

    std::ostringstream out;
    out << "Dry run of " << path << ": nothing is written, deleted or locked.\n";
    if (files.empty()) {
        out << "No file to archive in " << SourceFolderShown(run.job.sourcepath) << ".\n";
    } else {
        out << "Would archive " << files.size() << (files.size() == 1 ? " file" : " files") << " from "
            << SourceFolderShown(run.job.sourcepath) << " at compression factor " << run.job.level << ":\n";
        for (const SourceFile& file : files)
            out << std::setw(14) << file.info.size << "  " << file.name << '\n';
    }
    if (run.NothingToStore()) {
        out << "Nothing would be stored.\n";
        return out.str();
    }
    const bool targetExists = CheckStore(run);
    out << "Working archive: " << run.workingName << LeftoverShown(run.leftover) << '\n';
    out << "Target: " << run.target << (targetExists ? " (it exists: it would be added to, never emptied)" : "") << '\n';
    if (files.empty())
        out << "No original would be deleted.\n";
    else if (run.job.deleteOriginals)
        out << "The originals would be deleted once the archive is stored at its target, each only if unchanged since it "
               "was read.\n";
    else
        out << "The originals would stay where they are.\n";
    return out.str();
}
