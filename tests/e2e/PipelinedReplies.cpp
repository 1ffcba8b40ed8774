// A client that sends uploads ahead of their replies gets every reply, in order, and never waits for
// one the daemon could have sent: replies held back to share a write go out when the client stops
// sending, and before a command that takes its time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

using Clock = std::chrono::steady_clock;

std::string putFile(const std::string& name, const std::string& bytes) {
    return "putFile " + name + " " + std::to_string(bytes.size()) + " 644 1700000000\n" + bytes;
}

class PipelinedReplies : public testing::Test {
  protected:
    void SetUp() override {
        sandbox.start();
        client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        ASSERT_EQ(client.command("newSession", {"pipelined"}).last(), "OK ");
    }

    std::string sessionFile(const std::string& name) const {
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("spool")))
            if (std::filesystem::exists(entry.path() / "track001" / name))
                return zaftest::readFile((entry.path() / "track001" / name).string());
        return "";
    }

    DaemonSandbox sandbox;
    ZAFClient client;
};

TEST_F(PipelinedReplies, ManyUploadsSentAtOnceAreAnsweredInOrder) {
    std::string burst;
    for (int i = 0; i < 50; i++) {
        burst += putFile("f" + std::to_string(i), std::string(100 + i, static_cast<char>('a' + i % 26)));
    }
    // One refused in the middle keeps its place among the replies.
    burst.insert(burst.find("putFile f25"), putFile("../out", "x"));
    burst += "noop\n";
    client.sendRaw(burst);
    for (int i = 0; i < 51; i++) {
        ZAFClient::Reply reply = client.readReply();
        EXPECT_EQ(reply.last(), i == 25 ? "ERR file name contains /../" : "OK file stored") << "reply " << i;
    }
    EXPECT_EQ(client.readReply().last(), "OK ");
    EXPECT_EQ(sessionFile("f49"), std::string(149, static_cast<char>('a' + 49 % 26)));
}

TEST_F(PipelinedReplies, AHeldReplyGoesOutWhenTheClientStopsMidCommand) {
    // Each upload's reply may wait for the next command, which is not complete: the client waits for
    // that reply before it sends the rest, once in the middle of the line, once in its bytes.
    client.sendRaw(putFile("first", "1234") + "putFi");
    ASSERT_TRUE(client.waitInput(5000)) << "the reply of the first upload was held back";
    EXPECT_EQ(client.readReply().last(), "OK file stored");
    std::string third = putFile("third", "abcdefghij");
    client.sendRaw("le second 4 644 1700000000\n5678" + third.substr(0, third.size() - 5));
    ASSERT_TRUE(client.waitInput(5000)) << "the reply of the second upload was held back";
    EXPECT_EQ(client.readReply().last(), "OK file stored");
    client.sendRaw(third.substr(third.size() - 5));
    EXPECT_EQ(client.readReply().last(), "OK file stored");
    EXPECT_EQ(sessionFile("second"), "5678");
    EXPECT_EQ(sessionFile("third"), "abcdefghij");
}

TEST_F(PipelinedReplies, AHeldReplyGoesOutBeforeACommandThatTakesItsTime) {
    // Failed logins are answered after a pause that doubles: the fifth waits 1.6 s.
    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(client.commandLine("login alice wrong").last(), "ERR Invalid password.");
    client.sendRaw(putFile("before", "abc") + "login alice wrong\n");
    Clock::time_point sent = Clock::now();
    EXPECT_EQ(client.readReply().last(), "OK file stored");
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_LT(waited.count(), 800) << "the upload's reply waited for the login's pause";
    EXPECT_EQ(client.readReply().last(), "ERR Invalid password.");
}

}  // namespace
