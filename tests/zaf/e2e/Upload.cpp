// zaf's uploads against the real daemon: thousands of small files without a round trip each, and
// what a bad file, a refusal and Ctrl-C leave behind (one line, a non-zero status, no session).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;

using zaftest::has;

namespace {

class ZafUploadTest : public testing::Test {
  protected:
    void SetUp() override {
        sandbox.addConfig("logLevel=2");  // a line per command would slow the daemon down
        sandbox.start();
    }
    DaemonSandbox sandbox;
    TempDir home, work;
};

TEST_F(ZafUploadTest, ThousandsOfSmallFilesAreNotBoundByARoundTripEach) {
    std::string tree = work / "small";
    for (int i = 0; i < 2000; ++i) {
        std::string dir = tree + "/d" + std::to_string(i % 20);
        std::filesystem::create_directories(dir);
        zaftest::writeFile(dir + "/f" + std::to_string(i), std::string(4096 + (i * 37) % 8192, 'a' + i % 26));
    }
    auto start = std::chrono::steady_clock::now();
    ChildResult r = runZaf(sandbox, home.path(), {"--json", "image", tree, "-o", work / "small.iso"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "{\"event\":\"uploaded\",\"files\":2000,")) << r.out;
    // 2020 commands one after the other would each wait for the server's reply (on main today about
    // 40 ms, a delayed ACK behind the reply's separate newline): over 80 s. In flight they take about
    // a second; the bound leaves room for a loaded machine and the sanitizers.
    EXPECT_LT(seconds, 25.0);
    EXPECT_EQ(zaftest::imageListing(work / "small.iso", work / "x"), zaftest::treeListing(tree));
}

TEST_F(ZafUploadTest, AFileThatCannotBeReadEndsTheJobWithItsNameAndNoSessionLeft) {
    std::string tree = work / "tree";
    std::filesystem::create_directories(tree);
    zaftest::writeFile(tree + "/good.txt", "good");
    // A sysfs file claims 4096 bytes and gives a few dozen: it ends before its size.
    std::string odd = "/sys/kernel/mm/transparent_hugepage/enabled";
    ASSERT_EQ(access(odd.c_str(), R_OK), 0);
    symlink(odd.c_str(), (tree + "/z-odd").c_str());
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", work / "x.iso"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "zaf: " + tree + "/z-odd became shorter during the upload\n")) << r.err;
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(work / "x.iso"));
}

TEST_F(ZafUploadTest, ARefusalIsTheServersTextForItsCommandAndNoSessionIsLeft) {
    std::string tree = zaftest::makeTree(work.path());
    ChildResult r =
        runZaf(sandbox, home.path(), {"image", tree, "--link", "not/there", "-o", work / "x.iso"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "zaf: not/there: The file not/there does not exist on the server\n")) << r.err;
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
}

TEST_F(ZafUploadTest, SessionLimitKnownFromTheGreetingIsCheckedBeforeTheUpload) {
    sandbox.stop();
    sandbox.addConfig("maxMBytesPerSession=1");
    sandbox.start();
    std::string tree = zaftest::makeTree(work.path());
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", work / "x.iso"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "zaf: the server takes at most 1 MB per session; this one holds 2.93 MiB\n"))
        << r.err;
    EXPECT_EQ(sandbox.countInLog("newSession"), 0);
}

TEST_F(ZafUploadTest, CtrlCDuringTheUploadRemovesTheSessionAndEndsWith130) {
    std::string tree = work / "large";
    std::filesystem::create_directories(tree);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 300; ++i) zaftest::writeFile(tree + "/f" + std::to_string(i), block);
    zaftest::ZafProcess zaf(
        {zaftest::binary("zaf"), "--server", "127.0.0.1:" + std::to_string(sandbox.port()), "--json", "image",
         "--no-placeholders", tree, "-o", work / "x.iso"},
        zaftest::zafEnvironment(home.path()));
    ASSERT_NE(zaf.waitForLine("\"event\":\"upload\""), "") << zaf.output() << zaf.errors();
    zaf.signal(SIGINT);
    EXPECT_EQ(zaf.wait(), 130) << zaf.errors();
    EXPECT_FALSE(has(zaf.output(), "\"event\":\"uploaded\""))
        << "the upload ended before Ctrl-C; make it larger";
    // The server removes the session once it has read zaf's last lines, which may be a moment after
    // zaf is gone on a loaded machine.
    for (int i = 0; i < 100 && !zaftest::spoolSessions(sandbox).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(work / "x.iso"));
}

}  // namespace
