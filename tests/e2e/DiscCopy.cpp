// "burnCopy" on the kit: the master in the DVD-ROM reader sr2 copied onto CD-Rs in the CD writer sr0 by
// cdrecord (-isosize) and by cdrdao, each copy read back from the kit's medium with bsdtar or, for
// audio, the kit's export and soxi.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "paths.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

namespace {

int countLinesEndingIn(const std::vector<std::string>& lines, const std::string& tail) {
    int count = 0;
    for (const std::string& line : lines)
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            count++;
    return count;
}

int countStartingWith(const ZAFClient::Reply& reply, const std::string& head) {
    int count = 0;
    for (const std::string& line : reply.lines)
        if (line.compare(0, head.size(), head) == 0) count++;
    return count;
}

class DiscCopy : public testing::Test {
  protected:
    // A closed CD-R in sr2 holding an image of tree, and a blank CD-R in sr0.
    void insertDataMaster(const FileTree& tree) {
        std::string root = sandbox.path("master-tree");
        for (const auto& [name, bytes] : tree) sandbox.writeFile("master-tree/" + name, bytes);
        std::string image = sandbox.path("master.iso");
        zaftest::ChildResult made = zaftest::runChild({"genisoimage", "-quiet", "-R", "-o", image, root});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_EQ(sandbox.kit({"insert", "sr2", "CD-R", "--state", "closed", "--image", image}), 0);
        ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    }

    BurnSandbox sandbox;
};

TEST_F(DiscCopy, CancelledWaitFreesBothDrivesThenThreeCdrecordCopiesMatchTheMaster) {
    sandbox.start();
    FileTree tree = zaftest::sampleTree(3, 50000);
    insertDataMaster(tree);
    ZAFClient client = sandbox.session("copy");

    // No medium for the target: the wait for it is cancelled.
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    client.sendLine("burnCopy");
    ASSERT_TRUE(sandbox.waitForLog("writer reserved - waiting for")) << sandbox.logText();
    client.sendLine("cancel");
    EXPECT_EQ(client.readReply().last(), "ERR reservation cancelled");
    EXPECT_EQ(sandbox.kitStatus("sr2", "tray"), "open");  // the master's tray as the copy leaves it

    // The same drives serve the next job: three copies, each on a fresh CD-R put in once the copy
    // before it was read back.
    ASSERT_EQ(
        sandbox.kit({"insert", "sr2", "CD-R", "--state", "closed", "--image", sandbox.path("master.iso")}),
        0);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    ASSERT_TRUE(client.command("setCopies", {"3"}).ok());
    ZAFClient::Reply copied;
    std::thread job([&] { copied = client.command("burnCopy"); });
    std::vector<FileTree> copies;
    for (int k = 1; k < 3; k++) {
        bool done = sandbox.waitForLog("cdrecord success (copy " + std::to_string(k) + ")", 60000);
        EXPECT_TRUE(done) << sandbox.logText();
        if (!done) break;
        copies.push_back(sandbox.discFiles("sr0"));
        EXPECT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    }
    job.join();
    ASSERT_EQ(copied.last(), "OK cdrecord success") << sandbox.logText();
    copies.push_back(sandbox.discFiles("sr0"));
    for (const FileTree& copy : copies) EXPECT_EQ(copy, tree);

    EXPECT_EQ(countStartingWith(copied, "INFO Please insert the master CD into the drive No. "), 1);
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1 + 3);
    for (int k = 1; k <= 3; k++)
        EXPECT_EQ(sandbox.countInLog("cdrecord success (copy " + std::to_string(k) + ")"), 1) << k;
    EXPECT_EQ(sandbox.countInLog("-isosize"), 3);
    EXPECT_EQ(countLinesEndingIn(sandbox.sessionsLog(), " C OK"), 3);
    EXPECT_EQ(sandbox.kitStatus("sr2", "tray"), "open");
}

TEST_F(DiscCopy, ACopyCancelledWhileWaitingForTheMastersDriveTakesNothing) {
    sandbox.start();
    FileTree tree = zaftest::sampleTree(2, 20000);
    insertDataMaster(tree);
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    ZAFClient first = sandbox.session("first");
    ZAFClient second = sandbox.session("second");
    // The first copy holds the master's drive and the target while it waits for a blank medium.
    first.sendLine("burnCopy");
    ASSERT_TRUE(sandbox.waitForLog("writer reserved - waiting for")) << sandbox.logText();
    second.sendLine("burnCopy");
    std::string line;
    while (second.readLine(line) && line != "HINT rank 1") {
    }
    ASSERT_EQ(line, "HINT rank 1") << sandbox.logText();
    second.sendLine("cancel");
    EXPECT_EQ(second.readReply().last(), "ERR waiting for reader cancelled");
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
    EXPECT_TRUE(second.command("noop").ok());

    // The first copy goes on as if the second had never asked.
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    EXPECT_EQ(first.readReply().last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
}

TEST_F(DiscCopy, CdrdaoVerifiesDataMastersOnlyAndItsFailureFailsTheCopy) {
    sandbox.addConfig("cdrdao=on");
    sandbox.start();
    FileTree tree = zaftest::sampleTree(4, 30000);
    insertDataMaster(tree);
    ZAFClient client = sandbox.session("cdrdao", 6);
    ASSERT_TRUE(client.command("setVerify").ok());

    ZAFClient::Reply data = client.command("burnCopy");
    ASSERT_EQ(data.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_TRUE(data.contains("HINT verifying"));
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);

    // An audio master: copied, not compared.
    std::string wav = sandbox.path("tone.wav");
    ASSERT_EQ(zaftest::runChild(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.5", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(sandbox.kit({"insert", "sr2", "CD-R", "--audio", wav}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    ZAFClient::Reply audio = client.command("burnCopy");
    ASSERT_EQ(audio.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_FALSE(audio.contains("HINT verifying"));
    EXPECT_EQ(sandbox.trackSamples("sr0", 1), sandbox.trackSamples("sr2", 1));

    // cdrdao gives up: the copy fails with its last error line and is logged as failed.
    insertDataMaster(tree);
    ASSERT_EQ(sandbox.kit({"fault", "sr0", "pca-error", "1"}), 0);
    EXPECT_EQ(client.command("burnCopy").last(), "ERR On-the-fly CD copying failed.");
    std::vector<std::string> log = sandbox.sessionsLog();
    EXPECT_EQ(countLinesEndingIn(log, " C OK"), 2);
    EXPECT_EQ(countLinesEndingIn(log, " C On-the-fly_CD_copying_failed."), 1);
    EXPECT_EQ(sandbox.countInLog("cdrdao success"), 2);
}

}  // namespace
