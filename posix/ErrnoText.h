#pragma once

#include <string>

// The system's text for an errno value ("No such file or directory"). Safe to call from any thread.
std::string ErrnoText(int err);
