#include "script/NumberRule.h"

#include "failure/Failure.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <system_error>

namespace {

std::optional<int32_t> ParseHex(std::string_view digits)
{
    uint64_t value = 0;
    if (digits.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::optional<int32_t> ParseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take a sign of its own; only plain digits may follow ours.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 10);
    // The range is checked on the magnitude, before any negation could overflow.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (ec != std::errc() || end != text.data() + text.size() || magnitude > limit)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<int32_t> ParseWholeNumber(std::string_view text)
{
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            const auto digits = text.substr(prefix.size());
            // from_chars accepts no prefix or sign here, but guard the first byte all the same.
            if (digits.empty() || !IsHexDigit(digits.front()))
                return std::nullopt;
            return ParseHex(digits);
        }
    }
    return ParseDecimal(text);
}

int32_t StrToInt(const std::string& text)
{
    if (const auto value = ParseWholeNumber(text))
        return *value;
    throw Failure("'" + text + "' is not a valid integer value");
}
