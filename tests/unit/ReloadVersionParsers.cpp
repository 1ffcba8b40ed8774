// The parsers of the tools' version and help texts, with lines captured from Debian's genisoimage,
// wodim, growisofs, mpg123, ogg123 and sox (tests/fixtures/reload) and the older forms the checks know.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/VersionParsers.h"
#include "paths.h"

namespace {

// Gives each line without its newline, as std::getline strips it. A file that cannot be opened
// yields an empty vector, so a caller that uses .at(0) then throws std::out_of_range, and
// googletest reports that as a failure of the test.
std::vector<std::string> fixtureLines(const std::string& name) {
    std::ifstream in(zaftest::fixture("reload/" + name));
    // EXPECT and not ASSERT: googletest's fatal assertions return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Copies into a std::string, so that EXPECT_EQ against a const char* compares characters; with two
// char pointers it would compare addresses.
std::string text(const String& s) {
    return s.cStr();
}

TEST(ReloadVersionParsers, Mkisofs) {
    struct Case {
        const char* line;
        bool parsed;
        const char* version;
        bool utf8;
    };
    // Both fixture lines stay in named strings because the table keeps only their c_str()
    // pointers. A temporary would be gone before the loop reads it.
    const std::string debian = fixtureLines("genisoimage-version.txt").at(0);
    // Started under the name mkisofs, genisoimage first prints a line for front ends.
    const std::string asMkisofs = fixtureLines("mkisofs-version.txt").at(0);
    const Case cases[] = {
        {debian.c_str(), true, "genisoimage 1.1.11", false},
        {asMkisofs.c_str(), true, "mkisofs 2.01", false},
        {"mkisofs 2.01-UTF-8 (i686-pc-linux-gnu)", true, "mkisofs 2.01-UTF-8", true},
        {"mkisofs\t2.01 (i686-pc-linux-gnu) UTF-8", true, "mkisofs 2.01", false},  // UTF-8 in the third word
        {"UTF-8 2.01", true, "UTF-8 2.01", false},
        {"mkisofs", false, "old", true},
        {"", false, "old", true},
    };
    for (const Case& c : cases) {
        // Both outputs start with values that show whether the parser wrote to them. The two
        // unparsed lines must leave "old" and true alone, while a parsed line without UTF-8 in its
        // second word must set the flag to false.
        String version("old");
        bool utf8 = true;
        EXPECT_EQ(parseMkisofsVersion(c.line, version, utf8), c.parsed) << c.line;
        EXPECT_EQ(text(version), c.version) << c.line;
        EXPECT_EQ(utf8, c.utf8) << c.line;
    }
    // Both lines name genisoimage, so the name alone must not make a line count as a startup file
    // message.
    EXPECT_TRUE(isMkisofsStartupFileLine("genisoimage: Warning: .mkisofsrc: unknown option"));
    EXPECT_FALSE(isMkisofsStartupFileLine(debian.c_str()));
}

TEST(ReloadVersionParsers, XorrisofsIsToldFromGenisoimage) {
    // xorrisofs 1.5.4's whole -version output, standard error and output merged as the check reads it.
    const std::vector<std::string> xorrisofs = fixtureLines("xorrisofs-version.txt");
    int found = 0;
    for (const std::string& line : xorrisofs) found += isXorrisofsVersionLine(line.c_str()) ? 1 : 0;
    EXPECT_EQ(found, 2);  // the banner and the emulation's line
    String version;
    bool utf8 = true;
    ASSERT_TRUE(parseMkisofsVersion(xorrisofs.at(0).c_str(), version, utf8));
    EXPECT_EQ(text(version), "xorriso 1.5.4");
    EXPECT_FALSE(utf8);
    for (const char* other : {"genisoimage-version.txt", "mkisofs-version.txt"})
        for (const std::string& line : fixtureLines(other))
            EXPECT_FALSE(isXorrisofsVersionLine(line.c_str())) << line;
    EXPECT_FALSE(isXorrisofsVersionLine("mkisofs 2.01-UTF-8 (i686-pc-linux-gnu)"));
    EXPECT_FALSE(isXorrisofsVersionLine("xorriso"));
}

TEST(ReloadVersionParsers, CharsetTestRun) {
    // Whole outputs of genisoimage 1.1.11's test run: a UTF-8 name taken, the charset unknown, and
    // (run on a Latin-1 name) the name refused.
    struct Case {
        const char* fixture;
        int status;
        bool passes;
    };
    const Case cases[] = {
        {"genisoimage-charset-utf-8.txt", 0, true},
        {"genisoimage-charset-unknown.txt", 1, false},
        {"genisoimage-charset-latin1-name.txt", 1, false},
    };
    for (const Case& c : cases) {
        bool refused = false;
        for (const std::string& line : fixtureLines(c.fixture))
            refused = refused || classifyCharsetTestLine(line.c_str()) == CharsetTestLine::kRefused;
        EXPECT_EQ(charsetTestPasses(c.status, refused), c.passes) << c.fixture;
        EXPECT_EQ(refused, !c.passes) << c.fixture;
    }
    // xorrisofs 1.5.4 names the charset it takes or cannot take on a NOTE line.
    EXPECT_EQ(classifyCharsetTestLine(
                  "xorriso : NOTE : -local_charset: Cannot assume as local character set: 'help'"),
              CharsetTestLine::kRefused);
    EXPECT_EQ(classifyCharsetTestLine("xorriso : NOTE : Local character set is now assumed as: 'utf-8'"),
              CharsetTestLine::kOther);
    EXPECT_EQ(classifyCharsetTestLine("1649"), CharsetTestLine::kOther);
    // A refusal counts even when the tool ends with status 0; a failure without a refusal line too.
    EXPECT_FALSE(charsetTestPasses(0, true));
    EXPECT_FALSE(charsetTestPasses(255, false));
}

TEST(ReloadVersionParsers, CdrecordVersionLineAndDvdBuilds) {
    // wodim: its version stands on the line above its first "Copyright" line; the first line
    // (made for front ends, with "-dvd" in its second word) is not the version.
    std::vector<std::string> wodim = fixtureLines("wodim-version.txt");
    // Fatal, because the lines below index wodim without a bounds check.
    ASSERT_EQ(wodim.size(), 4u);
    String first, second;
    EXPECT_FALSE(parseCdrecordVersionLine(wodim[0].c_str(), "", first, second)) << wodim[0];
    EXPECT_FALSE(parseCdrecordVersionLine(wodim[1].c_str(), wodim[0].c_str(), first, second)) << wodim[1];
    ASSERT_TRUE(parseCdrecordVersionLine(wodim[2].c_str(), wodim[1].c_str(), first, second));
    EXPECT_EQ(text(first), "Wodim");
    EXPECT_EQ(text(second), "1.1.11");
    EXPECT_FALSE(isDvdCdrecord(first, second));

    struct Case {
        const char* line;
        const char* first;
        const char* second;
        bool dvd;
    };
    const Case cases[] = {
        {"Cdrecord-Clone 2.01 (x86_64-unknown-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling",
         "Cdrecord-Clone", "2.01", false},
        {"Cdrecord-ProDVD-Clone 2.01b31 (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling",
         "Cdrecord-ProDVD-Clone", "2.01b31", true},
        {"cdrecord-dvd 2.01 Copyright (C) 1995-2004 Joerg Schilling", "cdrecord-dvd", "2.01", true},
        {"Cdrecord 2.01-dvd (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling", "Cdrecord",
         "2.01-dvd", true},
        // "DVD" in capitals counts only in the first word.
        {"Cdrecord 2.01-DVD (i686-pc-linux-gnu) Copyright (C) 1995-2004", "Cdrecord", "2.01-DVD", false},
    };
    for (const Case& c : cases) {
        // first and second keep their values from the row before, so a failed parse has to stop
        // the test before stale words are compared.
        ASSERT_TRUE(parseCdrecordVersionLine(c.line, "", first, second)) << c.line;
        EXPECT_EQ(text(first), c.first) << c.line;
        EXPECT_EQ(text(second), c.second) << c.line;
        EXPECT_EQ(isDvdCdrecord(first, second), c.dvd) << c.line;
    }
}

TEST(ReloadVersionParsers, CdrecordHelpOffersGracetimeAndTao) {
    int gracetime = 0, tao = 0;
    for (const std::string& line : fixtureLines("wodim-help.txt")) {
        CdrecordHelpLine kind = classifyCdrecordHelpLine(line.c_str());
        // Adds 0 or 1 for each line. Counting, instead of setting a flag, also catches a
        // classifier that takes a second help line for the same option.
        gracetime += kind == CdrecordHelpLine::kGracetime;
        tao += kind == CdrecordHelpLine::kTao;
    }
    EXPECT_EQ(gracetime, 1);
    EXPECT_EQ(tao, 1);
    EXPECT_EQ(classifyCdrecordHelpLine("\t-dao\t\tWrite disk in SAO mode."), CdrecordHelpLine::kOther);
}

TEST(ReloadVersionParsers, ResMgrMarker) {
    // The literal is split after "\x7f" because a hex escape takes in all hex digits that follow,
    // and the E of "ELF" is one. The zero bytes before the name show that the search goes by
    // length and does not stop at a terminator.
    const char bytes[] =
        "\x7f"
        "ELF\0\0libresmgr.so.0\0";
    // sizeof also counts the zero the compiler appends, hence the minus one.
    EXPECT_TRUE(containsResMgrMarker(bytes, sizeof bytes - 1));
    // Ten bytes are the six up to the second zero plus "libr". The rest of the name follows in
    // memory, so a search that ran past the given length would find it.
    EXPECT_FALSE(containsResMgrMarker(bytes, 10));  // cut inside the marker
    EXPECT_FALSE(containsResMgrMarker("resmg", 5));
}

TEST(ReloadVersionParsers, Growisofs) {
    struct Case {
        const char* line;
        GrowisofsVerdict verdict;
        int major, minor;
        const char* version;
    };
    const std::string debian = fixtureLines("growisofs-version.txt").at(0);
    // The minor number is compared as an integer: 5.9 is too old and 5.10 passes, though as
    // decimals 5.10 would be the smaller. "growisofs 5" stores its "5" as the version and still
    // gets kUnexpected, for want of a minor number.
    const Case cases[] = {
        {debian.c_str(), GrowisofsVerdict::kPass, 7, 1, "7.1"},
        {"growisofs 5.9", GrowisofsVerdict::kTooOld, 5, 9, "5.9"},
        {"growisofs 5.10", GrowisofsVerdict::kPass, 5, 10, "5.10"},
        {"growisofs 6.0", GrowisofsVerdict::kPass, 6, 0, "6.0"},
        {"growisofs 4.99", GrowisofsVerdict::kTooOld, 4, 99, "4.99"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.21,", GrowisofsVerdict::kPass, 5, 21, "5.21"},
        {"growisofs 5", GrowisofsVerdict::kUnexpected, 0, 0, "5"},
        {"* growisofs by <appro@fy.chalmers.se>", GrowisofsVerdict::kUnexpected, 0, 0, "old"},
        // A line without a version fails even when an earlier run stored one.
        {"Usage: growisofs [-dvd-compat] [-overburn] [-speed=1] -[ZM] /dev/dvd <mkisofs options>",
         GrowisofsVerdict::kUnexpected, 0, 0, "old"},
    };
    for (const Case& c : cases) {
        String version("old");
        GrowisofsVersion found = parseGrowisofsVersion(c.line, version);
        EXPECT_EQ(found.verdict, c.verdict) << c.line;
        // For kUnexpected the zeros in the table are only fillers; what the parser leaves in major
        // and minor is not fixed by this test.
        if (c.verdict != GrowisofsVerdict::kUnexpected) {
            EXPECT_EQ(found.major, c.major) << c.line;
            EXPECT_EQ(found.minor, c.minor) << c.line;
        }
        EXPECT_EQ(text(version), c.version) << c.line;
    }
}

// Runs every line of a tool's output through its parser as the check does: the last match wins.
std::string lastMatch(bool (*parse)(const char*, String&), const std::vector<std::string>& lines) {
    String version("unchanged");
    // The parser's result is ignored on purpose. A match overwrites version and a line without one
    // leaves it alone, so the last match remains, or "unchanged" if there was none.
    for (const std::string& line : lines) parse(line.c_str(), version);
    return version.cStr();
}

TEST(ReloadVersionParsers, AudioTools) {
    // Debian's current mpg123 and sox print their versions in forms the patterns do not match.
    EXPECT_EQ(lastMatch(parseMpg123Line, fixtureLines("mpg123-longhelp.txt")), "unchanged");
    EXPECT_EQ(lastMatch(parseSoxLine, fixtureLines("sox-h.txt")), "unchanged");
    EXPECT_EQ(lastMatch(parseOgg123Line, fixtureLines("ogg123-version.txt")), "from vorbis-tools 1.4.2");

    // The first line holds numbers such as 1.0 and 2.5 but must not supply the version; only the
    // "Version" line does.
    EXPECT_EQ(
        lastMatch(parseMpg123Line, {"High Performance MPEG 1.0/2.0/2.5 Audio Player for Layer 1, 2 and 3.",
                                    "Version 0.59r (1999/Jun/15). Written and copyrights by Michael Hipp."}),
        "0.59r");
    // The match comes first here and has to survive the empty line and the usage line after it.
    EXPECT_EQ(lastMatch(parseSoxLine, {"sox: Version 12.17.4", "", "Usage: [ gopts ] [ fopts ] ifile"}),
              "12.17.4");
    EXPECT_EQ(lastMatch(parseOgg123Line, {"ogg123 from vorbis-tools 1.0rc3", "ogg123 from vorbis-tools 1.0"}),
              "from vorbis-tools 1.0");

    // The argument has the form that parseOgg123Line stores, with "from vorbis-tools" still in
    // front of the number.
    EXPECT_TRUE(isOgg123ReleaseCandidate(String("from vorbis-tools 1.0rc3")));
    EXPECT_FALSE(isOgg123ReleaseCandidate(String("from vorbis-tools 1.0")));
    EXPECT_FALSE(isOgg123ReleaseCandidate(String("from vorbis-tools 1.4.2")));
}

}  // namespace
