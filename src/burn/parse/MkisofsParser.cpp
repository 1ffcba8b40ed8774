#include "burn/parse/MkisofsParser.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kScheduled[] = "Total extents scheduled to be written = ";
const char kWritten[] = " extents written";

// Leading blanks, then decimal digits: their value and the first character after them.
bool leadingInteger(const char* line, long long* value, const char** after) {
    while (*line == ' ' || *line == '\t') line++;
    if (*line < '0' || *line > '9') return false;
    long long n = 0;
    for (; *line >= '0' && *line <= '9'; line++) {
        // Saturate: a figure past this is not one of mkisofs' and must not overflow.
        if (n < 1000000000000LL) n = n * 10 + (*line - '0');
    }
    *value = n;
    *after = line;
    return true;
}

}  // namespace

MkisofsLine MkisofsParser::parse(const char* line) const {
    MkisofsLine facts;
    if (line == nullptr) return facts;
    // "Total extents scheduled to be written = 1640"
    if (strncmp(line, kScheduled, sizeof kScheduled - 1) == 0) {
        long long n;
        const char* after;
        if (leadingInteger(line + sizeof kScheduled - 1, &n, &after) && n <= 0x7fffffff) {
            facts.hasExtentsScheduled = true;
            facts.extentsScheduled = static_cast<int>(n);
        }
        return facts;
    }
    long long n;
    const char* after;
    if (!leadingInteger(line, &n, &after)) return facts;
    // "1641 extents written (3 MB)"
    if (strncmp(after, kWritten, sizeof kWritten - 1) == 0) {
        facts.hasExtentsWritten = true;
        facts.imageKB = 2 * n;
    }
    if (*after == ' ') {
        facts.hasKByte = true;
        facts.kbyte = 2 * n;
    } else if (*after == '.') {
        // " 30.77% done, estimate finish Sun Dec 20 21:18:16 2026"
        facts.hasPercent = true;
        facts.percent = strtod(line, nullptr);
    }
    return facts;
}

long long MkisofsParser::printedSize(const char* line) {
    long long n;
    const char* after;
    if (line == nullptr || !leadingInteger(line, &n, &after)) return -1;
    while (*after == ' ' || *after == '\t') after++;
    return *after == '\0' ? n : -1;
}

bool MkisofsParser::leadingNumber(const char* line, double* value) {
    long long n;
    const char* after;
    if (line == nullptr || !leadingInteger(line, &n, &after)) return false;
    *value = strtod(line, nullptr);
    return true;
}
