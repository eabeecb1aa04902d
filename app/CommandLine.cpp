#include "app/CommandLine.h"

#include "Version.h"
#include "os/Options.h"
#include "os/Paths.h"
#include "os/System.h"
#include "script/Period.h"

#include <iostream>

namespace {

constexpr const char* ProgramName = "Orvandel";  // in the options' messages, whatever path started us

// --check, --verify, --find, --restore and --to have no short form: their letters only stand for them.
const std::vector<os::Option> Options = {
    {"dry-run", 'n', true},   {"check", 'c', false},  {"verify", 'y', false}, {"find", 'f', false},   {"restore", 'r', false},
    {"to", 't', false, true}, {"verbose", 'v', true}, {"help", 'h', true},    {"version", 'V', true},
};

const std::string Version = std::to_string(ORVANDEL_VERSION_MAJOR) + "." + std::to_string(ORVANDEL_VERSION_MINOR);

const std::string Usage = std::string("Usage: ") + ProgramName + " [OPTION]... \"[Path]filename\"\n";

CommandLine UsageError(const std::string& message)
{
    std::cerr << ProgramName << ": " << message << '\n';
    CommandLine command;
    command.request = CommandLine::Request::UsageError;
    return command;
}

// --find PATTERN PATH... (no pattern: the window) or --restore PATTERN --to FOLDER PATH...
CommandLine SearchCommand(CommandLine command, const std::vector<std::string>& arguments)
{
    if (command.find && !command.restoreTo.empty())
        return UsageError("--to goes with --restore");
    if (command.find && arguments.empty())
        return command;
    const std::string option = command.find ? "--find" : "--restore";
    if (arguments.empty() || arguments.front().empty())
        return UsageError(option + " needs a name or a date to look for");
    if (arguments.size() < 2)
        return UsageError(option + " needs a folder or an archive to search");
    if (command.restore && command.restoreTo.empty())
        return UsageError("--restore needs --to and the folder to restore into");
    command.pattern = arguments.front();
    command.searchPaths.assign(arguments.begin() + 1, arguments.end());
    return command;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine command;
    const auto take = [&command](int letter, const std::string& value) {
        switch (letter) {
        case 'f':
            command.find = true;
            return true;
        case 'r':
            command.restore = true;
            return true;
        case 't':
            command.restoreTo = value;
            return true;
        case 'n':
            command.dryRun = true;
            return true;
        case 'c':
            command.check = true;
            return true;
        case 'y':
            command.verify = true;
            return true;
        case 'v':
            command.verbose = true;
            return true;
        case 'h':
            command.request = CommandLine::Request::Help;
            return false;
        case 'V':
            command.request = CommandLine::Request::Version;
            return false;
        default:
            command.request = CommandLine::Request::UsageError;
            return false;
        }
    };
    const std::vector<std::string> others = os::ReadOptions(ProgramName, arguments, Options, take);
    if (command.request != CommandLine::Request::Run)
        return command;
    if (int {command.dryRun} + int {command.check} + int {command.verify} + int {command.find} + int {command.restore} > 1)
        return UsageError("only one of --dry-run, --check, --verify, --find and --restore may be given");
    if (command.find || command.restore)
        return SearchCommand(command, others);
    if (!command.restoreTo.empty())
        return UsageError("--to goes with --restore");
    for (const std::string& other : others) {
        if (!other.empty())
            command.verifyPaths.push_back(other);
    }
    if (!command.verifyPaths.empty())
        command.scriptPath = command.verifyPaths.front();
    if (!command.verify)
        command.verifyPaths.clear();
    else if (command.verifyPaths.empty())
        return UsageError("--verify needs a folder or an archive");
    return command;
}

std::string HelpText()
{
    return Usage + "   or: " + ProgramName + " --verify FOLDER|ARCHIVE...\n" + "   or: " + ProgramName +
           " --find PATTERN FOLDER|ARCHIVE...\n" + "   or: " + ProgramName +
           " --restore PATTERN --to FOLDER FOLDER|ARCHIVE...\n" +
           R"(Keeps dated Zip archives. Reads the eight-line script file, zips every file of its source folder
into a working archive in the current folder, checks it, stores it under a dated name and, when the
script says Delete, deletes the originals that went into it unchanged. Started without a script
file on a display, it opens its help window and a script editor.

The script file holds eight lines, each ended by CR LF:
  1 Sourcepath   the folder whose files are archived, ending in )" +
           os::Separator() + R"( (without it, the last
                 part is a prefix: "logs" takes the files named logs*.* in the folder above)
  2 Compression  0 (store) to 9 (smallest)
  3 Destname     the archive's base name
  4 Destpath     the folder the archive is stored in, ending in )" +
           os::Separator() + R"(
  5 Position     Before or After: where the date goes in the name
  6 Period       )" +
           PeriodsListed() + R"(
  7 Days         days added to today's date (-1: yesterday)
  8 Delete       Delete the archived files after success, or Leave them

Options:
  -n, --dry-run  show what a run would do, and change nothing
      --check    show how each line of the script is read, warn where that likely
                 differs from what was meant, and make the run's checks; change nothing
      --verify   read back every entry of the archives named, or of the *.zip files
                 in the folders named and their sub-folders: "ok", "damaged",
                 "cannot check", "not a zip archive" or "unreadable" for each
      --find     list the entries whose name matches PATTERN ('*', '?'), searching
                 into the archives stored inside archives; a date such as 2026-03-14
                 (or 2026_03_14, 2026-03, 2026) matches every journal of that date,
                 by the stamp of the archive it was filed in or by its own time.
                 Without a pattern, on a display: the find window
      --restore  with --to FOLDER: write the entries --find would list into
                 FOLDER, each checked against its CRC, with its stored time, never
                 over a file ("name (2).ext" beside one)
  -v, --verbose  after a successful run, list the files archived, deleted and kept,
                 and say what was stored where
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of the options: a script path starting with '-' follows

Exit status:
  0  success, a day with nothing to archive included; with --check: a run
     would not fail, warnings or not; with --verify: every archive is sound;
     with --find and --restore: something found, every layer read and every
     hit restored
  1  a failure, reported on standard error as "Kestrune: <description>." (on
     a display in an error box, and the exit code once the windows close),
     or no script file given without a display; with --dry-run or
     --check: a failure; with --verify: an archive damaged, unreadable or
     not a Zip archive, none checked, or a check a bound ended; with --find
     or --restore: nothing found, a layer or an entry that could not be read
     or written (every hit that can be read is listed or restored), or a
     search a bound ended
  2  a usage error, such as an unknown option
  3  with --verify: none damaged, but an entry that cannot be checked (a
     method the program cannot decode, encryption)

)" + (os::HasManualPages() ? "The manual page Orvandel(1) tells more.\n" : "README.txt, beside Orvandel.exe, tells more.\n");
}

std::string VersionText()
{
    return std::string(ProgramName) + " " + Version + "\n" +
           "Copyright (c) 2026 The Orvandel developers. MIT licence: free to use, change and share; no warranty.\n";
}

std::string UsageText()
{
    return Usage + "Try '" + ProgramName + " --help' for more information.\n";
}
