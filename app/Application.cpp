#include "app/Application.h"

#include "app/CommandLine.h"
#include "frame/BatchJob.h"
#include "frame/FailureFrame.h"
#include "frame/LastResort.h"
#include "frame/WindowsModule.h"
#include "os/Module.h"
#include "os/System.h"
#include "run/DryRun.h"
#include "run/Find.h"
#include "run/Restore.h"
#include "run/ScriptCheck.h"
#include "run/VerifyArchives.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Why a run without its windows ends at once: on standard error, in the system's log, and where
// neither reaches the person (started from Explorer), in a message box.
int EndTelling(const std::string& text)
{
    std::cerr << text << std::endl;
    os::ReportToSystemLog(SystemLogSource, text);
    os::ShowWhereUnheard(ApplicationTitle, text);
    return 1;
}

// Without a display: the batch run as usual, every report on standard error.
int RunHeadless(const CommandLine& command, const ZipCtlFactory& createZip, const std::string& module)
{
    std::unique_ptr<TZipCtl> zip;
    try {
        zip = createZip();
    } catch (const std::exception& failure) {
        return EndTelling(LastResortText(failure, module));
    }
    if (command.scriptPath.empty())
        return EndTelling(std::string(NoScriptNotice) + "\n" + SyntaxLine);  // the start window cannot open here
    return Guarded([&] { RunBatchJob(command.scriptPath, *zip, command.verbose); }) ? 0 : 1;
}

// What a run would do, on standard output; no window opens and nothing is changed.
int RunDry(const std::string& scriptPath)
{
    if (scriptPath.empty()) {
        std::cerr << NoScriptNotice << '\n' << SyntaxLine << std::endl;
        return 1;
    }
    return Guarded([&] { std::cout << DescribeDryRun(scriptPath) << std::flush; }) ? 0 : 1;
}

// How the script is read, on standard output; fails where a run would, and changes nothing.
int RunCheck(const std::string& scriptPath)
{
    if (scriptPath.empty()) {
        std::cerr << NoScriptNotice << '\n' << SyntaxLine << std::endl;
        return 1;
    }
    return Guarded([&] { CheckScript(scriptPath, std::cout); }) ? 0 : 1;
}

// The module's places: where a test names it, else beside the program (the build folder), else
// among the program's private libraries where it is installed (relative to the program's folder).
std::vector<std::string> WindowsModulePaths()
{
    if (const char* named = std::getenv("ORVANDEL_WINDOWS_MODULE"))  // NOLINT(concurrency-mt-unsafe): as above
        return {named};
    return {ORVANDEL_WINDOWS_MODULE_FILE, ORVANDEL_WINDOWS_MODULE_INSTALLED};
}

// The windows, where a display is named and answers and their module loads; nothing where not,
// and the program then runs as it does without a display. `open` calls the module's entry `name`.
template <typename Entry, typename Open> std::optional<int> RunModuleEntry(const char* name, const Open& open)
{
    if (!os::DesktopNamed())
        return std::nullopt;
    for (const std::string& path : WindowsModulePaths()) {
        const os::Module windows(path.c_str());
        const auto entry = reinterpret_cast<Entry>(windows.Function(name));
        if (!entry)
            continue;
        const int code = open(entry);
        if (code == NoDisplayAnswers)
            return std::nullopt;
        return code;
    }
    return std::nullopt;
}

std::optional<int> RunThroughWindowsModule(int argc, char** argv, const CommandLine& command)
{
    return RunModuleEntry<WindowsEntry>(
        WindowsEntryName, [&](WindowsEntry entry) { return entry(argc, argv, command.scriptPath.c_str(), command.verbose); });
}

// --find and --restore. --find without a pattern opens the find window where a display answers;
// elsewhere it is a usage error.
int RunSearch(int argc, char** argv, const CommandLine& command)
{
    int code = 1;
    if (command.restore)
        return Guarded([&] { code = RunRestore(command.pattern, command.restoreTo, command.searchPaths, std::cout, std::cerr); })
                   ? code
                   : 1;
    if (!command.pattern.empty())
        return Guarded([&] { code = RunFind(command.pattern, command.searchPaths, std::cout, std::cerr); }) ? code : 1;
    if (const std::optional<int> code =
            RunModuleEntry<FindWindowEntry>(FindWindowEntryName, [&](FindWindowEntry entry) { return entry(argc, argv); }))
        return *code;
    std::cerr << "Orvandel: --find needs a name or a date to look for, and a folder or an archive\n" << UsageText();
    return 2;
}

}  // namespace

int RunProgram(int argc, char** argv, const ZipCtlFactory& createZip)
{
    const CommandLine command = ParseCommandLine({argv + std::min(argc, 1), argv + argc});
    switch (command.request) {
    case CommandLine::Request::Help:
        std::cout << HelpText();
        return 0;
    case CommandLine::Request::Version:
        std::cout << VersionText();
        return 0;
    case CommandLine::Request::UsageError:
        std::cerr << UsageText();
        return 2;
    case CommandLine::Request::Run:
        break;
    }
    if (command.dryRun)
        return RunDry(command.scriptPath);
    if (command.check)
        return RunCheck(command.scriptPath);
    if (command.find || command.restore)
        return RunSearch(argc, argv, command);
    if (command.verify) {
        int code = VerifyDamaged;
        return Guarded([&] { code = VerifyArchives(command.verifyPaths, std::cout); }) ? code : VerifyDamaged;
    }
    if (const std::optional<int> code = RunThroughWindowsModule(argc, argv, command))
        return *code;
    return RunHeadless(command, createZip, ModuleName(argc, argv));
}
