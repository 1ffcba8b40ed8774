// What one client may cost the others: connections that send no command are closed, failed logins
// wait longer each time, and what a client reports about itself, its keys and the terminal controls
// in its names reach the logs and the spool only cleaned, masked or escaped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ClientLimits, ConnectionsWithoutACommandAreClosed) {
    DaemonSandbox sandbox;
    sandbox.addConfig("idleTimeout=2");
    sandbox.addConfig("maxOpenConnections=3");
    sandbox.start();
    // Silent after the greeting, idle after a command, and trickling a line that never ends.
    ZAFClient silent = sandbox.connect();
    ZAFClient idle = sandbox.connect();
    EXPECT_EQ(idle.command("noop").last(), "OK ");
    ZAFClient trickling = sandbox.connect();
    for (int i = 0; i < 4; i++) {
        trickling.sendRaw("n");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    for (ZAFClient* client : {&silent, &idle, &trickling}) {
        client->setTimeout(15000);
        EXPECT_EQ(client->readAll(), "");  // closed by the server, with nothing more said
    }
    // The places are free again; the newcomer's lines also end a run of cuts the log holds back
    // as "repeated".
    ZAFClient next = sandbox.connect();
    EXPECT_TRUE(next.greeting().ok());
    EXPECT_EQ(sandbox.countInLog("connection closed: no command within 2 seconds"), 3);
}

TEST(ClientLimits, FailedLoginsWaitLongerEachTime) {
    DaemonSandbox sandbox;
    sandbox.start();
    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    ZAFClient guesser = sandbox.connect();
    ASSERT_TRUE(guesser.setProtocol(4).ok());
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(guesser.command("login", {"alice", "guess"}).last(), "ERR Invalid password.");
    EXPECT_GE(millisSince(start), 100 + 200 + 400 + 800);
    // A new connection from the same address does not start again at the shortest pause.
    ZAFClient again = sandbox.connect();
    ASSERT_TRUE(again.setProtocol(4).ok());
    start = Clock::now();
    EXPECT_EQ(again.command("login", {"nobody", "guess"}).last(), "ERR Unknown user.");
    EXPECT_GE(millisSince(start), 1600);
    // The right password still works, and is not held up.
    EXPECT_EQ(again.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
}

TEST(ClientLimits, ClientReportsAndKeysReachTheLogsCleaned) {
    DaemonSandbox sandbox;
    sandbox.start();
    {
        ZAFClient client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        EXPECT_EQ(client.commandLine("system Linux%0a20991231").last(), "OK ");
        EXPECT_EQ(client.commandLine("user evil%0a20991231%2000:00:00%20root 1%0d2").last(), "OK ");
        EXPECT_EQ(client.command("newSession").last(), "OK ");
        EXPECT_EQ(client.command("setWriteProtection", {"Wr1teKey"}).last(), "OK ");
        EXPECT_EQ(client.command("setAcceptKey", {"Acc3ptKey"}).last(), "OK ");
        // Terminal controls: escaped in arguments, and a DEL, which a command line may hold raw.
        client.commandLine("mkdir %1b[2J%1b]0;owned%07%08%08");
        client.commandLine("mkdir del\x7f");
        client.commandWithData("putFile %1b[31mred 1 644 0", "x", 1);
        EXPECT_EQ(client.command("quit").last(), "OK ");
    }
    ASSERT_TRUE(sandbox.waitForLog("Server::~Server terminated"));
    std::string connects = zaftest::readFile(sandbox.path("log/connects"));
    for (const std::string& line : zaftest::lines(connects)) EXPECT_NE(line.rfind("20991231", 0), 0u) << line;
    // One word: the blanks of the user id cannot make columns of their own.
    EXPECT_NE(connects.find("evil_20991231_00:00:00_root"), std::string::npos) << connects;
    for (const auto& entry : fs::directory_iterator(sandbox.path("spool"))) {
        std::string name = entry.path().filename();
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 32) << name;
    }
    std::string log = sandbox.logText();
    for (char control : {'\x1b', '\x07', '\x08', '\x7f'})
        EXPECT_EQ(log.find(control), std::string::npos) << static_cast<int>(control);
    EXPECT_NE(log.find("command: <mkdir del\\x7F>"), std::string::npos);
    EXPECT_EQ(log.find("Wr1teKey"), std::string::npos);
    EXPECT_EQ(log.find("Acc3ptKey"), std::string::npos);
    EXPECT_NE(log.find("command: <setWriteProtection xxxx>"), std::string::npos);
}

}  // namespace
