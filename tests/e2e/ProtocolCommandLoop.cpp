// The command loop over TCP: reply lines, the control-character rule, line limits, admission and the
// configuration-error refusal.
#include <gtest/gtest.h>

#include <string>

#include "DaemonSandbox.h"

using zaftest::DaemonSandbox;

namespace {

class CommandLoop : public testing::Test {
  protected:
    void SetUp() override { sandbox.start(); }
    DaemonSandbox sandbox;
};

TEST_F(CommandLoop, RepliesToTheFirstCommands) {
    ZAFClient client = sandbox.connect();
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"noop", "OK "},
        {"NOOP", "OK "},
        {"  nOoP  ", "OK "},
        {"noop extra words are ignored", "OK "},
        {"", "ERR empty command"},
        {"frobnicate", "ERR unknown command"},
        {"setProtocol", "ERR invalid"},
        {"setProtocol four", "ERR invalid"},
        {"SETPROTOCOL 4", "OK "},
        {"setProtocol 2 3", "ERR invalid"},
    };
    for (const auto& c : cases) {
        ZAFClient::Reply reply = client.commandLine(c.line);
        EXPECT_EQ(reply.lines.size(), 1u) << c.line;
        EXPECT_EQ(reply.last(), c.reply) << "line <" << c.line << ">";
    }
    // The password of a login line never reaches the log.
    EXPECT_TRUE(client.commandLine("login someone secret").err());
    EXPECT_TRUE(sandbox.waitForLog("login someone xxxx"));
    EXPECT_EQ(sandbox.countInLog("secret"), 0);
    EXPECT_TRUE(sandbox.waitForLog("command: <frobnicate>"));
}

TEST_F(CommandLoop, QuitEndsTheConnection) {
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.command("quit").last(), "OK ");
    std::string line;
    EXPECT_FALSE(client.readLine(line));
    EXPECT_TRUE(sandbox.waitForLog("connection terminated by client"));
}

TEST_F(CommandLoop, ControlCharactersEndTheConnection) {
    for (const char* line : {"noop\tnow", "no\x01op", "noop\x1F"}) {
        ZAFClient client = sandbox.connect();
        ZAFClient::Reply reply = client.commandLine(line);
        EXPECT_EQ(reply.last(), "ERR command contains control-characters") << "line with byte";
        std::string rest;
        EXPECT_FALSE(client.readLine(rest)) << "the connection stays open after a control character";
    }
    // Bytes from 128 on are no control characters; a carriage return ends the line.
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.commandLine("noop \xE9\xFF").last(), "OK ");
    EXPECT_EQ(client.commandLine("noop\r").last(), "OK ");
}

TEST_F(CommandLoop, OverlongLinesAreRefusedWhole) {
    ZAFClient client = sandbox.connect();
    // A 1023-byte line is still a line.
    std::string longest = "noop " + std::string(1023 - 5, 'x');
    EXPECT_EQ(client.commandLine(longest).last(), "OK ");
    // Past that the line is dropped up to its end, so its tail never runs as a command of its own.
    std::string tooLong = "noop " + std::string(1100, 'y') + " quit";
    ZAFClient::Reply reply = client.commandLine(tooLong);
    EXPECT_EQ(reply.last(), "ERR command too long");
    EXPECT_EQ(client.command("noop").last(), "OK ");
    // A huge line costs no more than the line buffer; the connection stays usable.
    std::string huge(4 * 1024 * 1024, 'z');
    EXPECT_EQ(client.commandLine(huge).last(), "ERR command too long");
    EXPECT_EQ(client.command("noop").last(), "OK ");
}

TEST_F(CommandLoop, PipelinedCommandsAreAnsweredInOrder) {
    ZAFClient client = sandbox.connect();
    client.sendRaw("noop\nbogus\nsetProtocol 4\nnoop\n");
    EXPECT_EQ(client.readReply().last(), "OK ");
    EXPECT_EQ(client.readReply().last(), "ERR unknown command");
    EXPECT_EQ(client.readReply().last(), "OK ");
    EXPECT_EQ(client.readReply().last(), "OK ");
}

TEST(CommandLoopAdmission, ThirdClientOverTheLimitIsRefused) {
    DaemonSandbox sandbox;
    sandbox.addConfig("maxOpenConnections=2");
    sandbox.start();
    ZAFClient first = sandbox.connect();
    ZAFClient second = sandbox.connect();
    EXPECT_EQ(second.greeting().last(), "OK connected");
    ZAFClient third = sandbox.connect();
    EXPECT_EQ(third.greeting().last(), "ERR 2 users (the maximum) are already connected");
    std::string line;
    EXPECT_FALSE(third.readLine(line));
    third.close();
    // Once one leaves, a newcomer is admitted again.
    first.command("quit");
    first.close();
    ASSERT_TRUE(sandbox.waitForLog("Server::~Server terminated"));
    for (int attempt = 0; attempt < 50; ++attempt) {
        ZAFClient again = sandbox.connect();
        if (again.greeting().ok()) return;
        again.close();
    }
    ADD_FAILURE() << "no client was admitted after one of two left";
}

TEST(CommandLoopAdmission, SandboxSettingsCanBeReplaced) {
    DaemonSandbox sandbox;
    sandbox.addConfig("LOGLEVEL=3");
    sandbox.start();
    // Two lines for one item would be a configuration error; the test's line took the default's place.
    EXPECT_EQ(sandbox.connect().greeting().last(), "OK connected");
    EXPECT_EQ(sandbox.countInLog(" L5 "), 0) << sandbox.logText();
}

TEST(CommandLoopAdmission, ConfigurationErrorRefusesClients) {
    DaemonSandbox sandbox;
    sandbox.addConfig("noSuchItem=1");
    sandbox.start();
    ZAFClient client = sandbox.connect();
    const std::string& refusal = client.greeting().last();
    EXPECT_EQ(refusal.rfind("ERR Server Configuration Error - see http://", 0), 0u) << refusal;
    EXPECT_NE(refusal.find(":" + std::to_string(sandbox.port()) + "/ for details"), std::string::npos)
        << refusal;
    EXPECT_EQ(client.greeting().lines.front(), "INFO ZAFserver Pro 2.7.0");
}

}  // namespace
