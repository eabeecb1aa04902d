#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/Display.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "frame/ModeSelection.h"
#include "run/DryRun.h"
#include "run/ScriptCheck.h"
#include "run/VerifyArchives.h"
#include "ui/Dialogs.h"
#include "ui/Pictures.h"
#include "ui/uMakeScript.h"
#include "ui/uOrvandel.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <typeinfo>

namespace {

std::string ModuleName(int argc, char** argv)
{
    return std::filesystem::path(argc > 0 && argv[0] ? argv[0] : "Orvandel").filename();
}

std::string KindOf(const std::exception& failure)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status);
    std::string kind = status == 0 && name ? name : typeid(failure).name();
    std::free(name);
    return kind;
}

// Without a display: the batch run as usual, every report on standard error.
int RunHeadless(const CommandLine& command, const ZipCtlFactory& createZip, const std::string& module)
{
    std::unique_ptr<ZipCtlLib::IZipCtl> zip;
    try {
        zip = createZip();
    } catch (const std::exception& failure) {
        std::cerr << LastResortText(failure, module) << std::endl;
        return 1;
    }
    if (command.scriptPath.empty()) {
        std::cerr << NoScriptNotice << '\n' << SyntaxLine << std::endl;
        return 1;  // the start window cannot open here
    }
    return Guarded([&] { SelectMode(command.scriptPath, *zip, command.verbose); }) ? 0 : 1;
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

int RunWithWindows(int argc, char** argv, const std::string& platform, const CommandLine& command, const ZipCtlFactory& createZip)
{
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));  // the one found answering
    // Qt sees the program's name only: the arguments are ours, not options for Qt.
    int qtArgc = std::min(argc, 1);
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName("orvandel");  // the menu entry installed with the program
    const FailureReporter previous = SetFailureReporter(ErrorBoxReporter());

    std::unique_ptr<TStartForm> startForm;
    std::unique_ptr<TMakeScriptForm> editor;
    try {
        startForm = std::make_unique<TStartForm>(createZip, command.scriptPath, command.verbose);
        editor = std::make_unique<TMakeScriptForm>();
        startForm->SetEditor(editor.get());
    } catch (const std::exception& failure) {
        Dialogs().ShowError("Application Error", QString::fromStdString(LastResortText(failure, ModuleName(argc, argv))));
        SetFailureReporter(previous);
        return 1;
    }
    // After a successful batch run the end is already requested: no window needs to appear.
    if (!EndRequested())
        startForm->show();
    const int code = QApplication::exec();
    SetFailureReporter(previous);
    return code;
}

}  // namespace

std::string LastResortText(const std::exception& failure, const std::string& module)
{
    char position[32];
    (void)std::snprintf(position, sizeof position, "%p", static_cast<const void*>(&failure));  // always fits
    std::string description = failure.what();
    if (!description.empty() && description.back() != '.')
        description += '.';
    return "Exception " + KindOf(failure) + " in module " + module + " at " + position + ".\n" + description;
}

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
    if (command.verify) {
        bool sound = false;
        return Guarded([&] { sound = VerifyArchives(command.verifyPaths, std::cout); }) && sound ? 0 : 1;
    }
    const std::optional<std::string> platform = AnsweringPlatform();
    if (!platform)
        return RunHeadless(command, createZip, ModuleName(argc, argv));
    return RunWithWindows(argc, argv, *platform, command, createZip);
}
