#pragma once

#include <string>

// libzip's text for one of its error codes ("Not a zip archive").
std::string ZipErrorText(int code);
