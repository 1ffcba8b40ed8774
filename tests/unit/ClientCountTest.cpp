// The one check of sizes and counts a client sends: the boundary values against a limit.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/ClientCount.h"

namespace {

// checkCount sorts a client's text into valid, over the limit, negative or malformed, and hands
// out a number just for valid text. The limit itself, 20971520 here, still counts as valid.
TEST(ClientCount, BoundaryValuesAgainstTheirLimit) {
    const long long limit = 20LL * 1048576;  // a session of 20 MB
    struct Case {
        std::string text;
        CountCheck check;
    };
    // Long numbers must come out as over the limit and not wrap: 4294967296 would be 0 in 32 bits
    // and 18446744073709551616 would be 0 in 64. Too many digits after a minus are still negative,
    // "-0" is a valid zero, and signs, blanks or letters around the digits make the text
    // malformed.
    const Case cases[] = {
        {"0", CountCheck::kValid},
        {"1", CountCheck::kValid},
        {std::to_string(limit - 1), CountCheck::kValid},
        {std::to_string(limit), CountCheck::kValid},
        {"000" + std::to_string(limit), CountCheck::kValid},
        {std::to_string(limit + 1), CountCheck::kOverLimit},
        {"2147483647", CountCheck::kOverLimit},
        {"2147483648", CountCheck::kOverLimit},
        {"4294967296", CountCheck::kOverLimit},
        {"9007199254740992", CountCheck::kOverLimit},
        {"9223372036854775807", CountCheck::kOverLimit},
        {"9223372036854775808", CountCheck::kOverLimit},
        {"18446744073709551616", CountCheck::kOverLimit},
        {"99999999999999999999999999999999", CountCheck::kOverLimit},
        {"-0", CountCheck::kValid},
        {"-1", CountCheck::kNegative},
        {"-9223372036854775808", CountCheck::kNegative},
        {"-99999999999999999999", CountCheck::kNegative},
        {"", CountCheck::kMalformed},
        {"-", CountCheck::kMalformed},
        {"+5", CountCheck::kMalformed},
        {" 5", CountCheck::kMalformed},
        {"5 ", CountCheck::kMalformed},
        {"0x10", CountCheck::kMalformed},
        {"1e9", CountCheck::kMalformed},
        {"12abc", CountCheck::kMalformed},
        {"abc", CountCheck::kMalformed},
        {"--1", CountCheck::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No valid count is negative, so -42 still standing afterwards proves that nothing was
        // written.
        long long value = -42;
        EXPECT_EQ(checkCount(c.text.c_str(), limit, value), c.check);
        if (c.check == CountCheck::kValid)
            EXPECT_EQ(std::to_string(value), std::to_string(std::stoll(c.text)));
        else
            EXPECT_EQ(value, -42);  // nothing read is handed on
    }
    long long value = 0;
    EXPECT_EQ(checkCount(nullptr, limit, value), CountCheck::kMalformed);
}

// The overload for numbers already read follows the same order: negative first, then the limit. A
// limit of -1 turns away 5 as over the limit.
TEST(ClientCount, NumbersAlreadyReadAndTheExtremeLimits) {
    EXPECT_EQ(checkCount(0LL, 0), CountCheck::kValid);
    EXPECT_EQ(checkCount(1LL, 0), CountCheck::kOverLimit);
    EXPECT_EQ(checkCount(LLONG_MAX, LLONG_MAX), CountCheck::kValid);
    EXPECT_EQ(checkCount(LLONG_MIN, LLONG_MAX), CountCheck::kNegative);
    EXPECT_EQ(checkCount(5LL, -1), CountCheck::kOverLimit);  // no room left at all
    long long value = 0;
    EXPECT_EQ(checkCount("9223372036854775807", LLONG_MAX, value), CountCheck::kValid);
    EXPECT_EQ(value, LLONG_MAX);
    // This is one more than a long long holds, so it has to be noticed while the digits are read;
    // a comparison after the conversion would come too late.
    EXPECT_EQ(checkCount("9223372036854775808", LLONG_MAX, value), CountCheck::kOverLimit);
}

}  // namespace
