/*
 * Builds argument lists for a checking program and reads single lines of its output back into
 * values. The add functions append to a Process that has not been started yet, and the order of
 * their calls is the order on the command line. The parse functions return false for a line of
 * another form and then leave their output parameters untouched, so a caller can try them in turn
 * on each line.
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
    // Passed through "%s" so that a percent sign in a path is not taken for a format.
    process.addArg("%s", source);
    process.addArg("%s", device);
}

void VerifyTool::addHeaderArgs(Process& process, int startBlock, const char* device) {
    process.addArg("-readISOHeader");
    process.addArg("%d", startBlock);
    process.addArg("%s", device);
}

void VerifyTool::addDigestArgs(Process& process, int maxSpeed, const char* digestFile, const char* device) {
    if (maxSpeed > 0) process.addArg("maxSpeed=%d", maxSpeed);
    process.addArg("-digests");
    process.addArg("%s", digestFile);
    process.addArg("%s", device);
}

bool VerifyTool::parseDigestsEqual(const char* line, int& files) {
    // "Digests OK: 39 files equal to the client's"
    int count = 0;
    int end = 0;
    // sscanf does not count %n, so a line that breaks off after the number still returns 1; end
    // staying 0 reveals it. The check of line[end] rejects anything behind the sentence.
    if (std::sscanf(line, "Digests OK: %d files equal to the client's%n", &count, &end) != 1 || end == 0 ||
        line[end] != '\0')
        return false;
    files = count;
    return true;
}

String VerifyTool::digestFailure(const char* line) {
    // "error: docs/a.txt differs from the client's file", "error: docs/b.txt is missing on the medium"
    String text(std::strncmp(line, "error: ", 7) == 0 ? line + 7 : line);
    static const char* const endings[][2] = {
        {" differs from the client's file", " differs from your file"},
        {" is missing on the medium", " is missing on the disc"},
        {" is not a regular file on the medium", " is no file on the disc"}};
    for (const auto& ending : endings) {
        // The position where the ending would start: 41 characters less 31 gives 10 for
        // "docs/a.txt differs from the client's file". Zero or less means the text has no name
        // before the ending or is too short.
        int at = text.length() - static_cast<int>(std::strlen(ending[0]));
        if (at > 0 && std::strcmp(text.cStr() + at, ending[0]) == 0) {
            String said;
            said.append(text.cStr(), at).append(ending[1]);
            return said;
        }
    }
    // Unknown wording is passed on as it is, without the "error: " prefix.
    return text;
}

bool VerifyTool::parseProgress(const char* line, int& megabytes, int& second) {
    // "12 MB, 34"
    int mb = 0, other = 0;
    // A line with only one number, such as "12 MB", converts one value and is refused.
    if (std::sscanf(line, "%d MB, %d", &mb, &other) != 2) return false;
    megabytes = mb;
    second = other;
    return true;
}

bool VerifyTool::isErrorLine(const char* line) {
    return std::strncmp(line, "error:", 6) == 0;
}

bool VerifyTool::isNoMedium(const char* line) {
    return std::strstr(line, "No medium found") != nullptr;
}

bool VerifyTool::parsePreparer(const char* line, String& preparer) {
    // "preparer ID = ZAFserver Pro 2.7.0"
    size_t prefix = std::strlen(kPreparerPrefix);
    if (std::strncmp(line, kPreparerPrefix, prefix) != 0) return false;
    // An empty ID still counts as found and gives an empty string.
    preparer = line + prefix;
    return true;
}
