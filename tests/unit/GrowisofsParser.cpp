// growisofs' output read into stops, error texts, fixation, further-session figures and progress: real
// runs (an image burnt to a DVD-R, a data session whose CLOSE SESSION failed, a DVD-RW write failure)
// and the single lines each rule is for.
#include "burn/parse/GrowisofsParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "paths.h"

namespace {

// Gives the caller's parser one fixture line at a time and keeps one result per line, so facts[n]
// belongs to line n counted from zero. The parser comes in by reference because its last error is
// asked for after the run. A fixture that can't be opened gives an empty vector, so a test that
// indexes the result must assert its size first.
std::vector<GrowisofsLine> feed(GrowisofsParser& parser, const std::string& fixtureName) {
    std::ifstream in(zaftest::fixture("growisofs/" + fixtureName));
    EXPECT_TRUE(in.good()) << fixtureName;
    std::vector<GrowisofsLine> facts;
    std::string line;
    while (std::getline(in, line)) facts.push_back(parser.parse(line.c_str()));
    return facts;
}

TEST(GrowisofsRun, AnImageBurntToADvdRShowsByteProgressThenTheFixation) {
    GrowisofsParser parser;
    std::vector<GrowisofsLine> facts = feed(parser, "image_dvd-r_tail.txt");
    // The indexes below are line positions in the fixture: a line added or removed there shifts
    // them all.
    ASSERT_EQ(facts.size(), 11u);
    // " 1444610048/3243413504 (44.5%) @4.0x, remaining 5:43 RBU 100.0% UBU  99.9%"
    EXPECT_TRUE(facts[0].hasBytes);
    // 1444610048 / 3243413504 is 0.4454, and the field holds the whole percent, 44.
    EXPECT_EQ(facts[0].bytesPercent, 44);
    // This total is above 2147483647, the most a signed 32-bit number can hold, hence the LL.
    EXPECT_EQ(facts[0].bytesTotal, 3243413504LL);
    EXPECT_EQ(facts[0].bytesDone, 1444610048LL);
    EXPECT_FALSE(facts[0].hasKByte);  // the number is followed by "/"
    // The line does contain "44.5%" and "100.0%", but a byte progress line reports its percentage
    // through bytesPercent alone.
    EXPECT_FALSE(facts[0].hasPercent);
    EXPECT_EQ(facts[5].bytesPercent, 99);
    // Each marker shows only in the result of its own line, so the two flags are collected over
    // the whole run.
    bool fixation = false, reloaded = false;
    for (const GrowisofsLine& f : facts) {
        EXPECT_EQ(f.stop, GrowisofsLine::kGoOn);
        fixation = fixation || f.fixationStarted;
        reloaded = reloaded || f.trayReloaded;
    }
    // "closing disc" (the disc closed for -dvd-compat) starts the fixation; "reloading tray" is the
    // reload marker.
    EXPECT_TRUE(fixation);
    // Closing a track comes before the fixation and must not be taken for its start, though the
    // wording is close to "closing disc".
    EXPECT_FALSE(facts[8].fixationStarted);  // "/dev/dvd: closing track"
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(parser.lastError(), "");
}

TEST(GrowisofsRun, ADataSessionGivesMkisofsPercentagesExtentsAndTheLastErrorLine) {
    GrowisofsParser parser;
    std::vector<GrowisofsLine> facts = feed(parser, "pipe_dvd+r_close_failed.txt");
    ASSERT_EQ(facts.size(), 19u);
    EXPECT_TRUE(facts[4].hasPercent);  // "  0.55% done, estimate finish ..."
    // Unlike bytesPercent, this percentage keeps its fraction.
    EXPECT_DOUBLE_EQ(facts[4].percent, 0.55);
    EXPECT_DOUBLE_EQ(facts[6].percent, 99.47);
    const GrowisofsLine& extents = facts[12];  // "914847 extents written (1786 MB)"
    EXPECT_TRUE(extents.hasExtents);
    EXPECT_EQ(extents.extents, 914847);
    EXPECT_TRUE(extents.hasKByte);
    // An extent counts as 2 KB: 914847 * 2 = 1829694, which agrees with the 1786 MB printed on the
    // line.
    EXPECT_EQ(extents.kbyte, 1829694);
    EXPECT_TRUE(facts[16].fixationStarted);  // "/dev/hdb: closing session"
    EXPECT_TRUE(facts[18].trayReloaded);
    // The ":-?" retry notices are no errors; the CLOSE SESSION failure is the text a failed result gets.
    EXPECT_EQ(parser.lastError(),
              "CLOSE SESSION failed with SK=2h/ASC=04h/ACQ=07h]: Resource temporarily unavailable");
}

TEST(GrowisofsRun, AFailedWriteKeepsItsLastErrorLine) {
    GrowisofsParser parser;
    // A failed write is no stop: every line still says go on, and the failure is found only in the
    // parser's last error.
    for (const GrowisofsLine& f : feed(parser, "pipe_dvd-rw_write_failed.txt"))
        EXPECT_EQ(f.stop, GrowisofsLine::kGoOn);
    EXPECT_EQ(parser.lastError(), "write failed: Input/output error");
}

TEST(GrowisofsLines, StopsComeBeforeEveryOtherRule) {
    struct Case {
        const char* line;
        GrowisofsLine::Stop stop;
    };
    // The ":-(" marker alone does not stop a run. Only particular texts do: "unable to open64"
    // stops, "unable to pread64" goes on.
    for (const Case& c : {
             Case{":-( unable to open64(\"/dev/dvd\",O_RDONLY): No medium found",
                  GrowisofsLine::kUnableToOpen},
             Case{":-( next session would cross 4GB boundary, aborting...", GrowisofsLine::kAborting},
             Case{"    you most likely want to use -Z option.", GrowisofsLine::kUseZ},
             Case{":-( unable to pread64(2) primary volume descriptor: Input/output error",
                  GrowisofsLine::kGoOn},
             Case{":-( /dev/dvd: 894048 blocks are free, 2033746 to be written!", GrowisofsLine::kGoOn},
         }) {
        // A new parser for each case, so that no line is judged by what an earlier one left
        // behind.
        GrowisofsParser parser;
        EXPECT_EQ(parser.parse(c.line).stop, c.stop) << c.line;
    }
    // One parser for all the lines that follow: each new error replaces the last, and the leading
    // ":-(", ":-[" or "FATAL:" is cut off.
    GrowisofsParser parser;
    parser.parse(":-( /dev/cdrom: 894048 blocks are free, 2033746 to be written!");
    EXPECT_EQ(parser.lastError(), "/dev/cdrom: 894048 blocks are free, 2033746 to be written!");
    parser.parse(":-[ PERFORM OPC failed with SK=3h/POWER CALIBRATION AREA ERROR]: Input/output error");
    EXPECT_EQ(parser.lastError(),
              "PERFORM OPC failed with SK=3h/POWER CALIBRATION AREA ERROR]: Input/output error");
    parser.parse("FATAL: the drive went away");
    EXPECT_EQ(parser.lastError(), "the drive went away");
    parser.parse(":-? the LUN appears to be stuck writing LBA=310h, retry in 70ms");
    // A ":-?" notice neither replaces nor clears the error before it.
    EXPECT_EQ(parser.lastError(), "the drive went away");
}

TEST(GrowisofsLines, ProgressFiguresAndTheRescaledPercentOfAFurtherSession) {
    GrowisofsParser parser;
    // The total is 2^32, one more than 32 bits can hold, and the unknown remaining time does not
    // spoil the line.
    GrowisofsLine quarter = parser.parse("1073741824/4294967296 ( 25.0%) @0x, remaining ??:??");
    EXPECT_TRUE(quarter.hasBytes);
    EXPECT_EQ(quarter.bytesPercent, 25);
    // A total of zero allows no percentage, so the line does not count as byte progress.
    EXPECT_FALSE(parser.parse("0/0 ( 0.0%)").hasBytes);

    // Without a further session, mkisofs' percentage is the session's own.
    EXPECT_DOUBLE_EQ(parser.parse(" 40.0% done, estimate finish Sun Dec 20 21:18:16 2026").percent, 40.0);
    GrowisofsLine exec = parser.parse(
        "Executing 'mkisofs -C 973744,1401056 -M /dev/fd/3 -r -graft-points music4/=music | builtin_dd "
        "of=/dev/cdrom obs=32k seek=87566'");
    EXPECT_TRUE(exec.hasNextSession);
    // Of the two numbers after "-C", the second one is the start of the next session.
    EXPECT_EQ(exec.nextSession, 1401056);
    parser.parse(
        "Executing 'genisoimage -C 16,102400 -M /dev/fd/3 -R -J dir | builtin_dd of=/dev/dvd obs=32k "
        "seek=6400'");
    // The first percentage after "-C" is where the old session's part ends.
    EXPECT_DOUBLE_EQ(parser.parse(" 40.0% done, estimate finish Sun Dec 20 21:18:16 2026").percent, 0.0);
    // The 40% above became the zero point, so 70% is (70 - 40) / (100 - 40) = 50% of the new
    // session.
    EXPECT_DOUBLE_EQ(parser.parse(" 70.0% done, estimate finish Sun Dec 20 21:18:16 2026").percent, 50.0);

    GrowisofsLine extents = parser.parse("12345 extents written (24 MB)");
    EXPECT_TRUE(extents.hasExtents);
    EXPECT_EQ(extents.extents, 12345);
    // 12345 extents of 2 KB each.
    EXPECT_EQ(extents.kbyte, 24690);
    GrowisofsLine words = parser.parse("Total translation table size: 0");
    // A number at the end of a line is not enough to make it a size or a progress figure.
    EXPECT_FALSE(words.hasKByte || words.hasPercent || words.hasExtents || words.hasBytes);
    EXPECT_TRUE(parser.parse("/dev/hdc: writing lead-out").fixationStarted);
}

// growisofs running xorrisofs (MKISOFS=xorrisofs): its progress and size lines, in its own dialect.
TEST(GrowisofsLines, XorrisofsAsTheImageTool) {
    GrowisofsParser parser;
    // The percentage is found behind the "xorriso : UPDATE :" prefix as well.
    GrowisofsLine progress =
        parser.parse("xorriso : UPDATE :  68.54% done, estimate finish Wed Dec 30 21:58:46 2026");
    EXPECT_TRUE(progress.hasPercent);
    EXPECT_DOUBLE_EQ(progress.percent, 68.54);
    EXPECT_FALSE(progress.hasKByte);
    GrowisofsLine added = parser.parse("xorriso : UPDATE :       3 files added in 1 seconds");
    // The same prefix with a plain count behind it must give no figure.
    EXPECT_FALSE(added.hasPercent || added.hasKByte || added.hasExtents);
    GrowisofsLine written = parser.parse("Written to medium : 1649 sectors at LBA 0");
    EXPECT_TRUE(written.hasExtents);
    EXPECT_EQ(written.extents, 1649);
    // Sectors are counted like extents, 2 KB each: 1649 * 2 = 3298.
    EXPECT_EQ(written.kbyte, 3298);
    parser.parse(
        "Executing 'xorrisofs -C 16,102400 -M /dev/fd/3 -R -J dir | builtin_dd of=/dev/dvd obs=32k "
        "seek=6400'");
    // The rescaling after "-C" applies to this dialect too: 40% is the new zero, and 70% becomes
    // 30 / 60 = 50%.
    EXPECT_DOUBLE_EQ(parser.parse("xorriso : UPDATE :  40.00% done").percent, 0.0);
    EXPECT_DOUBLE_EQ(parser.parse("xorriso : UPDATE :  70.00% done").percent, 50.0);
}

}  // namespace
