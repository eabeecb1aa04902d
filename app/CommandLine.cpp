#include "app/CommandLine.h"

#include "Version.h"

#include <getopt.h>

namespace {

constexpr const char* ProgramName = "Orvandel";  // in getopt's messages, whatever path started us

const option LongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

const std::string Version = std::to_string(ORVANDEL_VERSION_MAJOR) + "." + std::to_string(ORVANDEL_VERSION_MINOR);

const std::string Usage = std::string("Usage: ") + ProgramName + " [OPTION]... \"[Path]filename\"\n";

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words {ProgramName};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    CommandLine command;
    optind = 0;  // getopt keeps its place between calls; 0 starts afresh
    opterr = 1;  // its own messages, worded as every GNU tool words them
    int option = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): parsed once, on the only thread there is then
    while ((option = getopt_long(static_cast<int>(words.size()), argv.data(), "nvhV", LongOptions, nullptr)) != -1) {
        switch (option) {
        case 'n':
            command.dryRun = true;
            break;
        case 'v':
            command.verbose = true;
            break;
        case 'h':
            command.request = CommandLine::Request::Help;
            return command;
        case 'V':
            command.request = CommandLine::Request::Version;
            return command;
        default:
            command.request = CommandLine::Request::UsageError;
            return command;
        }
    }
    // getopt has moved the other arguments behind the options, keeping their order.
    for (int i = optind; i < static_cast<int>(words.size()); ++i) {
        if (*argv[i] != '\0') {
            command.scriptPath = argv[i];
            break;
        }
    }
    return command;
}

std::string HelpText()
{
    return Usage + R"(Keeps dated Zip archives. Reads the eight-line script file, zips every file of its source folder
into a working archive in the current folder, checks it, stores it under a dated name and, when the
script says Delete, deletes the originals that went into it unchanged. Started without a script
file on a display, it opens its help window and a script editor.

The script file holds eight lines, each ended by CR LF:
  1 Sourcepath   the folder whose files are archived, ending in /
  2 Compression  0 (store) to 9 (smallest)
  3 Destname     the archive's base name
  4 Destpath     the folder the archive is stored in, ending in /
  5 Position     Before or After: where the date goes in the name
  6 Period       Day (yyyy_MM_dd), Month (yyyy_MM) or Year (yyyy)
  7 Days         days added to today's date (-1: yesterday)
  8 Delete       Delete the archived files after success, or Leave them

Options:
  -n, --dry-run  show what a run would do, and change nothing
  -v, --verbose  after a successful run, list the files archived and deleted
                 and say what was stored where
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of the options: a script path starting with '-' follows

Exit status:
  0  success, a day with nothing to archive included; on a display, also the
     windows closed after an error box
  1  without a display: a failure, reported on standard error as
     "Kestrune: <description>.", or no script file given; with --dry-run: a failure
  2  a usage error, such as an unknown option

The manual page Orvandel(1) tells more.
)";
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
