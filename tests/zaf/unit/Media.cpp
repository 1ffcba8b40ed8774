// The medium words: what --medium takes, how it reaches setMedium, and what a misspelling says.
#include "Media.h"

#include <gtest/gtest.h>

#include "JobOptions.h"
#include "Preflight.h"

using namespace zaf;

namespace {

// Checks how a medium word is taken from the command line, turned into the server's spelling and
// compared with the size of an image. withMedium() makes the arguments as if --medium had been
// given, and jobOptionCommands() either returns the commands for the server or throws a
// UsageError. checkedMedium() gives the room of a medium in sectors, and roomProblem() uses such
// sizes to say what does not fit and which medium would.
ParsedArguments withMedium(const std::string& word) {
    ParsedArguments args;
    args.add("medium", word);
    return args;
}

// Returns the message of the UsageError, or an empty string when the arguments were accepted, so a
// test for refusal compares with "". Other exceptions pass through and fail the test.
std::string usageErrorOf(const ParsedArguments& args, OptionUse use) {
    try {
        jobOptionCommands(args, use, false);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(ZafMedia, TheWordsReachTheServerAsItsOwnSpelling) {
    // Case does not matter, and an underscore may stand for the blank in "DVD+R DL". The use
    // counts too: CD-R is fine for a burn but refused for blanking.
    const struct {
        const char* given;
        OptionUse use;
        const char* sent;  // nullptr: a usage error
    } cases[] = {
        {"CD-R", OptionUse::Burn, "CD-R"},
        {"dvd+rw", OptionUse::Burn, "DVD+RW"},
        {"DVD+R DL", OptionUse::Burn, "DVD+R DL"},
        {"DVD+R_DL", OptionUse::Burn, "DVD+R DL"},
        {"dvd-ram", OptionUse::Copy, "DVD-RAM"},
        {"DVD-RW", OptionUse::Blank, "DVD-RW"},
        {"CDR", OptionUse::Burn, nullptr},
        {"DVD", OptionUse::Burn, nullptr},
        {"", OptionUse::Burn, nullptr},
        {"CD-R", OptionUse::Blank, nullptr},
        {"DVD+R", OptionUse::Blank, nullptr},
    };
    for (const auto& c : cases) {
        ParsedArguments args = withMedium(c.given);
        if (c.sent == nullptr) {
            EXPECT_NE(usageErrorOf(args, c.use), "") << c.given;
            continue;
        }
        std::vector<OptionCommand> commands = jobOptionCommands(args, c.use, false);
        // Without this flag a command list that lacks setMedium would pass, as the comparison in
        // the loop would never run.
        bool found = false;
        for (const OptionCommand& command : commands)
            if (command.word == "setMedium") {
                found = true;
                // "DVD+R DL" has to stay one argument in spite of its blank.
                EXPECT_EQ(command.args, std::vector<std::string>{c.sent}) << c.given;
            }
        EXPECT_TRUE(found) << c.given;
        EXPECT_EQ(mediumArgument(args, ""), c.sent) << c.given;
    }
}

TEST(ZafMedia, AMisspellingNamesTheValidWords) {
    // The last word is quoted in the message because of its blank: a shell would split it
    // otherwise.
    EXPECT_EQ(usageErrorOf(withMedium("CDR"), OptionUse::Burn),
              "--medium CDR: no such medium (the media: CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, "
              "DVD-RAM, \"DVD+R DL\")");
    EXPECT_EQ(usageErrorOf(withMedium("CD-R"), OptionUse::Blank),
              "--medium CD-R: not rewritable (zaf blank takes CD-RW, DVD-RW, DVD+RW)");
}

TEST(ZafMedia, RoomsOfTheBlankMedia) {
    // Sectors hold 2048 bytes, so 512 of them make a MiB: 359846 / 512 is the 702.8 MiB in the
    // messages below.
    EXPECT_EQ(checkedMedium("CD-R").sectors, 359846);
    EXPECT_EQ(checkedMedium("DVD+R").sectors, 2295104);
    EXPECT_EQ(checkedMedium("DVD+R_DL").sectors, 4173824);
    EXPECT_FALSE(checkedMedium("CD-RW").dvd);
    EXPECT_TRUE(checkedMedium("DVD-R").dvd);
}

TEST(ZafRoom, TooBigSaysBothSizesInOneUnitAndTheWriterThatTakesIt) {
    const std::vector<StatusPage::Writer> writers = {
        {"1", "CD-writer", "CD-R, CD-RW", "free", "", "", "", ""},
        {"2", "DVD-writer", "CD-R, CD-RW, DVD+R, DVD+RW, DVD+R DL", "free", "", "", "", ""},
    };
    // An image of exactly 359846 sectors still fits a CD-R and gives no problem. 389120 sectors
    // are 760.0 MiB and need a DVD. 3000000 exceed a DVD+R's 2295104 but not the 4173824 of a
    // DVD+R DL, and 5000000 exceed both. The advice names the first medium that fits. The greeting
    // separates its media by blanks only, yet "DVD+R DL" must come out as one.
    const struct {
        long long sectors;
        const char* medium;
        std::vector<StatusPage::Writer> writers;
        const char* serverMedia;
        const char* problem;
    } cases[] = {
        {359846, "CD-R", writers, "", ""},
        {389120, "CD-R", writers, "",
         "the image is about 760.0 MiB, more than the 702.8 MiB a CD-R holds; writer 2 (DVD-writer) takes "
         "it on a blank DVD+R, DVD+RW, DVD+R DL: put one in and give --medium DVD+R"},
        {3000000, "DVD+R", writers, "",
         "the image is about 5859.4 MiB, more than the 4482.6 MiB a DVD+R holds; writer 2 (DVD-writer) "
         "takes it on a blank DVD+R DL: put one in and give --medium \"DVD+R DL\""},
        // Without the status page, the greeting's media.
        {389120,
         "CD-RW",
         {},
         "CD-R CD-RW DVD-R DVD+R DL",
         "the image is about 760.0 MiB, more than the 702.8 MiB a CD-RW holds; the server writes DVD-R, "
         "DVD+R DL: put one in and give --medium DVD-R"},
        {5000000, "CD-R", writers, "",
         "the image is about 9765.6 MiB, more than the 702.8 MiB a CD-R holds; no writer of the server "
         "takes a medium that large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roomProblem(c.sectors, c.medium, c.writers, c.serverMedia), c.problem) << c.sectors;
}

}  // namespace
