#pragma once

#include <functional>
#include <string>
#include <vector>

namespace os {

// An option of a command line in the GNU style.
struct Option {
    const char* name;  // its long form: "dry-run" for --dry-run
    char letter;  // its short form, or the letter that stands for the long form alone
    bool shortForm;  // whether -letter is an option too
    bool takesValue = false;  // whether it takes the next argument (or "--name=value") as its value
};

// Reads `arguments` (those after the program's name) as the system's own reader of GNU-style options
// reads them: long options, abbreviated while they stay unambiguous; short ones, several after one
// dash; "--" ends the options, and other arguments may come before them. Hands `take` the letter of
// each option in turn with its value ("" for one without), or '?' for one not among `options` or
// missing its value, whose message naming `program`, worded as
// every GNU tool words it, is on standard error already; stops when `take` answers false. Returns
// the arguments that are not options, in order, empty ones included.
std::vector<std::string> ReadOptions(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::vector<Option>& options,
                                     const std::function<bool(int letter, const std::string& value)>& take);

}  // namespace os
