// The number rule against a plain model of it: any text gives the same number, or no number in both.

#include "failure/Failure.h"
#include "script/NumberRule.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

int DigitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Spaces, then a sign and decimal digits in 32-bit range, or a hex prefix and hex digits up to
// FFFFFFFF read as two's complement; nothing after the digits.
std::optional<int32_t> Model(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    int base = 10;
    bool negative = false;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    const uint64_t tooLarge = uint64_t {1} << 33;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > tooLarge)
            value = tooLarge;  // stays beyond every limit below
    }
    if (base == 16)
        return value <= 0xFFFFFFFFu ? std::optional<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(value))) : std::nullopt;
    if (negative)
        return value <= 2147483648u ? std::optional<int32_t>(static_cast<int32_t>(-static_cast<int64_t>(value))) : std::nullopt;
    return value <= 2147483647u ? std::optional<int32_t>(static_cast<int32_t>(value)) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> value = ParseWholeNumber(text);
    if (value != Model(text))
        std::abort();
    try {
        if (StrToInt(text) != value)
            std::abort();
    } catch (const Failure& failure) {
        const std::string expected = "'" + text + "' is not a valid integer value";
        if (value || std::strcmp(failure.what(), expected.c_str()) != 0)  // both end at a NUL in the text
            std::abort();
    }
    return 0;
}
