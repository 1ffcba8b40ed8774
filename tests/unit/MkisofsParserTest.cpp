// The parser of mkisofs' messages, fed with real genisoimage output and the lines of other
// mkisofs builds that the image maker meets.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "burn/parse/MkisofsParser.h"
#include "paths.h"

namespace {

// Lines of image tool output, recorded runs as well as single hand-picked ones, go through a
// parser that answers with one struct of facts per line, where a has-flag says whether the value
// beside it counts. The parser handles one tool's dialect, chosen at construction, and keeps
// nothing between lines that these tests would notice; they gather percentages and sizes
// themselves. A second class does keep state: it takes a run's lines in order, collects those that
// explain a failure and turns them into one message. Sizes in KB are twice the count of extents or
// sectors, so 1641 extents make 3282 KB.
TEST(MkisofsParser, RealGenisoimageRunGivesProgressScheduledAndWritten) {
    std::ifstream in(zaftest::fixture("image/genisoimage_gui.txt"));
    ASSERT_TRUE(in.good());
    MkisofsParser parser;
    std::string line;
    std::vector<double> percents;
    // Starting values that no line of the run reports, so a line the parser misses shows up as -1
    // in the checks below.
    int scheduled = -1;
    long long imageKB = -1;
    int kbyteHints = 0;
    while (std::getline(in, line)) {
        MkisofsLine facts = parser.parse(line.c_str());
        if (facts.hasPercent) percents.push_back(facts.percent);
        if (facts.hasExtentsScheduled) scheduled = facts.extentsScheduled;
        if (facts.hasExtentsWritten) imageKB = facts.imageKB;
        if (facts.hasKByte) kbyteHints++;
        // A progress line also starts with a number and has blanks after it, so it must not be
        // counted as a size as well: " 30.77% done" is a percentage and not 30 extents.
        EXPECT_FALSE(facts.hasPercent && facts.hasKByte) << line;
    }
    ASSERT_EQ(percents.size(), 2u);
    EXPECT_DOUBLE_EQ(percents[0], 30.77);
    EXPECT_DOUBLE_EQ(percents[1], 61.00);
    EXPECT_EQ(scheduled, 1640);
    // The 1641 extents written, times 2. That is one more than the 1640 scheduled, so the two
    // figures cannot stand in for each other.
    EXPECT_EQ(imageKB, 3282);
    EXPECT_EQ(kbyteHints, 1);  // only "1641 extents written (3 MB)"; the bare size has no blank
}

// One line of output and the facts expected from it, for both dialects. A value column is compared
// only when the flag before it is true; the zeros elsewhere are fillers.
struct LineCase {
    const char* line;
    bool percent;
    double percentValue;
    bool kbyte;
    long long kbyteValue;
    bool written;
    bool scheduled;
    int scheduledValue;
};

TEST(MkisofsParser, LineTable) {
    // A number followed by a blank and more text counts as a size, whatever the text says: "12
    // something else" gives 12 * 2 = 24 KB. The word "extents written" is what adds the written
    // flag, as for 914847 * 2 = 1829694 KB. A bare "1640" gives no fact here, and a scheduled line
    // without a number after the "=" leaves its flag false.
    const LineCase cases[] = {
        {"  0.55% done, estimate finish Sat Mar 11 12:45:41 2006", true, 0.55, false, 0, false, false, 0},
        {" 99.47% done, estimate finish Sat Mar 11 11:36:45 2006", true, 99.47, false, 0, false, false, 0},
        {"914847 extents written (1786 MB)", false, 0, true, 1829694, true, false, 0},
        {"Total extents scheduled to be written = 2131079", false, 0, false, 0, false, true, 2131079},
        {"Total extents scheduled to be written = junk", false, 0, false, 0, false, false, 0},
        {"Total translation table size: 0", false, 0, false, 0, false, false, 0},
        {"Max brk space used c6000", false, 0, false, 0, false, false, 0},
        {"genisoimage 1.1.11 (Linux)", false, 0, false, 0, false, false, 0},
        {"12 something else", false, 0, true, 24, false, false, 0},
        {"1640", false, 0, false, 0, false, false, 0},
        {"", false, 0, false, 0, false, false, 0},
    };
    // One parser serves all rows, so a fact left over from an earlier line would fail a later row
    // that expects none.
    MkisofsParser parser;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        MkisofsLine facts = parser.parse(c.line);
        EXPECT_EQ(facts.hasPercent, c.percent);
        if (c.percent) {
            EXPECT_DOUBLE_EQ(facts.percent, c.percentValue);
        }
        EXPECT_EQ(facts.hasKByte, c.kbyte);
        if (c.kbyte) {
            EXPECT_EQ(facts.kbyte, c.kbyteValue);
        }
        EXPECT_EQ(facts.hasExtentsWritten, c.written);
        if (c.written) {
            // On a written line both fields carry the same KB figure, so the image size needs no
            // column of its own.
            EXPECT_EQ(facts.imageKB, facts.kbyte);
        }
        EXPECT_EQ(facts.hasExtentsScheduled, c.scheduled);
        if (c.scheduled) {
            EXPECT_EQ(facts.extentsScheduled, c.scheduledValue);
        }
    }
    EXPECT_FALSE(parser.parse(nullptr).hasKByte);
    // An absurd figure saturates instead of overflowing.
    MkisofsLine huge = parser.parse("99999999999999999999999 extents written");
    EXPECT_TRUE(huge.hasExtentsWritten);
    // The figure has more digits than 64 bits can hold, and it is doubled to get KB. A positive
    // result shows that neither step wrapped to a negative number; the exact limit is left open.
    EXPECT_GT(huge.imageKB, 0);
}

TEST(MkisofsParser, PrintSizeAndLeadingNumber) {
    // This is for output that is nothing but the size, a trailing blank allowed. The result is the
    // number as printed, not doubled to KB, and -1 stands for any line with other text, even one
    // that starts with a number.
    EXPECT_EQ(MkisofsParser::printedSize("1640"), 1640);
    EXPECT_EQ(MkisofsParser::printedSize("12345 "), 12345);
    EXPECT_EQ(MkisofsParser::printedSize("1640 extents written (3 MB)"), -1);
    EXPECT_EQ(MkisofsParser::printedSize("Scanning ."), -1);
    EXPECT_EQ(MkisofsParser::printedSize(nullptr), -1);
    // The number is returned through the pointer and the result tells whether there was one.
    // Leading blanks are skipped and reading stops at the "%", so " 30.77% done" gives 30.77.
    double v = -1;
    EXPECT_TRUE(MkisofsParser::leadingNumber(" 30.77% done, estimate finish Sun Dec 20 21:18:16 2026", &v));
    EXPECT_DOUBLE_EQ(v, 30.77);
    EXPECT_FALSE(MkisofsParser::leadingNumber("Scanning .", &v));
    EXPECT_FALSE(MkisofsParser::leadingNumber(nullptr, &v));
}

}  // namespace

namespace {

// Kept lines are joined by one blank in the order they came and follow "can't make CD-image: ".
// When no line was kept, the message is the bare prefix without the colon.
TEST(MkisofsReason, TheToolsOwnFailureLinesAndNothingElse) {
    struct Case {
        std::vector<const char*> lines;
        const char* message;
    };
    // Adjacent literals merge into one string, so each expected message is a single line. The byte
    // \xe9 has to come out unchanged, since the tool's text is not necessarily UTF-8. In the third
    // case the "Using" and "Max brk" lines around the two failure lines are dropped.
    const Case cases[] = {
        // genisoimage with Joliet on a name that is not UTF-8
        {{"I: -input-charset not specified, using utf-8 (detected in locale settings)",
          "Incorrectly encoded string (caf\xe9.txt) encountered.",
          "Possibly creating an invalid Joliet extension. Aborting."},
         "can't make CD-image: Incorrectly encoded string (caf\xe9.txt) encountered. Possibly creating an "
         "invalid Joliet extension. Aborting."},
        // genisoimage on a file of 4 GiB
        {{"File xt/huge.bin is larger than 4GiB-1.",
          "-allow-limited-size was not specified. There is no way do represent this file size. Aborting."},
         "can't make CD-image: File xt/huge.bin is larger than 4GiB-1. -allow-limited-size was not "
         "specified. "
         "There is no way do represent this file size. Aborting."},
        // two names Joliet cuts to one: the first two failure lines
        {{"Using CCCCC000.;1 for  /c2 (c1)", "genisoimage: Error: t/c2 and t/c1 have the same Joliet name",
          "Joliet tree sort failed. The -joliet-long switch may help you.", "Max brk space used 0"},
         "can't make CD-image: genisoimage: Error: t/c2 and t/c1 have the same Joliet name Joliet tree sort "
         "failed. The -joliet-long switch may help you."},
        // progress and statistics are no reason
        {{" 30.77% done, estimate finish Sun Dec 20 21:18:16 2026", "Total translation table size: 0",
          "1649 extents written (3 MB)"},
         "can't make CD-image"},
    };
    for (const Case& c : cases) {
        // The text accumulates over calls, so a run needs an object of its own; a shared one would
        // carry the first case's reason into the next.
        MkisofsReason reason;
        for (const char* line : c.lines) reason.take(line);
        // A null line after the others must leave the collected text as it is.
        reason.take(nullptr);
        EXPECT_EQ(reason.failureMessage(), c.message);
    }
    MkisofsReason longOne;
    // The line has 6 + 400 = 406 characters and is cut to 300, which bounds how much tool output
    // can reach the message.
    longOne.take(("error " + std::string(400, 'x')).c_str());
    EXPECT_EQ(longOne.text().size(), 300u);
}

}  // namespace

namespace {

// xorrisofs 1.5.4 writing an 800 MB tree to standard output with -gui.
TEST(MkisofsParser, RealXorrisofsRunGivesProgressProducedAndWritten) {
    std::ifstream in(zaftest::fixture("image/xorrisofs_gui.txt"));
    ASSERT_TRUE(in.good());
    MkisofsParser parser(ImageTool::kXorrisofs);
    std::string line;
    std::vector<double> percents;
    int scheduled = -1;
    long long imageKB = -1;
    // The values are kept, not just counted, so that a stray number taken for a size is visible in
    // the failure output.
    std::vector<long long> kbytes;
    int streamPercents = 0;
    while (std::getline(in, line)) {
        MkisofsLine facts = parser.parse(line.c_str());
        if (facts.hasPercent) percents.push_back(facts.percent);
        if (facts.hasExtentsScheduled) scheduled = facts.extentsScheduled;
        if (facts.hasExtentsWritten) imageKB = facts.imageKB;
        if (facts.hasKByte) kbytes.push_back(facts.kbyte);
        // Left unset because streamPercent fills it when it returns true, and it is read only
        // then.
        double value;
        if (parser.streamPercent(line.c_str(), &value)) {
            streamPercents++;
            // The percentage can be had in two ways, from parse and from streamPercent. They must
            // agree on the value here and on the number of lines below.
            EXPECT_DOUBLE_EQ(value, facts.percent);
        }
    }
    ASSERT_EQ(percents.size(), 6u);
    EXPECT_DOUBLE_EQ(percents.front(), 6.01);
    EXPECT_DOUBLE_EQ(percents.back(), 92.50);
    EXPECT_EQ(streamPercents, 6);
    EXPECT_EQ(scheduled, 409783);
    // Sectors are 2 KB as well, so this is 819566 KB.
    EXPECT_EQ(imageKB, 2 * 409783);
    // "Written to medium : 409783 sectors at LBA 0" only: "... 1 files added in 0.1 seconds" is none
    EXPECT_EQ(kbytes, std::vector<long long>{2 * 409783});
}

TEST(MkisofsParser, XorrisofsLineTable) {
    // The two totals come from different lines in this dialect: "ISO image produced" gives the
    // scheduled count, and "Written to medium" gives the written flag and the size, 1649 * 2 =
    // 3298 KB. An UPDATE line is progress only if it has a percentage; "3 files added" must not
    // become 6 KB.
    const LineCase cases[] = {
        {"xorriso : UPDATE :  68.54% done, estimate finish Wed Dec 30 21:58:46 2026", true, 68.54, false, 0,
         false, false, 0},
        {"xorriso : UPDATE :  3.07% done", true, 3.07, false, 0, false, false, 0},
        {"xorriso : UPDATE :       3 files added in 1 seconds", false, 0, false, 0, false, false, 0},
        {"ISO image produced: 1649 sectors", false, 0, false, 0, false, true, 1649},
        {"Written to medium : 1649 sectors at LBA 0", false, 0, true, 3298, true, false, 0},
        {"Media summary: 0 sessions, 0 data blocks, 0 data, 69.3g free", false, 0, false, 0, false, false, 0},
        {"xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.", false, 0, false, 0, false,
         false, 0},
        // genisoimage's dialect means nothing here
        {" 30.77% done, estimate finish Sun Dec 20 21:18:16 2026", false, 0, false, 0, false, false, 0},
        {"1641 extents written (3 MB)", false, 0, false, 0, false, false, 0},
        {"Total extents scheduled to be written = 1640", false, 0, false, 0, false, false, 0},
        {"1649", false, 0, false, 0, false, false, 0},
    };
    MkisofsParser parser(ImageTool::kXorrisofs);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        MkisofsLine facts = parser.parse(c.line);
        EXPECT_EQ(facts.hasPercent, c.percent);
        if (c.percent) {
            EXPECT_DOUBLE_EQ(facts.percent, c.percentValue);
        }
        EXPECT_EQ(facts.hasKByte, c.kbyte);
        if (c.kbyte) {
            EXPECT_EQ(facts.kbyte, c.kbyteValue);
        }
        EXPECT_EQ(facts.hasExtentsWritten, c.written);
        EXPECT_EQ(facts.hasExtentsScheduled, c.scheduled);
        if (c.scheduled) {
            EXPECT_EQ(facts.extentsScheduled, c.scheduledValue);
        }
        double value;
        // Only the yes or no is compared here: streamPercent has to accept exactly the rows in
        // which parse finds a percentage.
        EXPECT_EQ(parser.streamPercent(c.line, &value), c.percent);
    }
    EXPECT_FALSE(parser.parse(nullptr).hasPercent);
}

TEST(MkisofsReason, XorrisofsFailureLinesWithoutTheNotesThatEchoThem) {
    struct Case {
        // Strings that own their text, unlike the genisoimage cases, because the lines of one case
        // are read from a file at run time.
        std::vector<std::string> lines;
        const char* message;
    };
    std::vector<std::string> fourGiB;
    {
        std::ifstream in(zaftest::fixture("image/xorrisofs_4gib.txt"));
        for (std::string line; std::getline(in, line);) fourGiB.push_back(line);
    }
    // The word FAILURE alone does not make a line a reason: the NOTE about "problem severity
    // FAILURE" repeats a failure already reported and is dropped, and so is a WARNING. In the
    // first case two libisofs failures are joined, in the order of the recorded run.
    const Case cases[] = {
        // a file of 4 GiB without -iso-level 3
        {fourGiB,
         "can't make CD-image: libisofs: FAILURE : File \"/h.bin\" cannot be added to image because its "
         "size is 4 GiB or larger libisofs: FAILURE : A file is bigger than supported by used standard"},
        // an option of genisoimage it lacks
        {{"Media summary: 0 sessions, 0 data blocks, 0 data, 62.5g free",
          "xorriso : FAILURE : -as genisofs: Unsupported option '-hfs'",
          "xorriso : NOTE : -return_with SORRY 32 triggered by problem severity FAILURE"},
         "can't make CD-image: xorriso : FAILURE : -as genisofs: Unsupported option '-hfs'"},
        // notes, progress and a warning are no reason
        {{"xorriso : NOTE : Local character set is now assumed as: 'utf-8'",
          "xorriso : WARNING : -volid text does not comply to ISO 9660 / ECMA 119 rules",
          "xorriso : UPDATE :  3.07% done", "Writing to 'stdio:/dev/fd/1' completed successfully."},
         "can't make CD-image"},
    };
    for (const Case& c : cases) {
        // The tool has to be named here too, as the lines that count as failures differ between
        // the dialects.
        MkisofsReason reason(ImageTool::kXorrisofs);
        for (const std::string& line : c.lines) reason.take(line.c_str());
        EXPECT_EQ(reason.failureMessage(), c.message);
    }
}

}  // namespace
