#include "run/DryRun.h"

#include "run/SourceFiles.h"
#include "run/ZipCtl.h"
#include "script/ScriptFile.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// The item list exactly as the run hands it to the control.
std::vector<std::string> ItemsOf(const TScriptSettings& script)
{
    return SplitItemList("\"" + script.Sourcepath + "*.*\"");
}

std::string FolderShown(const std::string& sourcepath)
{
    return sourcepath.empty() ? "the current folder" : sourcepath;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string DescribeDryRun(const std::string& path, std::chrono::local_seconds now)
{
    const TScriptSettings script = ReadScript(path);
    const std::string workingName = MakeWorkingName(script.Sourcepath, script.Destname);
    const std::vector<SourceFile> files = CollectFiles(ItemsOf(script), Exclusions(workingName, {path}));
    const std::string target =
        MakeTargetName(script.Destpath, script.Destname, script.Position, MakeDateStamp(script.Period, script.Days, now));
    const bool leftover = Exists(workingName);

    std::ostringstream out;
    out << "Dry run of " << path << ": nothing is written, deleted or locked.\n";
    if (files.empty()) {
        out << "No file to archive in " << FolderShown(script.Sourcepath) << ".\n";
    } else {
        out << "Would archive " << files.size() << (files.size() == 1 ? " file" : " files") << " from "
            << FolderShown(script.Sourcepath) << " at compression factor " << std::clamp(script.CompressionFactor, 0, 9) << ":\n";
        for (const SourceFile& file : files)
            out << std::setw(14) << file.st.st_size << "  " << file.name << '\n';
    }
    if (files.empty() && !leftover) {
        out << "Nothing would be stored.\n";
        return out.str();
    }
    out << "Working archive: " << workingName << (leftover ? " (left by an earlier run: it would be added to, not emptied)" : "")
        << '\n';
    out << "Target: " << target << (Exists(target) ? " (it exists: it would be added to, never emptied)" : "") << '\n';
    if (files.empty())
        out << "No original would be deleted.\n";
    else if (script.Delete == "Delete")
        out << "The originals would be deleted once the archive is checked, each only if unchanged since it was read.\n";
    else
        out << "The originals would stay where they are.\n";
    return out.str();
}
