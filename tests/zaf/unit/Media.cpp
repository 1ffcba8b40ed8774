// The medium words: what --medium takes, how it reaches setMedium, and what a misspelling says.
#include "Media.h"

#include <gtest/gtest.h>

#include "JobOptions.h"

using namespace zaf;

namespace {

ParsedArguments withMedium(const std::string& word) {
    ParsedArguments args;
    args.add("medium", word);
    return args;
}

std::string usageErrorOf(const ParsedArguments& args, OptionUse use) {
    try {
        jobOptionCommands(args, use, false);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(ZafMedia, TheWordsReachTheServerAsItsOwnSpelling) {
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
        bool found = false;
        for (const OptionCommand& command : commands)
            if (command.word == "setMedium") {
                found = true;
                EXPECT_EQ(command.args, std::vector<std::string>{c.sent}) << c.given;
            }
        EXPECT_TRUE(found) << c.given;
        EXPECT_EQ(mediumArgument(args, ""), c.sent) << c.given;
    }
}

TEST(ZafMedia, AMisspellingNamesTheValidWords) {
    EXPECT_EQ(usageErrorOf(withMedium("CDR"), OptionUse::Burn),
              "--medium CDR: no such medium (the media: CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, "
              "DVD-RAM, \"DVD+R DL\")");
    EXPECT_EQ(usageErrorOf(withMedium("CD-R"), OptionUse::Blank),
              "--medium CD-R: not rewritable (zaf blank takes CD-RW, DVD-RW, DVD+RW)");
}

TEST(ZafMedia, RoomsOfTheBlankMedia) {
    EXPECT_EQ(checkedMedium("CD-R").sectors, 359846);
    EXPECT_EQ(checkedMedium("DVD+R").sectors, 2295104);
    EXPECT_EQ(checkedMedium("DVD+R_DL").sectors, 4173824);
    EXPECT_FALSE(checkedMedium("CD-RW").dvd);
    EXPECT_TRUE(checkedMedium("DVD-R").dvd);
}

}  // namespace
