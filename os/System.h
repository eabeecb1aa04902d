#pragma once

#include <ctime>
#include <string>

// The process and the system it runs on.
namespace os {

// The system's text for an error number ("No such file or directory"). Safe from any thread.
std::string ErrorText(int err);

// The error number of a quota that ran out, where the system has one; else 0.
int QuotaExceeded();

// The processors this process may run on: at least 1.
unsigned CpuCount();

// Whether the run may read and delete every user's files (root).
bool IsPrivileged();

// The local time at `t`; false when it cannot be told.
bool LocalTime(std::time_t t, std::tm& local);

// Whether the stream (1: output, 2: errors) is a terminal a person watches.
bool IsTerminal(int stream);

// Whether the stream is the one a service manager's journal gave the program: lines written there may
// start with a "<N>" priority, which the journal reads.
bool IsJournalStream(int stream);

// Whether a server accepts a connection on the local socket at `path` (a display server's, say).
bool LocalSocketAnswers(const std::string& path);

}  // namespace os
