#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one rule by which the program reads whole numbers (the compression factor, Days and the
// editor's Days field): leading spaces, then a signed decimal in 32-bit range, or "$", "x", "X",
// "0x", "0X" and hex digits worth at most FFFFFFFF, read as a two's-complement 32-bit value.
// Nothing may follow.
std::optional<int32_t> ParseWholeNumber(std::string_view text);

// ParseWholeNumber, raising "'<text>' is not a valid integer value" when the text is no number.
int32_t StrToInt(const std::string& text);
