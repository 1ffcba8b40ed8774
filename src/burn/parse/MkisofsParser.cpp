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

// The rest of an xorriso message line after "xorriso : KIND : " (or libisofs' "libisofs: KIND : "),
// or nullptr when line is no such message of that kind.
const char* xorrisoMessage(const char* line, const char* kind) {
    const char* p = nullptr;
    if (strncmp(line, "xorriso : ", 10) == 0)
        p = line + 10;
    else if (strncmp(line, "libisofs: ", 10) == 0)
        p = line + 10;
    else
        return nullptr;
    size_t n = strlen(kind);
    if (strncmp(p, kind, n) != 0 || strncmp(p + n, " : ", 3) != 0) return nullptr;
    return p + n + 3;
}

// "<number> sectors" right after prefix at the start of line: the number, or -1.
long long sectorsAfter(const char* line, const char* prefix) {
    size_t n = strlen(prefix);
    long long value;
    const char* after;
    if (strncmp(line, prefix, n) != 0 || !leadingInteger(line + n, &value, &after)) return -1;
    return strncmp(after, " sectors", 8) == 0 ? value : -1;
}

}  // namespace

MkisofsLine MkisofsParser::parseXorrisofs(const char* line) const {
    MkisofsLine facts;
    // "xorriso : UPDATE :  68.54% done, estimate finish Wed Dec 30 21:58:46 2026"
    // ("xorriso : UPDATE :       3 files added in 1 seconds" is no progress of the writing)
    if (const char* update = xorrisoMessage(line, "UPDATE")) {
        char* end = nullptr;
        double percent = strtod(update, &end);
        if (end != update && strncmp(end, "% done", 6) == 0) {
            facts.hasPercent = true;
            facts.percent = percent;
        }
        return facts;
    }
    // "ISO image produced: 1649 sectors"
    long long n = sectorsAfter(line, "ISO image produced: ");
    if (n >= 0 && n <= 0x7fffffff) {
        facts.hasExtentsScheduled = true;
        facts.extentsScheduled = static_cast<int>(n);
        return facts;
    }
    // "Written to medium : 1649 sectors at LBA 0"
    n = sectorsAfter(line, "Written to medium : ");
    if (n >= 0) {
        facts.hasExtentsWritten = true;
        facts.imageKB = 2 * n;
        facts.hasKByte = true;
        facts.kbyte = 2 * n;
    }
    return facts;
}

bool MkisofsParser::streamPercent(const char* line, double* value) const {
    if (line == nullptr) return false;
    if (tool == ImageTool::kGenisoimage) return leadingNumber(line, value);
    MkisofsLine facts = parseXorrisofs(line);
    if (facts.hasPercent) *value = facts.percent;
    return facts.hasPercent;
}

MkisofsLine MkisofsParser::parse(const char* line) const {
    MkisofsLine facts;
    if (line == nullptr) return facts;
    if (tool == ImageTool::kXorrisofs) return parseXorrisofs(line);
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
    if (tool == ImageTool::kXorrisofs) {
        // xorrisofs 1.5.4 tells a failure in lines of their own kind, for instance
        //   "libisofs: FAILURE : File "/h.bin" cannot be added to image because its size is 4 GiB or larger"
        //   "xorriso : FAILURE : -as genisofs: Unsupported option '-hfs'"
        //   "xorriso : SORRY : -print_size: Failed to set up virtual -commit"
        // and echoes them in notes that add nothing:
        //   "xorriso : NOTE : -return_with SORRY 32 triggered by problem severity FAILURE"
        //   "xorriso : aborting : -abort_on 'FAILURE' encountered 'FAILURE'"
        bool tells = xorrisoMessage(line, "FAILURE") != nullptr || xorrisoMessage(line, "SORRY") != nullptr ||
                     xorrisoMessage(line, "FATAL") != nullptr;
        if (tells) append(line);
        return;
    }
    // genisoimage's and xorrisofs' failure lines, for instance:
    //   "Incorrectly encoded string (caf\xe9.txt) encountered."
    //   "Possibly creating an invalid Joliet extension. Aborting."
    //   "File xt/huge.bin is larger than 4GiB-1."
    //   "genisoimage: Error: t/a1 and t/a2 have the same Joliet name"
    //   "genisoimage: unrecognized option '-no-such-option'"
    static const char* const words[] = {"error",       "failure",      "failed",    "abort",
                                        "incorrectly", "larger than",  "cannot",    "invalid",
                                        "no such",     "unrecognized", "bad option"};
    bool tells = false;
    for (const char* word : words) tells = tells || containsFolded(line, word);
    if (tells) append(line);
}

void MkisofsReason::append(const char* line) {
    if (!reason.empty()) reason += ' ';
    reason += line;
    if (reason.size() > 300) reason.resize(300);
    lines++;
}
