// cdrdao's output read into the facts of a disc copy: real runs and table-of-contents listings, and the
// single progress lines of its two buffer formats.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "burn/parse/CdrdaoParser.h"
#include "burn/writers/WriterTable.h"
#include "paths.h"

namespace {

struct Progress {
    int written, total, buffer;
};

// Feeds a fixture line by line; returns every progress line's figures.
std::vector<Progress> feed(CdrdaoParser& parser, const std::string& fixtureName) {
    std::ifstream in(zaftest::fixture("cdrdao/" + fixtureName));
    EXPECT_TRUE(in.good()) << fixtureName;
    std::vector<Progress> progress;
    std::string line;
    while (std::getline(in, line)) {
        parser.parse(line.c_str());
        if (parser.lineKind == CdrdaoParser::kProgressLine)
            progress.push_back({parser.writtenMB, parser.totalMB, parser.buffer});
    }
    return progress;
}

TEST(CdrdaoRun, DataWriteGivesProgressWithTheDriveBuffer) {
    MediumInfo medium;
    CdrdaoParser parser(&medium);
    std::vector<Progress> progress = feed(parser, "write_data.txt");
    // "Wrote 8056 blocks. Buffer fill min 100%/max 100%." is no progress line.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[0].written, 1);
    EXPECT_EQ(progress[4].written, 18);
    for (const Progress& p : progress) {
        EXPECT_EQ(p.total, 18);
        EXPECT_EQ(p.buffer, 94);  // "(Buffers 100%  94%)": the drive's figure is the second
    }
    EXPECT_EQ(parser.lastError().length(), 0);
    EXPECT_FALSE(medium.firstTrackData);  // a write run lists no table of contents
}

TEST(CdrdaoRun, TrackOneOfTheListingDecidesWhetherTheMasterIsData) {
    struct Case {
        const char* fixture;
        bool data;
    };
    for (const Case& c : {Case{"toc_data.txt", true}, Case{"toc_three_data_tracks.txt", true},
                          Case{"copy_audio_failed.txt", false}}) {
        MediumInfo medium;
        CdrdaoParser parser(&medium);
        feed(parser, c.fixture);
        EXPECT_EQ(medium.firstTrackData, c.data) << c.fixture;
    }
    // A data track 2 behind an audio track 1 does not make the master a data disc.
    MediumInfo medium;
    CdrdaoParser parser(&medium);
    parser.parse(" 1      AUDIO   0      00:00:00(     0)     03:18:01( 15269)");
    parser.parse(" 2      DATA    4      03:18:01( 15269)     09:42:47( 43697)");
    parser.parse("Leadout DATA    4      13:00:48( 58966)");
    EXPECT_FALSE(medium.firstTrackData);
    CdrdaoParser withoutMedium(nullptr);
    withoutMedium.parse(" 1      DATA    4      00:00:00(     0)     45:49:12(206187)");
}

TEST(CdrdaoRun, TheLastErrorLineNamesTheFailure) {
    CdrdaoParser written(nullptr);
    feed(written, "write_failed.txt");
    EXPECT_STREQ(written.lastError().cStr(), "Writing failed.");
    CdrdaoParser read(nullptr);
    feed(read, "copy_audio_failed.txt");
    EXPECT_STREQ(read.lastError().cStr(), "Cannot set block size.");
}

TEST(CdrdaoLine, ProgressFormats) {
    struct Case {
        const char* line;
        bool progress;
        int written, total, buffer;
    };
    const Case cases[] = {
        {"Wrote 100 of 400 MB (Buffer 95", true, 100, 400, 95},
        {"Wrote 100 of 400 MB (Buffer  95%).", true, 100, 400, 95},
        {"Wrote 402 of 402 MB (Buffers 100%  98%).", true, 402, 402, 98},
        {"Wrote 2 of 659 MB (Buffers 100%  25%).", true, 2, 659, 25},
        {"Wrote 15 of 15 MB.", true, 15, 15, 100},
        {"Wrote 205887 blocks. Buffer fill min 92%/max 100%.", false, 0, 0, 0},
        {"Writing track 01 (mode MODE1_RAW/MODE1_RAW )...", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CdrdaoParser parser(nullptr);
        parser.buffer = 7;
        parser.parse(c.line);
        EXPECT_EQ(parser.lineKind == CdrdaoParser::kProgressLine, c.progress) << c.line;
        if (!c.progress) continue;
        EXPECT_EQ(parser.writtenMB, c.written) << c.line;
        EXPECT_EQ(parser.totalMB, c.total) << c.line;
        EXPECT_EQ(parser.buffer, c.buffer) << c.line;
    }
}

}  // namespace
