// What one peer can take from the others, done as an attacker does it: connections that keep their
// places alive with "noop". Each attacker speaks from an address of its own on the loopback net
// (127.0.0.2 and up), the bystander from 127.0.0.1; afterwards the bystander is served.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"

using zaftest::DaemonSandbox;

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace
