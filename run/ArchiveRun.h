#pragma once

#include "run/DateStamp.h"
#include "run/ZipCtlLib_TLB.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// What a finished batch run did, for a report on request. `target` is empty when nothing was
// stored (a quiet day). The counts come from the files listed, holding the job's lock, just before
// the control ran, and from which of them are gone from their folder afterwards.
struct RunOutcome {
    std::string target;
    std::size_t archived = 0;
    std::size_t deleted = 0;
};

// The batch run: reads the script at `path`, has the Zip control compress the source folder into
// the working archive, copies it to its date-stamped target and asks the program to end.
// Raises a Failure at the step that fails; the later steps do not run. `outcome`, when given,
// receives what the run did.
void RunArchive(const std::string& path, ZipCtlLib::IZipCtl& zip, const std::function<void()>& endProgram,
                const std::function<std::chrono::local_seconds()>& clock = LocalNow, RunOutcome* outcome = nullptr);

// The description of a control's refusal: its own description, or the status's text, trimmed
// of trailing blanks, control characters and full stops.
std::string DescribeRefusal(ZipCtlLib::HResult status, const ZipCtlLib::ExcepInfo& excep);
