// "burnSession" on the kit's CD writer: data CDs made on the fly and from the writer's image file, a
// second session on an open CD, and audio CDs from MP3, Ogg and WAV uploads, each read back from the
// kit's medium with bsdtar, isoinfo or soxi.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

namespace {

// The daemon's children (tools left running would show here).
std::vector<std::string> childrenOf(int pid) {
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    return zaftest::lines(zaftest::readFile(task + "/children"));
}

bool hasLineEndingIn(const std::vector<std::string>& lines, const std::string& tail) {
    for (const std::string& line : lines)
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

TEST(BurnSession, DataCDOnTheFlyHoldsTheUploadedTreeAndIsVerified) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient client = sandbox.session("onthefly");
    FileTree tree = zaftest::sampleTree(1, 70000);
    BurnSandbox::upload(client, tree);
    ASSERT_TRUE(client.command("setVerify").ok());
    ZAFClient::Reply burnt = client.command("burnSession");
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    for (const char* hint : {"HINT writer reserved", "HINT CD detected", "HINT making image", "HINT image ready",
                             "HINT cdrecord started", "HINT verifying"})
        EXPECT_TRUE(burnt.contains(hint)) << hint;
    EXPECT_EQ(sandbox.countInLog("-print-size"), 1);
    EXPECT_EQ(sandbox.countInLog("-waiti"), 1);
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
    EXPECT_EQ(sandbox.kitStatus("sr0", "state"), "appendable");  // protocol 4 keeps the disc open
    EXPECT_TRUE(hasLineEndingIn(sandbox.sessionsLog(), " S OK"));
    // The session was closed with the burn: an upload has nowhere to go.
    EXPECT_EQ(client.command("mkdir", {"later", "755", "0"}).last(), "ERR no open session");
    EXPECT_TRUE(childrenOf(sandbox.pid()).empty());
}

}  // namespace
