// cdrecord's write and blank output read into progress, estimates and the failures that end a run:
// real runs (an SAO write of a rewritable disc, a power calibration failure) and the single lines
// that stop cdrecord.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "burn/parse/CdrecordWriteParser.h"
#include "burn/writers/WriterTable.h"
#include "paths.h"

namespace {

// Feeds a fixture; returns the first stop message (the run would end there).
std::string feed(CdrecordWriteParser& parser, const std::string& fixtureName, time_t now = 1000) {
    // A missing fixture yields no lines and so the same empty result as a run without a stop. This
    // check is what tells the two apart.
    std::ifstream in(zaftest::fixture("cdrecord/" + fixtureName));
    EXPECT_TRUE(in.good()) << fixtureName;
    std::string line;
    while (std::getline(in, line))
        if (const char* stop = parser.parse(line.c_str(), now)) return stop;
    // Each line was given the same time, so a test can state the expected estimates as offsets
    // from now.
    return "";
}

TEST(CdrecordWriteRun, RewritableSaoWriteGivesProgressAndEstimates) {
    MediumInfo medium;
    CdrecordWriteParser parser(&medium, 0);
    EXPECT_EQ(feed(parser, "write_sao_rw.txt", 5000), "");
    EXPECT_EQ(parser.totalMB, 674);
    EXPECT_EQ(parser.doneMB, 674);  // "674 of 674 MB written": the track is complete
    // A finished track moves into doneMB and leaves this at 0, so its size is not counted twice.
    EXPECT_EQ(parser.currentMB, 0);
    EXPECT_EQ(parser.fifo, 100);
    EXPECT_TRUE(parser.fixating);
    EXPECT_EQ(medium.speed, 10);
    EXPECT_TRUE(medium.closed);  // "for single session"
    EXPECT_TRUE(medium.erasable);
    EXPECT_EQ(medium.blocksRemaining, 14587);
    EXPECT_TRUE(parser.firstSession());
    // The start is the time fed with the lines, not the 0 given to the constructor. The end
    // follows in whole numbers: 359849 - 14587 + 11250 = 356512 blocks, / 75 = 4753, / 10 = 475
    // seconds, plus 9.
    EXPECT_EQ(parser.writeStart, 5000);
    // 9 + (359849 - 14587 + 11250) / 75 / 10 seconds; fixation 11250 / 75 / 10 = 15 s, x2.2 for RW.
    EXPECT_EQ(parser.writeEnd, 5000 + 9 + 475);
    EXPECT_EQ(parser.fixationSeconds, 33);
    EXPECT_EQ(parser.firstErrorText(), nullptr);
}

TEST(CdrecordWriteRun, PowerCalibrationFailureBecomesTheMessage) {
    MediumInfo medium;
    CdrecordWriteParser parser(&medium, 0);
    // The failure does not stop the reading: parse returns null to the last line, and the cause is
    // kept for firstErrorText, to be asked for after the run.
    EXPECT_EQ(feed(parser, "write_opc_failed.txt"), "");
    ASSERT_NE(parser.firstErrorText(), nullptr);
    EXPECT_STREQ(parser.firstErrorText(), "power calibration area error");
    EXPECT_EQ(medium.speed, 52);
    // Whole-number division at each step: 11250 / 75 = 150, / 52 = 2, * 140 / 100 = 2 seconds. The
    // order of the operations matters for the result.
    EXPECT_EQ(parser.fixationSeconds, 11250 / 75 / 52 * 140 / 100);
}

TEST(CdrecordWriteLines, ProgressLinesCountTracks) {
    // No medium is given, so the parser has to take these lines, the "Blocks total" line among
    // them, without a place to store disc data.
    CdrecordWriteParser parser(nullptr, 0);
    const char* lines[] = {"Track 01: data   650 MB        ", "Track 02: audio    42 MB        ",
                           "Track 01:  650 of  650 MB written (fifo  97%) [buf  98%]  10.4x.",
                           "Track 02:    0 of   42 MB written."};
    for (const char* line : lines) EXPECT_EQ(parser.parse(line, 0), nullptr) << line;
    int written = 0, total = 0;
    parser.progressMB(written, total);
    // The total is the sum of the two announced tracks, 650 + 42, and is known before the second
    // track has begun.
    EXPECT_EQ(total, 692);
    EXPECT_EQ(written, 650);
    // The line for track 1 gave 97, but the latest line has no figure, so the value is back at 100
    // instead of keeping the old one.
    EXPECT_EQ(parser.fifo, 100);  // no fifo figure yet
    EXPECT_EQ(parser.lineKind, CdrecordWriteParser::kTrackProgressLine);
    parser.parse("Track 02:   20 of   42 MB written (fifo  88%) [buf  98%]  10.4x.", 0);
    parser.progressMB(written, total);
    // 650 MB of the finished track plus 20 MB of the current one.
    EXPECT_EQ(written, 670);
    EXPECT_EQ(parser.fifo, 88);
    parser.parse("Blocks total: 359849 Blocks current: 359849 Blocks remaining: 14587", 0);
    EXPECT_EQ(parser.lineKind, CdrecordWriteParser::kBlocksLine);
    parser.parse("Fixating...", 0);
    EXPECT_EQ(parser.lineKind, CdrecordWriteParser::kOtherLine);
}

// The disc data known before a line arrives, and the message that line must return.
struct StopCase {
    const char* before;  // a line fed first, or null
    bool closed;
    int remaining;
    const char* line;
    const char* stop;  // null: the run goes on
};

// An open session needs 11250 blocks left: 11000 asks for a restart without multi, 11250 passes,
// and a disc to be closed passes with 11000 too. The warning that data may not fit ends the run
// one step later, at the "Last chance" line.
TEST(CdrecordWriteLines, LinesThatEndTheRun) {
    const StopCase cases[] = {
        {nullptr, false, 11000, "Last chance to quit, starting real write in    0 seconds. Operation starts.",
         "restartWithoutMulti"},
        {nullptr, false, 11250, "Last chance to quit, starting real write in    0 seconds.", nullptr},
        {nullptr, true, 11000, "Last chance to quit, starting real write in    0 seconds.", nullptr},
        {"wodim: WARNING: Data may not fit on current disk.", false, 300000, "Last chance to quit, starting",
         "may not fit"},
        {nullptr, false, 300000, "wodim: Cannot read first writable address",
         "can't read first writable address"},
        {nullptr, false, 300000, "Re-load disk and hit <CR>", "Hardware error. Try again!"},
        {nullptr, false, 300000, "wodim: Trying to use high speed medium on low speed writer.",
         "Trying to use high speed medium on low speed writer."},
    };
    for (const StopCase& c : cases) {
        MediumInfo medium;
        medium.closed = c.closed;
        medium.blocksRemaining = c.remaining;
        // A parser remembers warnings, so each case gets a new one.
        CdrecordWriteParser parser(&medium, 0);
        if (c.before != nullptr) {
            // The warning alone must not stop the run; it takes effect with the line after it.
            EXPECT_EQ(parser.parse(c.before, 0), nullptr);
        }
        const char* stop = parser.parse(c.line, 0);
        // Null is turned into "(none)" on both sides, so that going on and stopping are compared
        // as plain text.
        EXPECT_STREQ(stop != nullptr ? stop : "(none)", c.stop != nullptr ? c.stop : "(none)") << c.line;
    }
}

TEST(CdrecordWriteLines, OverburnAllowsADiscThatMayNotFit) {
    MediumInfo medium;
    medium.blocksRemaining = 300000;
    CdrecordWriteParser parser(&medium, 0);
    // With this flag the warning is not even recorded as an error. The strict parser below reads
    // the same warning without the flag and keeps it.
    parser.overburn = true;
    parser.parse("wodim: WARNING: Data may not fit on current disk.", 0);
    EXPECT_EQ(parser.parse("Last chance to quit, starting real write in    0 seconds.", 0), nullptr);
    EXPECT_EQ(parser.firstErrorText(), nullptr);
    CdrecordWriteParser strict(&medium, 0);
    strict.parse("wodim: WARNING: Data may not fit on current disk.", 0);
    EXPECT_STREQ(strict.firstErrorText(), "may not fit");
}

TEST(CdrecordWriteLines, FurtherSessionAndSpeedZero) {
    MediumInfo medium;
    medium.blocksTotal = 359849;
    // 200000 current blocks against 359849 in total mark a later session, for which the estimate
    // adds 6750 blocks and not 11250.
    medium.blocksCurrent = 200000;
    medium.blocksRemaining = 100000;
    CdrecordWriteParser parser(&medium, 100);
    parser.parse("Starting to write CD/DVD at speed   0.0 in real TAO mode for multi session.", 100);
    // Speed 0.0 is raised to 1, since the estimates divide by it.
    EXPECT_EQ(medium.speed, 1);
    EXPECT_FALSE(medium.closed);
    // 6750 / 75 = 90 seconds, * 1.4 = 126. The end of writing is 100 + 9 + 106750 / 75 = 1532,
    // with the division rounded down to 1423.
    EXPECT_EQ(parser.fixationSeconds, 126);  // 6750 / 75 at single speed, x1.4 when not erasable
    EXPECT_EQ(parser.writeEnd, 100 + 9 + (100000 + 6750) / 75);
}

// Both functions turn elapsed seconds into a share of an estimate. Fixation is capped at 100,
// while blanking stops at 99, so a run slower than estimated does not look finished. A fixation
// estimate of 0 is replaced by 240 seconds, which also avoids a division by zero.
TEST(CdrecordEstimates, FixationAndBlankPercent) {
    EXPECT_EQ(fixationPercent(1, 90), 1);
    EXPECT_EQ(fixationPercent(45, 90), 50);
    EXPECT_EQ(fixationPercent(200, 90), 100);
    EXPECT_EQ(fixationPercent(120, 0), 50);  // no estimate: 240 seconds
    // fast at speed 4: (240 / 4 + 9) * 12 / 10 = 82 seconds
    EXPECT_DOUBLE_EQ(blankPercent("fast", 4, 0, 41), 50.0);
    EXPECT_DOUBLE_EQ(blankPercent("fast", 4, 0, 100), 99.0);
    // With neither a speed nor a block count, a fixed 4800 seconds is the base: 4800 * 1.2 = 5760,
    // and 576 of them are 10 percent.
    EXPECT_DOUBLE_EQ(blankPercent("all", 0, 0, 576), 10.0);  // 4800 * 1.2 seconds
    EXPECT_DOUBLE_EQ(blankPercent("all", 10, 359849, 0), 0.0);
    // 359849 / 75 / 10 gives 479 in whole numbers; 117 of the resulting 585 seconds are 20
    // percent.
    EXPECT_DOUBLE_EQ(blankPercent("all", 10, 359849, 117), 20.0);  // (479 + 9) * 12 / 10 = 585
}

}  // namespace
