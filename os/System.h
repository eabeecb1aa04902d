#pragma once

#include "os/Error.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <typeinfo>

// The process and the system it runs on.
namespace os {

// The name of the user who owns a file (FileInfo::owner), or its number when the system names none.
std::string UserName(std::uint64_t owner);

// The processors this process may run on: at least 1.
unsigned CpuCount();

// Whether the run may read and delete every user's files (root).
bool IsPrivileged();

// The local time at `t`.
Error LocalTime(std::time_t t, std::tm& local);

// Whether the stream (1: output, 2: errors) is a terminal a person watches.
bool IsTerminal(int stream);

// Whether the stream is the one a service manager's journal gave the program: lines written there may
// start with a "<N>" priority, which the journal reads.
bool IsJournalStream(int stream);

// Whether a server accepts a connection on the local socket at `path` (a display server's, say).
bool LocalSocketAnswers(const std::string& path);

// The name of a type as the source spells it ("std::bad_alloc"); the compiler's own where it cannot
// be told.
std::string TypeName(const std::type_info& type);

// Whether the system's users read a program's manual as a manual page (man); on Windows, which has
// none, they read the README.txt that lies beside the program.
bool HasManualPages();

// Readies the process before any thread starts, once, and gives main's arguments in the core's text:
// the local time zone read once rather than at each conversion; a write past the file-size limit a
// failure like any other, not the process's end; on Windows, standard output and error joined to
// the console of whoever started the program, where they lead nowhere by themselves, the core's text
// written to a console in its characters and to a file or pipe in the ANSI code page, and the
// arguments taken from the command line's UTF-16 rather than the code page's bytes.
void PrepareProcess(int& argc, char**& argv);

// Whether a person may see the windows the program would open: a display named (DISPLAY,
// WAYLAND_DISPLAY, or a Qt platform in QT_QPA_PLATFORM); on Windows, a window station with a visible
// desktop on which windows can be made, which a task that runs whether or not its user is logged on
// does not have, nor Wine without a display.
bool DesktopNamed();

// Hands a failure, or a warning, to the log the system keeps for programs that nobody watches: on
// Windows, where no desktop is shown (as DesktopNamed tells), the Event Log (Application, under `source`), as an error or a
// warning event. Elsewhere nothing: under a service manager standard error is that log already.
enum class LogKind { Failure, Warning };
void ReportToSystemLog(const std::string& source, const std::string& text, LogKind kind = LogKind::Failure);

// Shows `text` in a message box titled `caption` where a person sees the desktop but standard error
// leads nowhere: on Windows, the program started from Explorer or a shortcut without its windows,
// which would otherwise end without a word. Elsewhere nothing: a terminal, a file or a log has it.
void ShowWhereUnheard(const std::string& caption, const std::string& text);

}  // namespace os
