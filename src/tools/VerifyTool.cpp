/*
 * Fills the argument list of a Process that the caller creates, starts and reads, and classifies
 * its output one line at a time by plain text matching.
 */
#include "tools/VerifyTool.h"

#include <cstdio>
#include <cstring>

#include "core/String.h"
#include "tools/Process.h"

namespace {

constexpr const char* kPreparerPrefix = "preparer ID = ";

}  // namespace

void VerifyTool::addCompareArgs(Process& process, int maxSpeed, const char* source, const char* device) {
    if (maxSpeed > 0) process.addArg("maxSpeed=%d", maxSpeed);
    // The "%s" format keeps a percent sign in a path from being read as a conversion.
    process.addArg("%s", source);
    process.addArg("%s", device);
}

void VerifyTool::addHeaderArgs(Process& process, int startBlock, const char* device) {
    process.addArg("-readISOHeader");
    process.addArg("%d", startBlock);
    process.addArg("%s", device);
}

bool VerifyTool::parseProgress(const char* line, int& megabytes, int& second) {
    // "12 MB, 34"
    int mb = 0, other = 0;
    // Both numbers must convert: "12 MB" alone gives 1 and is refused, leaving the caller's
    // variables untouched.
    if (std::sscanf(line, "%d MB, %d", &mb, &other) != 2) return false;
    megabytes = mb;
    second = other;
    return true;
}

bool VerifyTool::isErrorLine(const char* line) {
    return std::strncmp(line, "error:", 6) == 0;
}

bool VerifyTool::isNoMedium(const char* line) {
    // Matches anywhere in the line, unlike the error test, which needs its prefix at the start.
    return std::strstr(line, "No medium found") != nullptr;
}

bool VerifyTool::parsePreparer(const char* line, String& preparer) {
    // "preparer ID = ZAFserver Pro 2.7.0"
    size_t prefix = std::strlen(kPreparerPrefix);
    if (std::strncmp(line, kPreparerPrefix, prefix) != 0) return false;
    // "preparer ID = X" yields "X"; nothing after the prefix yields an empty identifier and still
    // true.
    preparer = line + prefix;
    return true;
}
