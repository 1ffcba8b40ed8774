#include "core/ClientCount.h"

#include <climits>

CountCheck checkCount(const char* text, long long limit, long long& value) {
    if (text == nullptr) return CountCheck::kMalformed;
    const char* p = text;
    bool negative = *p == '-';
    if (negative) p++;
    if (*p == '\0') return CountCheck::kMalformed;
    // Digits past the limit are still read (to tell garbage from a count too large), but the sum
    // stops growing once it is beyond the limit, so it never leaves the 64 bits.
    long long number = 0;
    bool beyond = false;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return CountCheck::kMalformed;
        if (beyond) continue;
        int digit = *p - '0';
        if (number > (LLONG_MAX - digit) / 10) {
            beyond = true;
            continue;
        }
        number = number * 10 + digit;
    }
    if (negative && (beyond || number != 0)) return CountCheck::kNegative;
    if (beyond) return CountCheck::kOverLimit;
    CountCheck check = checkCount(number, limit);
    if (check == CountCheck::kValid) value = number;
    return check;
}

CountCheck checkCount(long long number, long long limit) {
    if (number < 0) return CountCheck::kNegative;
    if (number > limit) return CountCheck::kOverLimit;
    return CountCheck::kValid;
}
