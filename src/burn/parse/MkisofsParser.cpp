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

namespace {

bool containsFolded(const char* line, const char* word) {
    return strcasestr(line, word) != nullptr;
}

}  // namespace

void MkisofsReason::take(const char* line) {
    if (line == nullptr || lines >= 2) return;
    // genisoimage's and xorrisofs' failure lines, for instance:
    //   "Incorrectly encoded string (caf\xe9.txt) encountered."
    //   "Possibly creating an invalid Joliet extension. Aborting."
    //   "File xt/huge.bin is larger than 4GiB-1."
    //   "genisoimage: Error: t/a1 and t/a2 have the same Joliet name"
    //   "xorriso : FAILURE : Cannot open ..."
    //   "genisoimage: unrecognized option '-no-such-option'"
    static const char* const words[] = {"error",       "failure",      "failed",    "abort",
                                        "incorrectly", "larger than",  "cannot",    "invalid",
                                        "no such",     "unrecognized", "bad option"};
    bool tells = false;
    for (const char* word : words) tells = tells || containsFolded(line, word);
    if (!tells) return;
    if (!reason.empty()) reason += ' ';
    reason += line;
    if (reason.size() > 300) reason.resize(300);
    lines++;
}
