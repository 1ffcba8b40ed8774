// zaf's command-line parser and its help texts.
#include "Arguments.h"

#include <gtest/gtest.h>

#include "Commands.h"

using namespace zaf;

namespace {

// A null argument name marks an option that takes no value, and a short name of 0 one that has no
// short form.
const std::vector<OptionSpec> kSpecs = {
    {"speed", 0, "N", "speed"},      {"output", 'o', "FILE", "output"},    {"verify", 0, nullptr, "verify"},
    {"link", 'l', "EXPORT", "link"}, {"verbose", 'v', nullptr, "verbose"},
};

// Drops the index that parseArguments returns; the test that needs it calls the parser itself.
ParsedArguments parse(const std::vector<std::string>& args) {
    ParsedArguments a;
    parseArguments(args, kSpecs, a);
    return a;
}

TEST(ZafArguments, LongShortInlineAndRepeatedOptions) {
    ParsedArguments a =
        parse({"--speed", "8", "-o", "x.iso", "--verify", "dir", "--link=a", "-lb", "-v", "file"});
    EXPECT_EQ(a.value("speed"), "8");
    EXPECT_EQ(a.number("speed", 0, 1, 52), 8);
    EXPECT_EQ(a.value("output"), "x.iso");
    EXPECT_TRUE(a.has("verify"));
    EXPECT_TRUE(a.has("verbose"));
    EXPECT_EQ(a.values("link"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.words(), (std::vector<std::string>{"dir", "file"}));
}

TEST(ZafArguments, DoubleDashEndsOptionsAndDashIsAWord) {
    // A lone "-" is accepted as the value of -o. After "--" even the unknown -x is a word, while
    // it is an error in the test below.
    ParsedArguments a = parse({"-o", "-", "--", "--verify", "-x"});
    EXPECT_EQ(a.value("output"), "-");
    EXPECT_FALSE(a.has("verify"));
    EXPECT_EQ(a.words(), (std::vector<std::string>{"--verify", "-x"}));
}

TEST(ZafArguments, MistakesAreUsageErrors) {
    // In turn: an unknown name, a missing value, a value for an option that takes none, and an
    // unknown letter.
    EXPECT_THROW(parse({"--spead", "8"}), UsageError);
    EXPECT_THROW(parse({"--speed"}), UsageError);
    EXPECT_THROW(parse({"--verify=yes"}), UsageError);
    EXPECT_THROW(parse({"-x"}), UsageError);
    // Parsing accepts "fast", as the value is checked when number() reads it. For the same reason
    // 0, below the lower limit of 1, fails there and not in parse.
    ParsedArguments a = parse({"--speed", "fast"});
    EXPECT_THROW(a.number("speed", 0, 1, 52), UsageError);
    ParsedArguments b = parse({"--speed", "0"});
    EXPECT_THROW(b.number("speed", 0, 1, 52), UsageError);
}

TEST(ZafArguments, StopAtTheFirstWordLeavesTheSubcommand) {
    ParsedArguments a;
    std::vector<std::string> args = {"-v", "--speed", "4", "burn", "--verify", "x"};
    size_t at = parseArguments(args, kSpecs, a, true);
    // The result is the index of "burn": -v is 0, --speed 1 and its value 2. The --verify behind
    // it is left for the subcommand's own options.
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(a.value("speed"), "4");
    EXPECT_TRUE(a.words().empty());
}

TEST(ZafArguments, Sizes) {
    EXPECT_EQ(parseSize("4096", "x"), 4096);
    // The suffixes are powers of 1024 and may be in either case: 64 * 1024 = 65536.
    EXPECT_EQ(parseSize("64K", "x"), 65536);
    EXPECT_EQ(parseSize("1m", "x"), 1 << 20);
    EXPECT_THROW(parseSize("1T", "x"), UsageError);
}

TEST(ZafHelp, EveryOptionOfEveryCommandIsInItsHelp) {
    for (const Subcommand& c : subcommands()) {
        std::string help = subcommandHelp(c);
        for (const OptionSpec& o : c.options)
            EXPECT_NE(help.find(std::string("--") + o.name), std::string::npos) << c.name << " " << o.name;
        // The global options must be in the help of each subcommand too, not just in the main
        // help.
        for (const OptionSpec& o : globalOptions())
            EXPECT_NE(help.find(std::string("--") + o.name), std::string::npos) << o.name;
        EXPECT_NE(mainHelp().find(c.name), std::string::npos) << c.name;
    }
}

TEST(ZafHelp, OptionNamesAreUniquePerCommand) {
    for (const Subcommand& c : subcommands()) {
        std::vector<OptionSpec> all = c.options;
        // The two iterators come from separate calls, so globalOptions() has to return the same
        // vector both times.
        all.insert(all.end(), globalOptions().begin(), globalOptions().end());
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t k = i + 1; k < all.size(); ++k) {
                EXPECT_STRNE(all[i].name, all[k].name) << c.name;
                // 0 means no short name, and several options may share it.
                if (all[i].shortName != 0) {
                    EXPECT_NE(all[i].shortName, all[k].shortName) << c.name << " " << all[i].name;
                }
            }
    }
}

}  // namespace
