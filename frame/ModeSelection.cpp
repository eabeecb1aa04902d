#include "frame/ModeSelection.h"

#include "frame/EndProgram.h"
#include "run/ArchiveRun.h"

void SelectMode(const std::string& scriptPath, ZipCtlLib::IZipCtl& zip)
{
    if (scriptPath.empty())
        return;
    RunArchive(scriptPath, zip, EndProgram);
}
