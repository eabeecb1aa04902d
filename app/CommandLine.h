#pragma once

#include <string>
#include <vector>

// The command line in the GNU style: options long and short, "--" ends them, and the script path
// is the first argument that is neither empty nor an option (further ones are ignored). With
// --verify, every such argument is a folder or an archive to read back. With --find and --restore,
// the first is the pattern and the others the folders and archives searched.
struct CommandLine {
    enum class Request { Run, Help, Version, UsageError };
    Request request = Request::Run;
    std::string scriptPath;
    std::vector<std::string> verifyPaths;
    bool dryRun = false;
    bool check = false;
    bool verify = false;
    bool verbose = false;
    bool find = false;  // without a pattern: the find window
    bool restore = false;
    std::string pattern;
    std::string restoreTo;  // --to's folder
    std::vector<std::string> searchPaths;
};

// Reads the arguments after the program's name. An unknown option, more than one of --dry-run,
// --check, --verify, --find and --restore, --verify without a path, --find with a pattern but no
// path, --restore without a pattern, a path or --to, or --to without --restore is a usage error,
// whose one-line message has then been written to standard error.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// --help: the syntax, the script's eight lines, the options and the exit codes.
std::string HelpText();
// --version: the version the start window shows, and the licence.
std::string VersionText();
// After a usage error's message: the syntax, and where to read more.
std::string UsageText();
