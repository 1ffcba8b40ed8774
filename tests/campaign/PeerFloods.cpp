// What one peer can take from the others, done as an attacker does it: connections that keep their
// places alive with "noop", waves of HTTP heads that never end, password guesses from a new
// address of one host each time, and anonymous sessions left behind by the connection. Each attacker speaks
// from an address of its own on the loopback net (127.0.0.2 and up), the bystander from 127.0.0.1; the
// bystander is served meanwhile.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"
#include "web/HTTPServer.h"

using zaftest::DaemonSandbox;

namespace {

using Clock = std::chrono::steady_clock;

std::string from(int host) {
    return "127.0.0." + std::to_string(host);
}

// The status line of the answer to a whole GET from 127.0.0.1.
std::string webStatus(const DaemonSandbox& sandbox) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw("GET /index.html HTTP/1.0\r\n\r\n");
    client.shutdownWrite();
    std::string answer = client.readAll();
    return answer.substr(0, answer.find("\r\n"));
}

// A head begun from source that is never finished. It goes in once the daemon has accepted the one
// before: a listen queue that overflows would only delay connections by the kernel's retries, and a
// wave must stand before the first of its heads reaches its deadline.
ZAFClient slowHead(const DaemonSandbox& sandbox, const std::string& source) {
    int accepted = sandbox.countInLog(" accepted");
    ZAFClient client;
    client.setSourceAddress(source);
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw("GET /index.html HTTP/1.0\r\nX-Slow: ");
    for (auto until = Clock::now() + std::chrono::seconds(10);
         sandbox.countInLog(" accepted") <= accepted && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return client;
}

TEST(PeerFloods, ConnectionsKeptAliveByOnePeerLeaveRoomForOthers) {
    DaemonSandbox sandbox;
    sandbox.start();
    // As many as maxOpenConnections (10 by default) allows in all, from one address.
    std::vector<ZAFClient> flood;
    int admitted = 0;
    for (int i = 0; i < 10; i++) {
        flood.push_back(sandbox.connectFrom("127.0.0.2"));
        const std::string& greeting = flood.back().greeting().last();
        if (greeting == "OK connected") {
            admitted++;
        } else {
            EXPECT_EQ(greeting,
                      "ERR 4 connections from 127.0.0.2 (the maximum from one address) are already open");
        }
    }
    EXPECT_EQ(admitted, 4);
    // The places held are kept alive as the attacker keeps them, and the others still get one.
    for (ZAFClient& held : flood)
        if (held.greeting().ok()) EXPECT_EQ(held.command("noop").last(), "OK ");
    ZAFClient bystander = sandbox.connect();
    EXPECT_EQ(bystander.greeting().last(), "OK connected");
    EXPECT_EQ(bystander.command("noop").last(), "OK ");
    ZAFClient neighbour = sandbox.connectFrom("127.0.0.3");
    EXPECT_EQ(neighbour.greeting().last(), "OK connected");
    // A place the peer gives up is its own again.
    for (ZAFClient& held : flood)
        if (held.greeting().ok()) {
            EXPECT_EQ(held.command("quit").last(), "OK ");
            held.close();
            break;
        }
    bool readmitted = false;
    for (auto until = Clock::now() + std::chrono::seconds(15); !readmitted && Clock::now() < until;) {
        readmitted = sandbox.connectFrom("127.0.0.2").greeting().ok();
        if (!readmitted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(readmitted);
}

TEST(PeerFloods, SlowHeadsLockOutNeitherOtherPeersNorTheProtocolIntake) {
    DaemonSandbox sandbox;
    sandbox.writeFile("http/index.html", "<html>page</html>");
    sandbox.start();
    // A wave of as many heads as are read at a time, from one address: it holds its share only.
    std::vector<ZAFClient> heads;
    for (int i = 0; i < HTTPServer::kMaxRequests; i++) heads.push_back(slowHead(sandbox, from(2)));
    const int refused = HTTPServer::kMaxRequests - HTTPServer::kMaxRequestsPerPeer;
    const std::string share = std::to_string(HTTPServer::kMaxRequestsPerPeer) +
                              " requests of 127.0.0.2 in progress, one more turned away";
    for (auto until = Clock::now() + std::chrono::seconds(20);
         sandbox.countInLog(share) < refused && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sandbox.countInLog(share), refused);
    EXPECT_EQ(webStatus(sandbox), "HTTP/1.0 200 OK");

    // Other addresses fill every slot that is left, and then some; the web side is then busy for
    // everyone, the command protocol is not.
    for (int host = 3; host < 3 + HTTPServer::kMaxRequests / HTTPServer::kMaxRequestsPerPeer; host++)
        for (int i = 0; i < HTTPServer::kMaxRequestsPerPeer; i++)
            heads.push_back(slowHead(sandbox, from(host)));
    std::string busy;
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
        busy = webStatus(sandbox);
        if (busy == "HTTP/1.0 503 Service Unavailable") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(busy, "HTTP/1.0 503 Service Unavailable");
    for (ZAFClient::Mode mode : {ZAFClient::Mode::Plain, ZAFClient::Mode::TLS}) {
        ZAFClient client = sandbox.connect(mode);
        EXPECT_EQ(client.greeting().last(), "OK connected");
        EXPECT_EQ(client.command("noop").last(), "OK ");
    }
    EXPECT_EQ(webStatus(sandbox), "HTTP/1.0 503 Service Unavailable");

    // The wave ends; the slots are free again.
    heads.clear();
    std::string after;
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
        after = webStatus(sandbox);
        if (after == "HTTP/1.0 200 OK") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(after, "HTTP/1.0 200 OK");
}

TEST(PeerFloods, LoginGuessesFromEveryAddressOfOneNetworkShareTheirPause) {
    DaemonSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.addAccount("alice").exitCode, 0);
    // One guess from each new address: the pause does not start again at its shortest.
    constexpr int kAddresses = 5;
    auto start = Clock::now();
    for (int host = 2; host < 2 + kAddresses; host++) {
        ZAFClient guesser = sandbox.connectFrom(from(host));
        ASSERT_TRUE(guesser.setProtocol(4).ok());
        EXPECT_EQ(guesser.command("login", {"alice", "guess"}).last(), "ERR Invalid password.");
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), 100 + 200 + 400 + 800 + 1600);
    // The right password is not held up.
    ZAFClient owner = sandbox.connectFrom(from(2 + kAddresses));
    ASSERT_TRUE(owner.setProtocol(4).ok());
    EXPECT_EQ(owner.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
}

// The anonymous session directories in the spool.
std::vector<std::string> anonymousSessions(const DaemonSandbox& sandbox) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("spool")))
        if (entry.path().filename().string().front() == ':') found.push_back(entry.path());
    return found;
}

bool waitForEndedConnections(const DaemonSandbox& sandbox, int count) {
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
        if (sandbox.countInLog("Server::~Server terminated") >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void leaveAnonymousSession(ZAFClient client, bool quit) {
    EXPECT_EQ(client.command("newSession").last(), "OK ");
    EXPECT_EQ(client.commandWithData("putFile a.txt 1 644 0", "a", 1).last(), "OK file stored");
    if (quit) EXPECT_EQ(client.command("quit").last(), "OK ");
}

TEST(PeerFloods, AnonymousSessionsOfEndedConnectionsAreRemovedAfterAWhile) {
    DaemonSandbox sandbox;
    sandbox.start();
    // Clients that leave with "quit" and clients that just drop the connection, each from an address
    // of its own.
    constexpr int kLeft = 40;
    for (int i = 0; i < kLeft; i++) leaveAnonymousSession(sandbox.connectFrom(from(10 + i)), i % 2 == 0);
    ASSERT_TRUE(waitForEndedConnections(sandbox, kLeft));
    std::vector<std::string> left = anonymousSessions(sandbox);
    EXPECT_EQ(left.size(), static_cast<size_t>(kLeft));  // kept for anonymousKeepMinutes (60)

    // A client that closed its session but not its connection may open it again.
    ZAFClient staying = sandbox.connectFrom(from(9));
    EXPECT_EQ(staying.command("newSession").last(), "OK ");
    EXPECT_EQ(staying.command("closeSession").last(), "OK ");
    std::vector<std::string> before = anonymousSessions(sandbox);
    ASSERT_EQ(before.size(), static_cast<size_t>(kLeft + 1));

    // An hour and a minute later, the next connection that ends takes away those of the ended
    // connections, not its own.
    timeval past[2];
    gettimeofday(&past[0], nullptr);
    past[0].tv_sec -= 61 * 60;
    past[1] = past[0];
    for (const std::string& dir : before) ASSERT_EQ(utimes(dir.c_str(), past), 0) << dir;
    leaveAnonymousSession(sandbox.connect(), true);
    ASSERT_TRUE(waitForEndedConnections(sandbox, kLeft + 1));
    std::vector<std::string> after = anonymousSessions(sandbox);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::count(left.begin(), left.end(), after[0]) + std::count(left.begin(), left.end(), after[1]),
              0);
    EXPECT_EQ(staying.command("openSession").last(), "OK ");
    EXPECT_EQ(anonymousSessions(sandbox).size(), 2u);
}

}  // namespace
