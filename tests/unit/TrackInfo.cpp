// The CD-TEXT of an audio CD: each track's ".inf" is completed from its upload's tags before the burn;
// what the client sent itself wins.
#include "burn/writers/TrackInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "spool/TrackTags.h"

namespace {

TEST(TrackInfo, TagsFillWhatTheClientLeftOpen) {
    zaftest::TempDir dir;
    std::string session = dir.path();
    AudioTags one{"Tone", "ZAF", ""}, two{"Zweiter Titel", "K\xc3\xbcnstlerin", "Album"};
    recordTrackTags(session.c_str(), 1, one);
    recordTrackTags(session.c_str(), 2, two);
    recordTrackTags(session.c_str(), 4, AudioTags{"Tab\tand\nnewline", "", ""});
    for (const char* name : {"/track001.wav", "/track002.wav", "/track003.wav", "/track004.wav"})
        zaftest::writeFile(session + name, "RIFF");
    // The client named track 2 itself, and gave track 3 a line of its own.
    zaftest::writeFile(session + "/track002.inf", "Tracktitle=\t'Mein Titel'\n");
    zaftest::writeFile(session + "/track003.inf", "Tracknumber=\t3");
    std::vector<std::string> tracks;
    for (const char* name : {"/track001.wav", "/track002.wav", "/track003.wav", "/track004.wav"})
        tracks.push_back(session + name);
    EXPECT_TRUE(prepareTrackInfo(session.c_str(), tracks));

    auto fields = [&](const char* name) { return parseInf(zaftest::readFile(session + name)); };
    std::map<std::string, std::string> expected1 = {{"Tracktitle", "Tone"},
                                                    {"Performer", "ZAF"},
                                                    {"Albumtitle", "Album"},
                                                    {"Albumperformer", "K\xc3\xbcnstlerin"}};
    EXPECT_EQ(fields("/track001.inf"), expected1);
    EXPECT_EQ(fields("/track002.inf")["Tracktitle"], "Mein Titel");
    EXPECT_EQ(fields("/track002.inf")["Performer"], "K\xc3\xbcnstlerin");
    EXPECT_EQ(fields("/track003.inf")["Tracknumber"], "3");
    EXPECT_EQ(fields("/track003.inf")["Albumtitle"], "Album");
    // A tab or a line end in a tag cannot break the files.
    EXPECT_EQ(fields("/track004.inf")["Tracktitle"], "Tabandnewline");

    // A session whose tracks carry no tags and no .inf asks for no CD-TEXT.
    zaftest::TempDir bare;
    zaftest::writeFile(bare.path() + "/track001.wav", "RIFF");
    EXPECT_FALSE(prepareTrackInfo(bare.path().c_str(), {bare.path() + "/track001.wav"}));
    struct stat st;
    EXPECT_NE(stat((bare.path() + "/track001.inf").c_str(), &st), 0);
}

TEST(TrackInfo, InfLinesAreCdrecordsForm) {
    EXPECT_EQ(infText({{"Tracktitle", "It's"},
                       {"Performer",
                        "A\x01"
                        "B"}}),
              "Tracktitle=\t'Its'\nPerformer=\t'AB'\n");
    EXPECT_EQ(parseInf("# made by hand\nTracktitle=  'x y'  \r\nbad line\nPerformer=plain\n"),
              (std::map<std::string, std::string>{{"Tracktitle", "x y"}, {"Performer", "plain"}}));
}

}  // namespace
