#pragma once

#include "control/ZipCtlLib_TLB.h"
#include "run/DateStamp.h"
#include "script/ScriptFile.h"
#include "source/SourceFiles.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What a finished batch run did, for a report on request. `target` is empty when nothing was
// stored (a quiet day). The files are those listed, holding the job's lock, just before the control
// ran, and those of them that are gone from their folder afterwards.
struct RunOutcome {
    std::string target;
    std::vector<std::string> archived;
    std::vector<std::string> deleted;
};

// What a run of a script does, worked out before anything is touched.
struct JobPlan {
    TScriptSettings script;
    std::string workingName;  // in the current folder
    std::string target;
    std::string comment;  // names the job in its working archive
};

// Reads the script at `path` and works out its names at `now`. Raises what is wrong with the script,
// a Days line that is no whole number, and a path holding a double quote, which no item list of the
// Zip control can hold.
JobPlan PlanJob(const std::string& path, std::chrono::local_seconds now);
// The same for the settings already read from the script at `path`.
JobPlan PlanJob(const std::string& path, TScriptSettings settings, std::chrono::local_seconds now);

// The files the control would archive, listed the way it lists them. A folder that cannot be
// listed, or that root may not trust, fails here as it would in the control, in the same words.
std::vector<SourceFile> ListFilesToArchive(const JobPlan& plan, const std::string& scriptPath);

// The batch run: reads the script at `path`, has the Zip control compress the source folder into
// the working archive and check it, stores it at its date-stamped target, and only then has the
// archived originals deleted; then asks the program to end. Every check that can fail comes before
// any deletion. Raises a Failure at the step that fails; the later steps do not run. `outcome`, when
// given, receives what the run did.
void RunArchive(const std::string& path, ZipCtlLib::IZipCtl& zip, const std::function<void()>& endProgram,
                const std::function<std::chrono::local_seconds()>& clock = LocalNow, RunOutcome* outcome = nullptr);

// The description of a control's refusal: its own description, or the status's text, trimmed
// of trailing blanks, control characters and full stops.
std::string DescribeRefusal(ZipCtlLib::HResult status, const ZipCtlLib::ExcepInfo& excep);
