// The manual page names every command and option, and renders without warnings.
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "Commands.h"
#include "TempDir.h"

using namespace zaf;

namespace {

// Checks the manual page in the source tree against the command and option tables the program
// itself uses, then has groff render it. A new command or option therefore needs its entry in the
// page before these tests pass.
const std::string kPage = std::string(ZAF_SOURCE_DIR) + "/programs/zaf/zaf.1";

TEST(ZafManual, NamesEveryCommandAndOption) {
    std::string page = zaftest::readFile(kPage);
    ASSERT_FALSE(page.empty());
    // In roff, "-" is written "\-".
    auto mentions = [&](const std::string& option) {
        // An option such as "--a-b" is looked up as "\-\-a\-b".
        std::string roff;
        for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        return page.find(roff) != std::string::npos;
    };
    for (const Subcommand& c : subcommands()) {
        // Command names must be set with the bold macro at the point searched for, so a passing
        // mention in the prose does not count.
        EXPECT_NE(page.find(std::string(".B ") + c.name), std::string::npos) << c.name;
        for (const OptionSpec& o : c.options)
            EXPECT_TRUE(mentions(std::string("--") + o.name)) << c.name << " --" << o.name;
    }
    for (const OptionSpec& o : globalOptions()) EXPECT_TRUE(mentions(std::string("--") + o.name)) << o.name;
    for (const char* v : {"ZAF_SERVER", "ZAF_PASSWORD", "ZAF_NEW_PASSWORD", "ZAF_KNOWN_SERVERS"})
        EXPECT_NE(page.find(v), std::string::npos) << v;
}

TEST(ZafManual, RendersWithoutWarnings) {
    // -ww turns on all warnings and -z suppresses the rendered output. Warnings need not change
    // the exit code, so the error stream must be empty too.
    zaftest::ChildResult r = zaftest::runChild({"groff", "-man", "-Tutf8", "-ww", "-z", kPage});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
