#include "zip/ZipErrorText.h"

#include "os/Error.h"

#include <zip.h>

std::string ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string ZipErrorText(zip_error_t* error)
{
    const int system = zip_error_code_system(error);
    if (zip_error_system_type(error) != ZIP_ET_SYS || system == 0)
        return zip_error_strerror(error);
    // libzip's words for its own code alone ("Write error"), which hold no ": " of their own.
    const std::string code = ZipErrorText(zip_error_code_zip(error));
    return code.substr(0, code.find(": ")) + ": " + os::Error(system, "libzip").Text();
}
