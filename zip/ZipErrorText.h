#pragma once

#include <string>
#include <zip.h>

// libzip's text for one of its error codes ("Not a zip archive").
std::string ZipErrorText(int code);

// libzip's text for `error`, a system error it carries told in the system's own words: the program's
// libzip sources hand libzip the system's own numbers (os/Error.h), and libzip knows only errno's.
std::string ZipErrorText(zip_error_t* error);
