// Where the daemon looks for the default certificate pair of "ZAFPS" connections.
#include "daemon/DefaultCertificate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempDir.h"

namespace {

// The first of three places wins: the environment's value, the installed file if it exists, then
// share/ beside the bin/ directory of the program. So <tree>/bin/ZAFserver leads to
// <tree>/share/default-ssl.pem. An empty environment value counts as unset, and a set one is
// returned without the test ever creating that file.
TEST(DefaultCertificate, EnvironmentThenInstallationThenTheBuildTreeOfTheProgram) {
    zaftest::TempDir scratch;
    const std::string installed = scratch / "usr/share/ZAFserver/default-ssl.pem";
    const std::string tree = scratch / "build";
    const std::string program = tree + "/bin/ZAFserver";
    const std::string built = tree + "/share/default-ssl.pem";
    std::filesystem::create_directories(tree + "/bin");
    std::filesystem::create_directories(tree + "/share");
    std::filesystem::create_directories(scratch / "usr/share/ZAFserver");

    const struct {
        const char* environment;
        bool installedExists;
        bool builtExists;
        // A reference, so the rows can name the paths above. The temporary string made from the
        // literal in the first row lives as long as the array.
        const std::string& expected;
    } cases[] = {
        {"/etc/elsewhere.pem", true, true, "/etc/elsewhere.pem"},
        {"", true, true, installed},
        {nullptr, true, true, installed},
        {nullptr, false, true, built},
        // Neither there: the failure names the installation's place.
        {nullptr, false, false, installed},
    };
    for (const auto& c : cases) {
        // Both files go first, so each row starts from the same state; removing a file that is not
        // there is no error.
        std::filesystem::remove(installed);
        std::filesystem::remove(built);
        if (c.installedExists) zaftest::writeFile(installed, "pair");
        if (c.builtExists) zaftest::writeFile(built, "pair");
        EXPECT_EQ(defaultCertificateFile(c.environment, installed.c_str(), program), c.expected)
            << (c.environment ? c.environment : "(unset)") << " " << c.installedExists << c.builtExists;
    }
    // A program whose own path is unknown looks at the installation only.
    std::filesystem::remove(installed);
    EXPECT_EQ(defaultCertificateFile(nullptr, installed.c_str(), ""), installed);
}

// Ties the function to the real process: the expected name is that of this test's own binary.
TEST(DefaultCertificate, RunningProgramIsThisTest) {
    std::string self = runningProgramFile();
    EXPECT_EQ(std::filesystem::path(self).filename(), "unit_DefaultCertificate") << self;
}

}  // namespace
