// cdrecord's medium-query output read into facts: the SCSI trace of "-inq -V" as the virtual writer
// kit and real drives print it, ATIP and table-of-contents figures, and the single lines of "-toc"
// and "-msinfo".
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "burn/parse/CdrecordParser.h"
#include "burn/writers/WriterTable.h"
#include "paths.h"

namespace {

void feed(CdrecordParser& parser, const std::string& fixtureName) {
    std::ifstream in(zaftest::fixture("medium/" + fixtureName));
    ASSERT_TRUE(in.good()) << fixtureName;
    std::string line;
    while (std::getline(in, line)) parser.parse(line.c_str());
}

struct InquiryCase {
    const char* fixture;
    bool ready, notPresent, becoming, closed, openEmpty, noDevice;
};

class InquiryTrace : public testing::TestWithParam<InquiryCase> {};

TEST_P(InquiryTrace, GivesTheDriveState) {
    const InquiryCase& c = GetParam();
    CdrecordParser parser(nullptr);
    feed(parser, c.fixture);
    EXPECT_EQ(parser.testUnitReadyOK(), c.ready);
    EXPECT_EQ(parser.mediumNotPresent(), c.notPresent);
    EXPECT_EQ(parser.becomingReady(), c.becoming);
    EXPECT_EQ(parser.trayClosed(), c.closed);
    EXPECT_EQ(parser.noMediumTrayOpen(), c.openEmpty);
    EXPECT_EQ(parser.hasNoSuchDevice(), c.noDevice);
}

INSTANTIATE_TEST_SUITE_P(
    KitDrives, InquiryTrace,
    testing::Values(InquiryCase{"kit-inq-ready.txt", true, false, false, false, false, false},
                    InquiryCase{"kit-inq-becoming-ready.txt", false, false, true, false, false, false},
                    InquiryCase{"kit-inq-closed-empty.txt", false, true, false, true, false, false},
                    InquiryCase{"kit-inq-open-empty.txt", false, true, false, false, true, false},
                    InquiryCase{"kit-inq-no-device.txt", false, false, false, false, false, true}));

TEST(CdrecordParser, SenseTextsOfFailedCommandsAndTheirLimit) {
    CdrecordParser parser(nullptr);
    EXPECT_EQ(parser.firstErrorText(), nullptr);
    feed(parser, "real-opc-failure.txt");
    ASSERT_NE(parser.firstErrorText(), nullptr);
    EXPECT_STREQ(parser.firstErrorText()->cStr(), "power calibration area error");
    // A later failure becomes the last one; its text is cut at 44 characters.
    parser.parse("CDB:  2A 00 00 00 00 00 00 00 1F 00");
    parser.parse("Sense Key: 0x5 Illegal Request, Segment 0");
    parser.parse(
        "Sense Code: 0x21 Qual 0x02 (invalid address for write - a very long explanation text) Fru 0x0");
    EXPECT_STREQ(parser.firstErrorText()->cStr(), "power calibration area error");
    EXPECT_STREQ(parser.lastErrorText()->cStr(), "invalid address for write - a very long expl");
    // The failed TEST UNIT READY of another run does not count as finished cleanly.
    parser.parse("CDB:  00 00 00 00 00 00");
    parser.parse("Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0");
    parser.parse("cmd finished after 0.000s timeout 40s");
    EXPECT_FALSE(parser.testUnitReadyOK());
    // A command block code above one byte belongs to no command.
    parser.parse("CDB: 1FF");
    parser.parse("cmd finished after 0.000s timeout 40s");
    EXPECT_FALSE(parser.testUnitReadyOK());
}

TEST(CdrecordParser, ModeSenseDataGivesTheTrayOnlyWhenUnknown) {
    CdrecordParser open(nullptr);
    open.parse("Mode Sense Data 00 1C 01 00");
    open.parse("Mode Sense Data 00 1C 02 00");
    EXPECT_FALSE(open.trayClosed());
    CdrecordParser closed(nullptr);
    closed.parse("Mode Sense Data 00 1C 00 00");  // no tray state in it
    closed.parse("Mode Sense Data 00 1C 02 00");
    EXPECT_TRUE(closed.trayClosed());
}

TEST(CdrecordParser, MediumFiguresOfAtipAndBlocks) {
    MediumInfo kit;
    CdrecordParser kitParser(&kit);
    feed(kitParser, "kit-atip-cdrw.txt");
    EXPECT_TRUE(kit.erasable);
    EXPECT_EQ(kit.sectorSize, 2048);

    MediumInfo real;
    real.manufacturerIndex = 3;
    CdrecordParser realParser(&real);
    feed(realParser, "real-atip-erasable.txt");
    EXPECT_TRUE(real.erasable);
    realParser.parse("  Is not erasable");
    realParser.parse("Manuf. index: -1");
    realParser.parse("Blocks total: 333975 Blocks current: 333975 Blocks remaining: 33461");
    EXPECT_FALSE(real.erasable);
    EXPECT_EQ(real.manufacturerIndex, -1);
    EXPECT_EQ(real.blocksTotal, 333975);
    EXPECT_EQ(real.blocksCurrent, 333975);
    EXPECT_EQ(real.blocksRemaining, 33461);

    // Without a medium record the figures go nowhere and the run's flags still count.
    CdrecordParser bare(nullptr);
    bare.parse("Manuf. index: 3");
    bare.parse("wodim: Cannot read TOC header");
    bare.parse("wodim: Cannot read session offset.");
    EXPECT_TRUE(bare.cannotReadTOC());
    EXPECT_TRUE(bare.cannotReadSessionOffset());
}

TEST(CdrecordParser, TableOfContentsLines) {
    std::ifstream in(zaftest::fixture("medium/real-toc-two-tracks.txt"));
    std::string line;
    int tracks = 0, last = -1, flagLines = 0;
    bool burnFree = true;
    while (std::getline(in, line)) {
        int start = 0;
        if (CdrecordParser::isTrackLine(line.c_str())) tracks++;
        if (CdrecordParser::parseTrackStart(line.c_str(), start)) last = start;
        if (CdrecordParser::parseDriverFlags(line.c_str(), burnFree)) flagLines++;
    }
    EXPECT_EQ(tracks, 3);  // two tracks and the lead-out
    EXPECT_EQ(last, 512);  // the lead-out is no track start
    EXPECT_EQ(flagLines, 1);
    EXPECT_FALSE(burnFree);  // "Driver flags   : SWABAUDIO"
    EXPECT_TRUE(CdrecordParser::parseDriverFlags("Driver flags   : MMC-3 SWABAUDIO BURNFREE ", burnFree));
    EXPECT_TRUE(burnFree);
}

TEST(CdrecordParser, MultiSessionLine) {
    int start = -1, next = -1;
    EXPECT_TRUE(CdrecordParser::parseMsinfo("0,12345", start, next));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(next, 12345);
    for (const char* other : {"wodim: Cannot read session offset.", "", "12345", "scsidev: '0,0,0'"})
        EXPECT_FALSE(CdrecordParser::parseMsinfo(other, start, next)) << other;
}

}  // namespace
