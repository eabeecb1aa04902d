#pragma once

#include <string>
#include <vector>

// The command line in the GNU style: options long and short, "--" ends them, and the script path
// is the first argument that is neither empty nor an option (further ones are ignored).
struct CommandLine {
    enum class Request { Run, Help, Version, UsageError };
    Request request = Request::Run;
    std::string scriptPath;
    bool dryRun = false;
    bool verbose = false;
};

// Reads the arguments after the program's name. An unknown option is a usage error, whose
// one-line message has then been written to standard error.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// --help: the syntax, the script's eight lines, the options and the exit codes.
std::string HelpText();
// --version: the version the start window shows, and the licence.
std::string VersionText();
// After a usage error's message: the syntax, and where to read more.
std::string UsageText();
