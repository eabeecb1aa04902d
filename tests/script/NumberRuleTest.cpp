#include "script/NumberRule.h"

#include "failure/Failure.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* text;
    std::optional<int32_t> value;
};

const NumberCase numberCases[] = {
    {"0", 0},
    {"7", 7},
    {"+2", 2},
    {"-1", -1},
    {"   -1", -1},
    {"007", 7},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"$A", 10},
    {"xA", 10},
    {"Xa", 10},
    {"0xC", 12},
    {"0X10", 16},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$7fffffff", 2147483647},
    {"$00000000F", 15},
    // No numbers:
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"-9223372036854775808", std::nullopt},
    {"18446744073709551616", std::nullopt},
    {"$100000000", std::nullopt},
    {"-1 ", std::nullopt},
    {"\t-1", std::nullopt},
    {"-$1", std::nullopt},
    {"+0x1", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"7x", std::nullopt},
    {"1.5", std::nullopt},
    {"$G", std::nullopt},
    {"$-1", std::nullopt},
    {"$ 1", std::nullopt},
    {"- 1", std::nullopt},
    {"1e3", std::nullopt},
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << "'" << c.text << "'";
}

class NumberRuleTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberRuleTest, ReadsWholeNumbersAndRefusesTheRest)
{
    const auto& c = GetParam();
    EXPECT_EQ(ParseWholeNumber(c.text), c.value) << "text: '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Table, NumberRuleTest, testing::ValuesIn(numberCases));

TEST(StrToInt, NamesTheOffendingTextInItsFailure)
{
    EXPECT_EQ(StrToInt("  +2"), 2);
    try {
        StrToInt("-1 ");
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "'-1 ' is not a valid integer value");
    }
}

}  // namespace
