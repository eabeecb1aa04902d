#include "os/Text.h"

namespace os {

std::string TextOfFile(std::string_view bytes)
{
    return std::string(bytes);
}

bool FileTextOf(const std::string& text, std::string& bytes, std::string& lacking)
{
    bytes = text;  // names are bytes, and so is every text written for them
    lacking.clear();
    return true;
}

std::string FileTextName()
{
    return "the locale's encoding";
}

std::size_t CharacterLength(std::string_view, std::size_t)
{
    return 1;
}

}  // namespace os
