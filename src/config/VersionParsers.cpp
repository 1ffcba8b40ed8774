#include "config/VersionParsers.h"

#include "core/Exception.h"

#include <cstdio>
#include <cstring>

namespace {

// Room for a field as long as the longest line the line reader hands out.
constexpr int kFieldSize = 4097;

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool isMkisofsStartupFileLine(const char* line) {
    // "genisoimage: Warning: .mkisofsrc: ..." and the like come before the version line.
    return strstr(line, ".mkisofsrc") != nullptr;
}

bool parseMkisofsVersion(const char* line, String& version, bool& withUTF8) {
    // "genisoimage 1.1.11 (Linux)"; a build with the UTF-8 patch says so in its second word,
    // as in "mkisofs 2.01-UTF-8 (i686-pc-linux-gnu)".
    const char* words[2];
    int lengths[2];
    int found = 0;
    const char* p = line;
    while (found < 2) {
        while (isBlankOrTab(*p)) p++;
        if (*p == '\0') break;
        words[found] = p;
        while (*p != '\0' && !isBlankOrTab(*p)) p++;
        lengths[found] = static_cast<int>(p - words[found]);
        found++;
    }
    if (found < 2) return false;
    String second;
    second.append(words[1], lengths[1]);
    withUTF8 = second.indexOf("UTF-8") >= 0;
    version = "";
    version.append(words[0], lengths[0]).append(' ').append(second);
    return true;
}

bool isXorrisofsVersionLine(const char* line) {
    // "xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project."
    if (strncmp(line, "xorriso ", 8) == 0 && strstr(line, "libburnia") != nullptr) return true;
    // "mkisofs 2.01-Emulation Copyright (C) 2019 see libburnia-project.org xorriso"
    return strstr(line, "-Emulation") != nullptr && strstr(line, "xorriso") != nullptr;
}

CharsetTestLine classifyCharsetTestLine(const char* line) {
    // A genisoimage or mkisofs without a table for the charset answers with
    // "Unknown charset" and its list of known ones, then ends with status 1.
    if (strncmp(line, "Unknown charset", 15) == 0) return CharsetTestLine::kRefused;
    // A name it cannot read in the charset (genisoimage 1.1.11 with Joliet):
    // "Incorrectly encoded string (caf\xE9.txt) encountered."
    if (strncmp(line, "Incorrectly encoded string", 26) == 0) return CharsetTestLine::kRefused;
    // xorrisofs 1.5.4 without the charset:
    // "xorriso : NOTE : -local_charset: Cannot assume as local character set: 'help'"; with it,
    // "xorriso : NOTE : Local character set is now assumed as: 'utf-8'".
    if (strstr(line, "Cannot assume as local character set") != nullptr) return CharsetTestLine::kRefused;
    return CharsetTestLine::kOther;
}

bool charsetTestPasses(int status, bool refused) {
    return status == 0 && !refused;
}

bool parseCdrecordVersionLine(const char* line, const char* previous, String& first, String& second) {
    // Debian's wodim: "Wodim 1.1.11" above "Copyright (C) 2006 Cdrkit suite contributors"; its later
    // "Based on works from Joerg Schilling, Copyright (C) 1995-2006, J. Schilling" names no version.
    if (strncmp(line, "Copyright", 9) == 0 && previous[0] != '\0' && previous[0] != ' ') line = previous;
    // The original: "Cdrecord-Clone 2.01 (x86_64-unknown-linux-gnu) Copyright (C) 1995-2004
    // Joerg Schilling".
    else if (line[0] == '\0' || strstr(line + 1, "Copyright") == nullptr)
        return false;
    const char* blank = strchr(line, ' ');
    first = "";
    second = "";
    if (blank == nullptr) {
        first.append(line);
        return true;
    }
    first.append(line, static_cast<int>(blank - line));
    const char* start = blank + 1;
    const char* end = strchr(start, ' ');
    second.append(start, end != nullptr ? static_cast<int>(end - start) : static_cast<int>(strlen(start)));
    return true;
}

bool isDvdCdrecord(const String& first, const String& second) {
    // "Cdrecord-ProDVD-Clone 2.01b31 ..." or a "cdrecord 2.01-dvd ..." of a distribution.
    return first.indexOf("DVD") >= 0 || first.indexOf("dvd") >= 0 || second.indexOf("dvd") >= 0;
}

CdrecordHelpLine classifyCdrecordHelpLine(const char* line) {
    // "\tgracetime=#\tset the grace time before starting to write to #."
    if (strstr(line, "gracetime=#") != nullptr) return CdrecordHelpLine::kGracetime;
    // "\t-tao\t\tWrite disk in TAO mode."
    if (strstr(line, "-tao") != nullptr) return CdrecordHelpLine::kTao;
    return CdrecordHelpLine::kOther;
}

bool containsResMgrMarker(const char* bytes, size_t length) {
    static const char kMarker[] = "resmgr";
    return memmem(bytes, length, kMarker, sizeof kMarker - 1) != nullptr;
}

GrowisofsVersion parseGrowisofsVersion(const char* line, String& version) {
    GrowisofsVersion result;
    String text;
    bool given = false;
    if (strncmp(line, "growisofs ", 10) == 0) {
        // Old releases: "growisofs 5.9".
        text.append(line + 10);
        given = true;
    } else if (strstr(line, "growisofs by") != nullptr) {
        // "* growisofs by <appro@fy.chalmers.se>, version 7.1,"
        if (const char* v = strstr(line, "version ")) {
            text.append(v + 8);
            given = true;
        }
    }
    // A line without a version says nothing about this growisofs, whatever an earlier run
    // found: it must not pass on the strength of the stored text.
    if (!given) return result;
    version = text;
    if (sscanf(text.cStr(), "%d.%d", &result.major, &result.minor) != 2) return result;
    if (result.major < 5 || (result.major == 5 && result.minor < 10)) {
        result.verdict = GrowisofsVerdict::kTooOld;
        return result;
    }
    result.verdict = GrowisofsVerdict::kPass;
    int comma = version.indexOf(",");
    if (comma > 0) {
        std::unique_ptr<String> cut(version.substring(0, comma));
        version = *cut;
    }
    return result;
}

bool parseMpg123Line(const char* line, String& version) {
    // "Version 0.59r (1999/Jun/15)" of the mpg123 releases the checks were made for; current
    // ones write "\tversion 1.31.2; written and copyright by ..." and leave the text alone.
    char field[kFieldSize];
    if (sscanf(line, "Version %4096s", field) != 1) return false;
    version = field;
    return true;
}

bool parseOgg123Line(const char* line, String& version) {
    // "ogg123 from vorbis-tools 1.4.2"
    char name[kFieldSize];
    char rest[kFieldSize];
    if (sscanf(line, "%4096s %4096[^:]", name, rest) != 2) return false;
    version = rest;
    return true;
}

bool parseSoxLine(const char* line, String& version) {
    // "sox: Version 12.17.4" of older releases; current ones write "sox:      SoX v14.4.2".
    char name[kFieldSize];
    char field[kFieldSize];
    if (sscanf(line, "%4096[^:]: Version %4096s", name, field) != 2) return false;
    version = field;
    return true;
}

bool isOgg123ReleaseCandidate(const String& version) {
    // "ogg123 from vorbis-tools 1.0rc3"
    return version.indexOf("1.0rc") >= 0;
}
