// zaf's waits against the real daemon say at once what they wait for, and Ctrl-C ends them; and the
// saved projects of an account.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::has;
using zaftest::TempDir;
using zaftest::ZafProcess;

namespace {

// Runs zaf as a child process against a real daemon in a sandbox and checks what it prints and how
// it exits. One test fills the session places with plain clients so that zaf has to queue, then
// interrupts the wait; the other saves a project through a client and has zaf list it. Each test
// starts the sandbox itself, before zafArgv asks for its port or a client connects. Googletest
// builds the fixture anew for each test, so no session or project carries over.
class ZafWaits : public testing::Test {
  protected:
    std::vector<std::string> zafArgv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {zaftest::binary("zaf"), "--server",
                                         "127.0.0.1:" + std::to_string(sandbox.port())};
        // The server option goes in front, so args may begin with another option such as --json or
        // directly with the command word.
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Standard error of a running zaf until it holds text (or the time is up).
    static std::string errorsUntil(ZafProcess& zaf, const std::string& text, int timeoutMs = 30000) {
        // Each read is appended before the next search, so a text that arrives in two pieces is
        // still found. On a time-out the caller gets what was collected and can show it in its
        // failure message.
        std::string err;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!has(err, text) && std::chrono::steady_clock::now() < deadline) {
            err += zaf.errors();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return err;
    }
    DaemonSandbox sandbox;
    TempDir home, work;
};

// The server has three session places by default: the fourth client waits for one.
TEST_F(ZafWaits, AFourthClientHearsAtOnceThatAllSessionPlacesAreTakenAndCtrlCEndsTheWait) {
    sandbox.start();
    // The clients stay in this vector to the end of the test. If one went away earlier, its place
    // could come free and zaf would have no reason to wait.
    std::vector<ZAFClient> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(sandbox.connect());
        ASSERT_EQ(holders.back().command("newSession").last(), "OK ");
    }
    std::string tree = work / "tree";
    std::filesystem::create_directories(tree);
    zaftest::writeFile(tree + "/a.txt", "a\n");

    ZafProcess json(zafArgv({"--json", "burn", tree}), zaftest::zafEnvironment(home.path()));
    std::string wait = json.waitForLine("\"event\":\"wait\"");
    ASSERT_NE(wait, "") << json.output() << json.errors();
    EXPECT_TRUE(has(wait, "\"for\":\"session\",\"ahead\":1")) << wait;
    EXPECT_TRUE(has(wait, "waiting for a session place on the server: all are taken")) << wait;
    json.signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT. The first zaf must also be gone before the second
    // starts, since both are expected to find just 1 client ahead.
    EXPECT_EQ(json.wait(30000), 130);
    EXPECT_TRUE(has(json.errors(), "zaf: interrupted")) << json.output();

    // A person sees the same at once on standard error.
    ZafProcess plain(zafArgv({"burn", tree}), zaftest::zafEnvironment(home.path()));
    std::string said = errorsUntil(plain, "all are taken, 1 client ahead");
    EXPECT_TRUE(has(said, "zaf: waiting for a session place on the server: all are taken, 1 client ahead"))
        << said;
    plain.signal(SIGINT);
    EXPECT_EQ(plain.wait(30000), 130);
}

TEST_F(ZafWaits, ProjectsListsTheSavedProjectsOfTheAccount) {
    sandbox.start();
    ASSERT_EQ(sandbox.addAccount("alice", "secret").exitCode, 0);
    {
        // The client lives only in this block, so it is destroyed before zaf asks for the list.
        ZAFClient client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
        ASSERT_EQ(client.command("saveProject", {"summer trip"}).last(), "OK ");
        ASSERT_EQ(client.commandLine("mkdir pictures").last(), "OK ");
        ASSERT_EQ(client.commandLine("add pictures/a.jpg 12").last(), "OK ");
        ASSERT_EQ(client.command("noop").last(), "OK ");
    }
    ChildResult r =
        zaftest::runZaf(sandbox, home.path(), {"--user", "alice", "projects"}, {"ZAF_PASSWORD=secret"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "      2 lines,     1 add   summer trip\n")) << r.out;

    ChildResult json =
        zaftest::runZaf(sandbox, home.path(), {"--json", "-u", "alice", "projects"}, {"ZAF_PASSWORD=secret"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // The 37 bytes are the two project commands with a line feed each: 14 + 1 for the mkdir line
    // and 21 + 1 for the add line. Neither saveProject nor noop counts as a line.
    EXPECT_TRUE(
        has(json.out, "{\"event\":\"project\",\"name\":\"summer trip\",\"lines\":2,\"adds\":1,\"bytes\":37,"))
        << json.out;

    ChildResult anonymous = zaftest::runZaf(sandbox, home.path(), {"projects"});
    EXPECT_EQ(anonymous.exitCode, 2);
    EXPECT_TRUE(has(anonymous.err, "zaf projects needs --user NAME")) << anonymous.err;
}

}  // namespace
