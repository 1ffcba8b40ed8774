// The extended server class over the protocol: its feature lines and the protection of written media
// with the accept commands during a wait (local uploads from the server's own host: ImageIsolation).
// Media are read back with isoinfo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

namespace {

namespace fs = std::filesystem;

// Waits up to ten seconds for the tray of drive to be open.
bool trayOpens(const BurnSandbox& sandbox, const std::string& drive) {
    // A hundred polls 100 ms apart make up the ten seconds. Running out returns false rather than
    // failing here, so the caller's own check reports it.
    for (int i = 0; i < 100; i++) {
        if (sandbox.kitStatus(drive, "tray") == "open") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The "Data preparer id" isoinfo reads from the first session of the medium in drive.
std::string preparerOf(const BurnSandbox& sandbox, const std::string& drive) {
    zaftest::ChildResult info = zaftest::runChild({"isoinfo", "-d", "-i", sandbox.device(drive)});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The prefix is 18 characters long, so substr(18) leaves the bare id. A failed isoinfo run is
    // only recorded above, and the caller then gets an empty string if no such line was printed.
    for (const std::string& line : zaftest::lines(info.out))
        if (line.rfind("Data preparer id: ", 0) == 0) return line.substr(18);
    return "";
}

TEST(ServerPro, GreetingAnnouncesTheExtendedFeatures) {
    BurnSandbox sandbox;
    sandbox.addConfig("importImageSupport=on");
    sandbox.start();
    ZAFClient client = sandbox.connect();
    const ZAFClient::Reply& greeting = client.greeting();
    for (const char* line : {"HINT importImageSupport", "HINT saveImageAs", "HINT writeProtection"})
        EXPECT_TRUE(greeting.contains(line)) << line;
    bool media = false;
    // One matching line is enough: it has to start with "HINT media DVD" and hold no underscore
    // anywhere. Other media lines may be present without failing the test.
    for (const std::string& line : greeting.lines)
        media = media || (line.rfind("HINT media DVD", 0) == 0 && line.find('_') == std::string::npos);
    EXPECT_TRUE(media);
}

TEST(ServerPro, AKeyedMediumTakesOnlyAJobWithItsKey) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient first = sandbox.session("first");
    BurnSandbox::upload(first, zaftest::sampleTree(5, 2000));
    ASSERT_TRUE(first.command("setWriteProtection", {"abc"}).ok());
    ASSERT_EQ(first.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(preparerOf(sandbox, "sr0").rfind("Key: abc, ZAFserver Pro", 0), 0u)
        << preparerOf(sandbox, "sr0");

    // Another job finds the key, refuses the medium and waits; its accept key lets the medium in.
    ZAFClient second = sandbox.session("second");
    FileTree more = zaftest::sampleTree(6, 2000);
    BurnSandbox::upload(second, more);
    // The first job's medium goes back in, so that the second job meets the key "abc" on it.
    ASSERT_EQ(sandbox.kit({"tray", "sr0", "close"}), 0);
    // Sent without reading a reply, because burnSession answers only after its wait and the test
    // has to act in between.
    second.sendLine("burnSession");
    ASSERT_TRUE(sandbox.waitForLog("invalid user ID \"abc\" -> eject")) << sandbox.logText();
    EXPECT_TRUE(trayOpens(sandbox, "sr0"));
    // Sent only after the log shows the refusal, so the line arrives while burnSession is still
    // waiting. It gets no reply of its own: the next one read is the burn's.
    second.sendLine("setAcceptKey abc");
    ZAFClient::Reply appended = second.readReply();
    ASSERT_EQ(appended.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_TRUE(appended.contains("903 abc"));
    EXPECT_TRUE(appended.contains("905 invalid user ID \"abc\" -> eject"));
    EXPECT_EQ(sandbox.countInLog("Server::filterCancel: setAcceptKey2 <abc>"), 1);
    // One session from each job: the second was appended to the medium, not written to a fresh
    // one.
    EXPECT_EQ(sandbox.kitStatus("sr0", "sessions"), "2");
    EXPECT_EQ(second.command("noop").last(), "OK ");  // the accept line was used up by the wait
}

TEST(ServerPro, AJobThatWantsAKeyEjectsAMediumWithout) {
    BurnSandbox sandbox;
    sandbox.start();
    std::string image = sandbox.path("plain.iso");
    sandbox.writeFile("plain/a.txt", "a\n");
    ASSERT_EQ(zaftest::runChild({"genisoimage", "-quiet", "-o", image, sandbox.path("plain")}).exitCode, 0);
    // The image was made without any key, and the appendable state leaves room for another
    // session, so the missing key is what the job objects to.
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R", "--state", "appendable", "--image", image}), 0);
    ZAFClient client = sandbox.session("wants-key");
    BurnSandbox::upload(client, zaftest::sampleTree(7, 1000));
    ASSERT_TRUE(client.command("setRejectWithoutUserID").ok());
    client.sendLine("burnSession");
    ASSERT_TRUE(sandbox.waitForLog("no user ID -> eject")) << sandbox.logText();
    // As with an accept line, the wait takes this one, and the single reply read next belongs to
    // burnSession.
    client.sendLine("cancel");
    ZAFClient::Reply refused = client.readReply();
    EXPECT_EQ(refused.last(), "ERR reservation cancelled");
    EXPECT_TRUE(refused.contains("904 no user ID -> eject"));
    EXPECT_TRUE(trayOpens(sandbox, "sr0"));
}

}  // namespace
