/*
 * Turns configuration and protocol text into an int or a bool by scanning the bytes directly,
 * without copying or changing them. Both functions either reach a definite value or throw, so a
 * caller gets no error code to test.
 */
#include "core/Parse.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "core/Exception.h"

int parseInt(const char* text) {
    if (!text) throw new Exception("invalid integer <%s>", "<null>");
    const char* p = text;
    while (*p == ' ') p++;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    long long value = 0;
    for (; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // A value that does not fit would come back wrapped: refuse it instead.
            if (value > static_cast<long long>(INT_MAX) + 1)
                throw new Exception("invalid integer <%s>", text);
            continue;
        }
        // Switches written as "on"/"off" are read where a number is expected.
        if (p[0] == 'o' && p[1] == 'f') return 0;
        // The word decides the result and the digits read so far are dropped: "5on" gives 1, not
        // 5.
        if (p[0] == 'o' && p[1] == 'n') return 1;
        throw new Exception("invalid integer <%s>", text);
    }
    if (negative) value = -value;
    // The loop lets 2147483648 pass because "-2147483648" is a valid int; without the sign that
    // value is refused here.
    if (value > INT_MAX) throw new Exception("invalid integer <%s>", text);
    return static_cast<int>(value);
}

bool parseBoolean(const char* text) {
    if (!text) throw new Exception("invalid boolean");
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') begin++;
    const char* end = begin + strlen(begin);
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) end--;
    size_t n = static_cast<size_t>(end - begin);
    static const char* const kTrue[] = {"1", "on", "true"};
    static const char* const kFalse[] = {"0", "off", "false"};
    for (const char* word : kTrue) {
        // Comparing lengths first keeps a mere prefix such as "tru" from matching; the bounded
        // compare is needed because trailing blanks may still follow the word.
        if (strlen(word) == n && strncasecmp(begin, word, n) == 0) return true;
    }
    for (const char* word : kFalse) {
        if (strlen(word) == n && strncasecmp(begin, word, n) == 0) return false;
    }
    throw new Exception("invalid boolean");
}
