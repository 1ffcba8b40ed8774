// The MIME type table: the whole text of configDir/mime.types, read by reload into
// Config::mimeTypes, in the usual form of one type per line followed by its extensions:
//     text/html					html htm shtml
#include <cstring>

#include "config/Config.h"

namespace {

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool endsWord(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

String Config::getMimeType(const char* fileName) {
    const char* dot = strrchr(fileName, '.');
    const char* extension = dot != nullptr ? dot + 1 : fileName;
    size_t length = strlen(extension);
    const char* table = mimeTypes.cStr();
    // An empty extension would match between any two blanks of the table.
    if (length == 0 || table[0] == '\0') return String("application/octet-stream");
    for (const char* p = strstr(table + 1, extension); p != nullptr; p = strstr(p + 1, extension)) {
        if (!isBlankOrTab(p[-1]) || !endsWord(p[length])) continue;
        const char* lineStart = p;
        while (lineStart > table && lineStart[-1] != '\n') lineStart--;
        // The comment lines at the head of the system's table are prose, not types:
        // "# This file maps Internet media types to unique file extension(s)."
        if (*lineStart == '#') continue;
        const char* typeEnd = lineStart;
        while (*typeEnd != '\0' && !isBlankOrTab(*typeEnd) && *typeEnd != '\n') typeEnd++;
        String type;
        type.append(lineStart, static_cast<int>(typeEnd - lineStart));
        return type;
    }
    return String("application/octet-stream");
}
