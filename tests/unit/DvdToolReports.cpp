// dvd+rw-mediainfo's report read into the medium word and the blank state (real reports of a blank and
// a used DVD+RW, a DVD-RW before and after blanking, the refusals on stderr), and dvd+rw-format's
// progress and error lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "burn/tools/DvdFormat.h"
#include "burn/tools/DvdMediumInfo.h"
#include "paths.h"

namespace {

// Feeds a recorded report to one parser line by line, as the parser gathers its state over many
// calls. A fixture that cannot be opened is reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value; the parser then comes back without having seen a line.
DvdMediumInfoParser report(const std::string& fixtureName) {
    std::ifstream in(zaftest::fixture("dvd+rw-mediainfo/" + fixtureName));
    EXPECT_TRUE(in.good()) << fixtureName;
    DvdMediumInfoParser parser;
    std::string line;
    while (std::getline(in, line)) parser.parse(line.c_str());
    return parser;
}

TEST(DvdMediumInfo, RealReportsNameTheMediumAndWhetherItIsBlank) {
    struct Case {
        const char* fixture;
        const char* medium;
        bool blank;
        int trackStates;
    };
    for (const Case& c :
         {Case{"dvd+rw_blank.txt", "DVD+RW", true, 1}, Case{"dvd+rw_formatted_data.txt", "DVD+RW", false, 1},
          Case{"dvd-rw_complete.txt", "DVD-RW", false, 1}, Case{"dvd-rw_blanked.txt", "DVD-RW", true, 1}}) {
        DvdMediumInfoParser parser = report(c.fixture);
        // The word is a null pointer when no known medium was named. ASSERT leaves the test here,
        // so later fixtures are not tried.
        ASSERT_NE(parser.mediumType, nullptr) << c.fixture;
        EXPECT_STREQ(parser.mediumType, c.medium) << c.fixture;
        EXPECT_EQ(parser.blank, c.blank) << c.fixture;
        EXPECT_EQ(parser.trackStates, c.trackStates) << c.fixture;
    }
}

// The number before the comma differs per medium, but the result is the bare word: Restricted
// Overwrite and Sequential are dropped, while Double Layer has to survive as DVD+R_DL and not
// shrink to DVD+R. A non-DVD disc counts as CD-R; a BD-R or an empty drive gives no word.
TEST(DvdMediumInfo, MountedMediaWordsAndTheFirstTrackState) {
    struct Case {
        const char* line;
        const char* medium;
    };
    for (const Case& c : {Case{" Mounted Media:         1Ah, DVD+RW", "DVD+RW"},
                          Case{" Mounted Media:         1Bh, DVD+R", "DVD+R"},
                          Case{" Mounted Media:         2Bh, DVD+R Double Layer", "DVD+R_DL"},
                          Case{" Mounted Media:         12h, DVD-RAM", "DVD-RAM"},
                          Case{" Mounted Media:         13h, DVD-RW Restricted Overwrite", "DVD-RW"},
                          Case{" Mounted Media:         11h, DVD-R Sequential", "DVD-R"},
                          Case{":-( non-DVD media mounted, exiting...", "CD-R"},
                          Case{" Mounted Media:         41h, BD-R SRM", nullptr},
                          Case{":-( no media mounted, exiting...", nullptr}}) {
        // A new parser for each line, so a word found earlier cannot satisfy a case that expects
        // none.
        DvdMediumInfoParser parser;
        parser.parse(c.line);
        if (c.medium == nullptr)
            EXPECT_EQ(parser.mediumType, nullptr) << c.line;
        else
            EXPECT_STREQ(parser.mediumType, c.medium) << c.line;
    }
    // An appendable DVD+R: its first track is complete, the next one blank; only the first counts.
    DvdMediumInfoParser appendable;
    // The first state, complete, settles blank as false. The later blank raises trackStates from 1
    // to 2 but leaves that verdict alone.
    appendable.parse(" Disc status:           appendable");
    appendable.parse(" Track State:           complete");
    appendable.parse(" Track State:           blank");
    EXPECT_FALSE(appendable.blank);
    EXPECT_EQ(appendable.trackStates, 2);
}

TEST(DvdFormatReport, ProgressAndErrorsEvenOnOneRedrawnLine) {
    DvdFormatLine progress = DvdFormatLine::parse("* formatting 12.3%");
    EXPECT_TRUE(progress.hasPercent);
    EXPECT_NEAR(progress.percent, 12.3, 1e-4);
    EXPECT_FALSE(progress.hasError);
    // A progress line without a figure must not count as 0 percent, and the 4.7 of a capacity is
    // no progress.
    EXPECT_FALSE(DvdFormatLine::parse("* formatting .").hasPercent);
    EXPECT_FALSE(DvdFormatLine::parse("* 4.7GB DVD+RW media detected.").hasPercent);

    // Progress and error can share one line when the tool redraws it. Both are taken: 85.5 before
    // the bar, and the text after the :-[ mark, including its inner closing bracket.
    DvdFormatLine failed = DvdFormatLine::parse(
        "* formatting 85.5|:-[ CLOSE SESSION failed with SK=5h/ASC=30h/ACQ=10h]: Wrong medium type");
    EXPECT_NEAR(failed.percent, 85.5, 1e-4);
    EXPECT_TRUE(failed.hasError);
    EXPECT_EQ(failed.error, "CLOSE SESSION failed with SK=5h/ASC=30h/ACQ=10h]: Wrong medium type");
    EXPECT_EQ(DvdFormatLine::parse(":-( no media mounted, exiting...").error, "no media mounted, exiting...");
}

}  // namespace
