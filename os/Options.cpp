#include "os/Options.h"

#include <getopt.h>  // the GNU C library's, or MinGW-w64's, which reads options as it does

namespace os {

std::vector<std::string> ReadOptions(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::vector<Option>& options,
                                     const std::function<bool(int letter, const std::string& value)>& take)
{
    std::vector<std::string> words {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string shortForms;
    std::vector<option> longForms;
    for (const Option& each : options) {
        if (each.shortForm)
            shortForms += std::string(1, each.letter) + (each.takesValue ? ":" : "");
        longForms.push_back({each.name, each.takesValue ? required_argument : no_argument, nullptr, each.letter});
    }
    longForms.push_back({nullptr, 0, nullptr, 0});

    optind = 0;  // getopt keeps its place between calls; 0 starts afresh
    opterr = 1;  // its own messages
    int letter = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, on the only thread there is then
    while ((letter = getopt_long(static_cast<int>(words.size()), argv.data(), shortForms.c_str(), longForms.data(), nullptr)) !=
           -1) {
        if (!take(letter, optarg ? optarg : ""))
            return {};
    }
    // getopt has moved the other arguments behind the options, keeping their order.
    return {argv.begin() + optind, argv.end() - 1};
}

}  // namespace os
