#include "Unzip.h"

#include <cstdio>
#include <cstdlib>

int UnzipTest(const std::string& archive)
{
    return std::system(("unzip -tqq '" + archive + "' >/dev/null").c_str());
}

std::string Unzipped(const std::string& archive, const std::string& entry)
{
    std::string out;
    FILE* pipe = ::popen(("unzip -p '" + archive + "' '" + entry + "'").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    (void)::pclose(pipe);
    return out;
}
