// Connection intake: who speaks first decides between the web server and the command protocol; no
// client behaviour harms the daemon or leaks its descriptors and threads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "DaemonSandbox.h"

using zaftest::DaemonSandbox;
using Clock = std::chrono::steady_clock;

namespace {

void expectGreeting(const ZAFClient::Reply& greeting) {
    ASSERT_FALSE(greeting.lines.empty());
    EXPECT_EQ(greeting.lines.front(), "INFO ZAFserver Pro 2.7.0");
    EXPECT_TRUE(greeting.contains("HINT defaultSpeed 8 4 4"));
    EXPECT_TRUE(greeting.contains("HINT maxMBTransferPerProject 800"));
    EXPECT_TRUE(greeting.contains("INFO Welcome to the sandbox"));
    EXPECT_TRUE(greeting.contains("INFO second line"));
    EXPECT_EQ(greeting.last(), "OK connected");
}

// Sends bytes on a fresh connection and returns everything the server answers before it closes.
std::string exchangeRaw(const DaemonSandbox& sandbox, const std::string& bytes) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw(bytes);
    client.shutdownWrite();
    return client.readAll();
}

class Intake : public testing::Test {
  protected:
    void SetUp() override {
        sandbox.writeFile("config/greeting", "Welcome to the sandbox\nsecond line\n");
        sandbox.start();
    }
    DaemonSandbox sandbox;
};

TEST_F(Intake, ZafpGetsTheGreetingAtOnce) {
    auto started = Clock::now();
    ZAFClient client = sandbox.connect(ZAFClient::Mode::Plain);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    expectGreeting(client.greeting());
}

TEST_F(Intake, SilentClientIsGreetedAfterTenSeconds) {
    auto started = Clock::now();
    ZAFClient client = sandbox.connect(ZAFClient::Mode::Silent);
    auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(20));
    expectGreeting(client.greeting());
    EXPECT_EQ(client.command("noop").last(), "OK ");
}

TEST_F(Intake, HttpMethodsAndBrokenHeads) {
    EXPECT_EQ(exchangeRaw(sandbox, "PUT / HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 501 Not Implemented\r\n", 0),
              0u);
    const std::string get = exchangeRaw(sandbox, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(get.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
    // HEAD gets the same head as GET and no body.
    EXPECT_EQ(exchangeRaw(sandbox, "HEAD / HTTP/1.0\r\n\r\n"), get.substr(0, get.find("\r\n\r\n") + 4));
    EXPECT_EQ(exchangeRaw(sandbox, "POST /x HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 501 Not Implemented\r\n", 0),
              0u);
    EXPECT_EQ(exchangeRaw(sandbox, "GET /a/../b HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 404 Not Found\r\n", 0),
              0u);
    // A request line of only a method and a uri, or a header without ":", gets no answer at all.
    EXPECT_EQ(exchangeRaw(sandbox, "GET /\r\n"), "");
    EXPECT_EQ(exchangeRaw(sandbox, "GET / HTTP/1.0\r\nNoColonHere\r\n\r\n"), "");
    EXPECT_EQ(exchangeRaw(sandbox, ""), "");
    // A head that never ends is cut off after a bounded amount.
    std::string endless = "GET / HTTP/1.0\r\nX-Filler:";
    for (int i = 0; i < 40000; ++i) endless += " word";
    EXPECT_EQ(exchangeRaw(sandbox, endless), "");
    EXPECT_TRUE(sandbox.waitForLog("\"GET / HTTP/1.0\" 404 "));
    EXPECT_TRUE(sandbox.waitForLog("Exception: protocol expected"));
    // The daemon goes on serving.
    expectGreeting(sandbox.connect(ZAFClient::Mode::Plain).greeting());
}

TEST_F(Intake, CommandsSentWithTheSwitchAreKept) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw("ZAFP\r\nnoop\nquit\n");
    expectGreeting(client.readReply());
    EXPECT_EQ(client.readReply().last(), "OK ");
    EXPECT_EQ(client.readReply().last(), "OK ");
}

TEST_F(Intake, ClientDisconnectingMidCommandEndsItsThreadOnly) {
    {
        ZAFClient client = sandbox.connect(ZAFClient::Mode::Plain);
        client.sendRaw("noo");  // no line end: the command is never complete
    }
    EXPECT_TRUE(sandbox.waitForLog("threads terminated"));
    EXPECT_TRUE(sandbox.waitForLog("fgets(..., inStream) == NULL"));
    EXPECT_EQ(sandbox.connect(ZAFClient::Mode::Plain).command("noop").last(), "OK ");
}

// Waits until the daemon's descriptor and thread counts are back at the given values.
bool settlesAt(const DaemonSandbox& sandbox, int descriptors, int threads) {
    auto deadline = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < deadline) {
        if (sandbox.descriptorCount() <= descriptors && sandbox.threadCount() <= threads) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(Intake, AThousandDroppedConnectionsLeaveNoTrace) {
    // Let the start-up settle, then measure.
    ZAFClient probe = sandbox.connect(ZAFClient::Mode::Plain);
    probe.command("quit");
    probe.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int descriptors = sandbox.descriptorCount();
    int threads = sandbox.threadCount();
    ASSERT_GT(descriptors, 0);

    for (int i = 0; i < 1000; ++i) {
        ZAFClient client;
        client.connectRaw("127.0.0.1", sandbox.port());
        switch (i % 4) {
            case 0:  // a protocol client that leaves at once after the greeting
                client.sendRaw("ZAFP\n");
                client.readReply();
                break;
            case 1:  // leaves in the middle of the switch line
                client.sendRaw("ZAF");
                break;
            case 2:  // a web request, dropped before the answer is read
                client.sendRaw("GET / HTTP/1.0\r\n\r\n");
                break;
            default:  // connects and drops without a byte
                break;
        }
    }
    EXPECT_TRUE(settlesAt(sandbox, descriptors, threads))
        << "descriptors " << sandbox.descriptorCount() << " (were " << descriptors << "), threads "
        << sandbox.threadCount() << " (were " << threads << ")";
    EXPECT_EQ(sandbox.connect(ZAFClient::Mode::Plain).command("noop").last(), "OK ");
}

}  // namespace
