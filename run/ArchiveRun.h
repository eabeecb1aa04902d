#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "run/DateStamp.h"
#include "run/ZipCtlLib_TLB.h"

// The batch run: reads the script at `path`, has the Zip control compress the source folder into
// the working archive, copies it to its date-stamped target and asks the program to end.
// Raises a Failure at the step that fails; the later steps do not run.
void RunArchive(const std::string& path, ZipCtlLib::IZipCtl& zip, const std::function<void()>& endProgram,
                const std::function<std::chrono::local_seconds()>& clock = LocalNow);

// The description of a control's refusal: its own description, or the status's text, trimmed
// of trailing blanks, control characters and full stops.
std::string DescribeRefusal(ZipCtlLib::HResult status, const ZipCtlLib::ExcepInfo& excep);
