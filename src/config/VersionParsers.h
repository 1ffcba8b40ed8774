// Parsers of the version and help texts the reload's tool checks read: mkisofs, cdrecord,
// growisofs, mpg123, ogg123 and sox.
//
// Each function looks at one output line as the line reader delivers it (no line end) and
// keeps no state of its own; the checks in ToolChecks.cpp run the tools and feed the lines.
//
// Threads: any; nothing here touches shared state. Nothing throws.
#pragma once

#include <cstddef>

#include "core/String.h"

// True for the lines in which mkisofs (genisoimage) talks about its start-up file .mkisofsrc
// instead of its version.
bool isMkisofsStartupFileLine(const char* line);

// The version line of mkisofs: version := its first two words (split at blanks and tabs)
// joined by one blank, withUTF8 := the second word contains "UTF-8". False (outputs
// unchanged) when the line has fewer than two words.
bool parseMkisofsVersion(const char* line, String& version, bool& withUTF8);

// True for a line of "-version" that only xorrisofs writes: its banner on standard error,
// "xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.", or the emulation's line
// on standard output, "mkisofs 2.01-Emulation Copyright (C) 2019 see libburnia-project.org xorriso".
// The reload takes the tool for xorrisofs when any line of its output is one of these.
bool isXorrisofsVersionLine(const char* line);

// What one line of the image tool's test run on a UTF-8 name says ("-input-charset utf-8 -J -R
// -print-size" on a directory holding one such name; standard error merged).
enum class CharsetTestLine {
    kOther,
    kRefused,  // the tool knows no UTF-8 input or could not read the name as UTF-8
};
CharsetTestLine classifyCharsetTestLine(const char* line);

// The outcome of the test run: the tool takes UTF-8 names when it ended with status 0 and no
// line refused them.
bool charsetTestPasses(int status, bool refused);

// The version line of cdrecord is the first one that holds "Copyright" after its first
// character, or the line before one that starts with "Copyright" (Debian's wodim puts its
// copyright on a line of its own under "Wodim 1.1.11"); first and second receive its first two
// blank-separated words. previous is the line read before line ("" for the first). False
// (outputs unchanged) when line makes no version line.
bool parseCdrecordVersionLine(const char* line, const char* previous, String& first, String& second);

// True when the version words name a DVD build of cdrecord, not the original.
bool isDvdCdrecord(const String& first, const String& second);

// What one line of cdrecord -help offers.
enum class CdrecordHelpLine {
    kOther,
    kGracetime,  // the grace time can be set (then the server asks for 2 seconds)
    kTao,        // the track-at-once mode is selectable
};
CdrecordHelpLine classifyCdrecordHelpLine(const char* line);

// True when the bytes hold the marker of cdrecord's resource manager patch.
bool containsResMgrMarker(const char* bytes, size_t length);

// The verdict on growisofs's first -version line.
enum class GrowisofsVerdict {
    kPass,        // 5.10 or later
    kTooOld,      // major and minor were read, below 5.10
    kUnexpected,  // no version number in the line
};
struct GrowisofsVersion {
    GrowisofsVerdict verdict = GrowisofsVerdict::kUnexpected;
    int major = 0;
    int minor = 0;
};
// Reads the first line of growisofs -version. version receives the version text the line
// gives (cut before a comma that is not its first character when the version passes) and
// keeps its value when the line gives none.
GrowisofsVersion parseGrowisofsVersion(const char* line, String& version);

// One line of mpg123 --longhelp, ogg123 --version or sox -h: true and version set when the
// line matches the tool's version pattern ("Version %s", "%s %[^:]", "%[^:]: Version %s").
bool parseMpg123Line(const char* line, String& version);
bool parseOgg123Line(const char* line, String& version);
bool parseSoxLine(const char* line, String& version);

// True for an ogg123 release candidate of 1.0, which cannot decode for the server.
bool isOgg123ReleaseCandidate(const String& version);
