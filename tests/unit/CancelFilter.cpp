// The lines a client sends while its job waits: cancel, the accept commands and their effect on the
// job's options, lines for the command loop, and the routing of "W" lines to the thread that holds
// that writer through the writers' mailboxes.
#include "burn/hold/CancelFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "RecordingClient.h"
#include "burn/writers/WriterTable.h"

namespace {

TEST(CancelFilter, AddressedWritersCountFromOneAboveProtocolFive) {
    struct Case {
        const char* line;
        int protocol;
        int writer;
        const char* rest;
    };
    const Case cases[] = {
        {"W1 setAcceptKey xyz", 6, 0, "setAcceptKey xyz"},
        {"W1 setAcceptKey xyz", 5, 1, "setAcceptKey xyz"},
        {"W12\tcancel", 6, 11, "cancel"},
        {"W cancel", 6, -1, ""},
        {"Wx cancel", 6, -1, ""},
        {"setAcceptKey W1", 6, -1, ""},
    };
    for (const Case& c : cases) {
        const char* rest = "";
        EXPECT_EQ(addressedWriter(c.line, c.protocol, &rest), c.writer) << c.line;
        if (c.writer >= 0) {
            EXPECT_STREQ(rest, c.rest) << c.line;
        }
    }
    EXPECT_TRUE(isWaitCommand("CANCEL"));
    EXPECT_TRUE(isWaitCommand("setacceptemptycd"));
    EXPECT_FALSE(isWaitCommand("setBurnOffline"));
    EXPECT_FALSE(isWaitCommand("noop"));
}

TEST(CancelFilter, AcceptCommandsChangeTheWaitingJob) {
    zaftest::RecordingClient client;
    JobOptions& options = client.options;
    options.rejectEmptyCD = options.rejectWithoutUserID = true;
    EXPECT_EQ(applyWaitLine(client, nullptr, "setAcceptEmptyCD"), WaitLine::kGoesOn);
    EXPECT_FALSE(options.rejectEmptyCD);
    EXPECT_EQ(applyWaitLine(client, nullptr, "setAcceptWithoutUserID"), WaitLine::kGoesOn);
    EXPECT_FALSE(options.rejectWithoutUserID);
    EXPECT_EQ(applyWaitLine(client, nullptr, "setAcceptKey2 xyz"), WaitLine::kGoesOn);
    EXPECT_STREQ(options.acceptKey.cStr(), "xyz");
    EXPECT_EQ(applyWaitLine(client, nullptr, "setAcceptKey"), WaitLine::kGoesOn);
    EXPECT_STREQ(options.acceptKey.cStr(), "default");
    EXPECT_EQ(applyWaitLine(client, nullptr, ("setAcceptKey " + std::string(40, 'k')).c_str()),
              WaitLine::kGoesOn);
    EXPECT_EQ(options.acceptKey.length(), 32);
    EXPECT_EQ(options.writeProtectionKey.length(), 0);  // only the key the medium must carry
    EXPECT_EQ(applyWaitLine(client, nullptr, "cancel now"), WaitLine::kCancelled);
    EXPECT_EQ(applyWaitLine(client, nullptr, "noop"), WaitLine::kForCommandLoop);

    // Going offline releases the client once; the line still runs as a command afterwards.
    EXPECT_EQ(applyWaitLine(client, nullptr, "setBurnOffline"), WaitLine::kForCommandLoop);
    EXPECT_TRUE(options.burnOffline);
    EXPECT_TRUE(client.repliesOff);
    ASSERT_EQ(client.lines.size(), 1u);
    EXPECT_EQ(client.lines[0].text, "burning offline");
}

// The connection's thread holds writer 0, a copy worker writer 1; writer 2 is another job's.
class Routing : public testing::Test {
  protected:
    void SetUp() override {
        client.options.protocol = 6;
        hold(0, &client);
        std::thread worker([&] { hold(1, &client); });
        worker.join();
        zaftest::RecordingClient other;
        hold(2, &other);
        gWriterTable[2].client = nullptr;
    }
    void TearDown() override {
        String ignored;
        for (WriterEntry& entry : gWriterTable) {
            entry.state = kWriterFree;
            entry.clearOwner();
            entry.client = nullptr;
            entry.takeMail(ignored);
            entry.medium.reset();
        }
    }
    static void hold(int writer, BurnClient* holder) {
        WriterEntry& entry = gWriterTable[writer];
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        entry.client = holder;
    }
    bool filter(const char* line) {
        client.clientLines.push_back(line);
        return client.filterCancel();
    }

    zaftest::RecordingClient client;
};

TEST_F(Routing, ALineGoesToTheThreadThatHoldsItsWriter) {
    String mail;
    // Writer 1 is the worker's: its cancel waits in the mailbox and does not end this thread's wait.
    EXPECT_FALSE(filter("W2 cancel"));
    ASSERT_TRUE(gWriterTable[1].takeMail(mail));
    EXPECT_STREQ(mail.cStr(), "cancel");
    // Writer 0 is this thread's own.
    EXPECT_TRUE(filter("W1 cancel"));
    EXPECT_FALSE(filter("W1 setAcceptWithoutUserID"));
    EXPECT_TRUE(client.pendingLines.empty());
    // Another job's writer, a writer nobody holds, and a command that is no wait's: the command loop's.
    EXPECT_FALSE(filter("W3 cancel"));
    EXPECT_FALSE(filter("W9 cancel"));
    EXPECT_FALSE(filter("W2 noop"));
    EXPECT_FALSE(filter("W1 noop"));
    EXPECT_EQ(client.pendingLines, (std::deque<std::string>{"W3 cancel", "W9 cancel", "W2 noop", "noop"}));
    EXPECT_FALSE(gWriterTable[2].takeMail(mail));
    EXPECT_FALSE(gWriterTable[8].takeMail(mail));
}

TEST_F(Routing, AWorkerTakesItsMailInItsNextRound) {
    gWriterTable[1].putMail("setAcceptEmptyCD");
    client.options.rejectEmptyCD = true;
    int first = -1, second = -1;
    std::thread worker([&] {
        gWriterTable[1].setOwnerToCaller();
        first = client.waitRound(1);
        gWriterTable[1].putMail("cancel");
        second = client.waitRound(1);
    });
    worker.join();
    EXPECT_EQ(first, 0);
    EXPECT_FALSE(client.options.rejectEmptyCD);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(client.burnJob().cancelled);  // the other copies keep waiting
}

TEST_F(Routing, SetAcceptMediumTakesTheMediumOfTheWriterItIsFor) {
    gWriterTable[0].medium.mediumType = "CD-RW";
    gWriterTable[1].medium.mediumType = "DVD+R";
    gWriterTable[1].putMail("setAcceptMedium");
    std::thread worker([&] {
        gWriterTable[1].setOwnerToCaller();
        client.waitRound(1);
    });
    worker.join();
    EXPECT_STREQ(client.options.medium.cStr(), "DVD+R");
    EXPECT_FALSE(filter("W1 setAcceptMedium"));
    EXPECT_STREQ(client.options.medium.cStr(), "CD-RW");
}

}  // namespace
