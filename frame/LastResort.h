#pragma once

#include <exception>
#include <string>

// The report of a failure outside the frame, while the program starts (the Zip control cannot be
// created, say): "Exception <kind> in module <module> at <position>." and, on a line of its own,
// the description with a full stop.
std::string LastResortText(const std::exception& failure, const std::string& module);

// The module those reports name: the executable's file name.
std::string ModuleName(int argc, char** argv);
