// Burn jobs beside each other on the kit's writers: copies on two writers, blanking, a client that
// cancels while it waits behind another job, and a client that leaves while its disc is written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DiscOperator.h"
#include "EditorLogin.h"
#include "TempDir.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

namespace {

// Reads lines until one equals line; false at the end of the stream.
bool readUntil(ZAFClient& client, const std::string& line) {
    std::string got;
    while (client.readLine(got))
        if (got == line) return true;
    return false;
}

TEST(BurnJobs, ThreeCopiesOnTwoWritersEachAnsweredInTurn) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "CD-R"}), 0);
    ZAFClient client = sandbox.session("copies", 6);
    FileTree tree = zaftest::sampleTree(3, 40000);
    BurnSandbox::upload(client, tree);
    ASSERT_TRUE(client.command("setCopies", {"3"}).ok());
    std::vector<FileTree> discs;
    ZAFClient::Reply burnt;
    {
        zaftest::DiscOperator person(sandbox, {"sr0", "sr1"}, "CD-R");
        burnt = client.command("burnSession");
        discs = person.discs();
    }
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    std::vector<std::string> copies;
    for (const std::string& line : burnt.lines)
        if (line.find("101 cdrecord success (copy ") != std::string::npos) copies.push_back(line);
    ASSERT_EQ(copies.size(), 3u);
    for (int n = 1; n <= 3; n++) {
        const std::string& line = copies[n - 1];
        EXPECT_TRUE(line.rfind("W1 101 ", 0) == 0 || line.rfind("W2 101 ", 0) == 0) << line;
        EXPECT_NE(line.find("(copy " + std::to_string(n) + ")"), std::string::npos) << line;
    }
    // Two threads: the connection's own and one worker (key connection * 100 + 1), on both writers.
    EXPECT_EQ(sandbox.countInLog("01 ready"), 1);
    EXPECT_GE(sandbox.countInLog("\"tsize="), 3);
    ASSERT_EQ(discs.size(), 3u);
    for (const FileTree& disc : discs) EXPECT_EQ(disc, tree);
}

// A picked writer is the only one the job waits for, whether named by its number or by its device,
// even while the first writer stands free with a blank CD-R.
TEST(BurnJobs, APickedWriterIsTheOnlyOneTheJobTakes) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"take", "sr1"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "CD-R"}), 0);
    ZAFClient client = sandbox.session("picked", 6);
    FileTree tree = zaftest::sampleTree(6, 30);
    BurnSandbox::upload(client, tree);
    EXPECT_EQ(client.command("setWriter", {"9"}).last(), "ERR unknown writer 9");
    EXPECT_EQ(client.command("setWriter", {sandbox.device("sr7")}).last(),
              "ERR unknown writer " + sandbox.device("sr7"));
    ASSERT_TRUE(client.command("setWriter", {"2"}).ok());
    ZAFClient::Reply burnt = client.command("burnSession");
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.discFiles("sr1"), tree);
    EXPECT_EQ(sandbox.kitStatus("sr0", "state"), "blank");

    // By device, and a medium the picked writer cannot write is refused at once.
    for (const char* medium : {"DVD+RW", "CD-R"}) {
        // A session of its own each time: the server may not yet have seen the last connection go.
        ZAFClient next = sandbox.session(std::string("again-") + (medium[0] == 'D' ? "dvd" : "cd"), 6);
        BurnSandbox::upload(next, tree);
        ASSERT_TRUE(next.command("setWriter", {sandbox.device("sr0")}).ok());
        ASSERT_TRUE(next.command("setMedium", {medium}).ok());
        ZAFClient::Reply again = next.command("burnSession");
        if (std::string(medium) == "DVD+RW")
            EXPECT_EQ(again.last(), "ERR Writer 1 cannot write 1x DVD+RW!");
        else
            ASSERT_EQ(again.last(), "OK cdrecord success") << sandbox.logText();
    }
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
}

TEST(BurnJobs, BlankFastAllAndAnUnknownMode) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient client = sandbox.session("blank");
    for (const char* mode : {"fast", "all"}) {
        ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
        ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-RW", "--state", "appendable"}), 0);
        ZAFClient::Reply blanked = client.command("blank", {mode});
        EXPECT_EQ(blanked.last(), "OK cdrecord success") << mode << "\n" << sandbox.logText();
        EXPECT_TRUE(blanked.contains("HINT cdrecord started"));
        EXPECT_EQ(sandbox.kitStatus("sr0", "state"), "blank") << mode;
        EXPECT_EQ(sandbox.countInLog(std::string("blank=") + mode), 1);
    }
    ASSERT_EQ(sandbox.kit({"tray", "sr0", "close"}), 0);
    ZAFClient::Reply unknown = client.command("blank", {"everything"});
    EXPECT_TRUE(unknown.err()) << unknown.last();
    EXPECT_EQ(sandbox.countInLog("blank=help"), 1);
    EXPECT_EQ(sandbox.kitStatus("sr0", "medium"), "CD-RW");
    // The failed blank's error is the writer's last error, as the status page shows it.
    std::string status = zaftest::httpGet(sandbox.port(), "/status.json");
    nlohmann::json document = nlohmann::json::parse(status.substr(status.find("\r\n\r\n") + 4));
    EXPECT_EQ(document["writers"][0]["lastError"], unknown.last().substr(4)) << document.dump();
}

// After its answer a blank leaves the drive alone: with the autoloader, asking the drive once more
// would have the robot swap the blanked CD-RW for a fresh CD-R, which the server then ejected.
TEST(BurnJobs, TheDriveIsLeftAloneOnceTheBlankHasAnswered) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-RW", "--state", "appendable"}), 0);
    ASSERT_EQ(sandbox.kit({"set", "autoloader", "on"}), 0);
    ZAFClient client = sandbox.session("blank");
    ASSERT_EQ(client.command("blank", {"fast"}).last(), "OK cdrecord success") << sandbox.logText();
    ASSERT_EQ(client.command("noop").last(), "OK ");  // the job has ended on the connection's thread
    EXPECT_EQ(sandbox.kitStatus("sr0", "tray"), "open");
    EXPECT_EQ(sandbox.kitStatus("sr0", "medium"), "CD-RW");
    EXPECT_EQ(sandbox.kitStatus("sr0", "state"), "blank");
}

TEST(BurnJobs, NoopThenCancelWhileQueuedEndsTheWaitAndNeverTakesTheWriter) {
    BurnSandbox sandbox;
    // One writer, so that the second job queues behind the first.
    sandbox.addConfig("devices=(" + sandbox.device("sr0") + " " + sandbox.device("sr0") + ")");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);  // the first job waits for a medium
    ZAFClient first = sandbox.session("first");
    BurnSandbox::upload(first, zaftest::sampleTree(4, 100));
    first.sendLine("burnSession");
    ASSERT_TRUE(readUntil(first, "HINT writer reserved"));

    ZAFClient second = sandbox.session("second");
    BurnSandbox::upload(second, zaftest::sampleTree(5, 100));
    second.sendLine("burnSession");
    ASSERT_TRUE(readUntil(second, "HINT rank 1"));
    second.sendLine("noop");
    second.sendLine("cancel");
    EXPECT_EQ(second.readReply().last(), "ERR waiting for writer cancelled");
    EXPECT_EQ(second.readReply().last(), "OK ");  // the noop, answered after the job

    first.sendLine("cancel");
    EXPECT_EQ(first.readReply().last(), "ERR reservation cancelled");
    // Only the first job ever held the writer; the second left the queue at once.
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
    EXPECT_EQ(second.command("noop").last(), "OK ");
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
}

TEST(BurnJobs, AClientThatLeavesMidWriteStillGetsItsDiscWritten) {
    BurnSandbox sandbox;
    sandbox.addConfig("defaultSpeed=48");
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);  // paced: the write takes a few seconds
    FileTree tree = zaftest::sampleTree(6, 1500000);
    {
        ZAFClient client = sandbox.session("leaving");
        BurnSandbox::upload(client, tree);
        client.sendLine("burnSession");
        ASSERT_TRUE(readUntil(client, "HINT cdrecord started"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The job ends before the connection notices that its client is gone.
    ASSERT_TRUE(sandbox.waitForLog("fgets(..., inStream) == NULL", 60000)) << sandbox.logText();
    EXPECT_EQ(sandbox.countInLog("cdrecord success"), 1);
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
    ASSERT_EQ(sandbox.sessionsLog().size(), 1u);
    EXPECT_NE(sandbox.sessionsLog()[0].find(" S OK"), std::string::npos) << sandbox.sessionsLog()[0];
}

}  // namespace
