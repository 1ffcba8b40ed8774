// "createImage" over the protocol: the daemon streams the image of the open session, made by the
// real genisoimage, as 701 sector lines with raw sectors and ends with "OK cdrecord success".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "KitSetup.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

TEST(CreateImage, SessionImageIsStreamedToTheClient) {
    DaemonSandbox sandbox;
    sandbox.start();
    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    ASSERT_EQ(client.command("newSession", {"disc"}).last(), "OK ");
    // After newSession, which names the volume after the session.
    ASSERT_EQ(client.command("setVolumeID", {"E2EIMAGE"}).last().substr(0, 2), "OK");
    std::string content(5000, 'z');
    client.sendLine("putFile docs/z.txt " + std::to_string(content.size()) + " 644 1700000000");
    client.sendRaw(content);
    ASSERT_TRUE(client.readReply().ok());

    client.sendLine("createImage");
    client.shutdownWrite();
    std::string bytes = client.readAll();
    std::vector<std::string> lines;
    std::string image;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        lines.push_back(line);
        if (line.rfind("701 sector ", 0) == 0) {
            image += bytes.substr(at, 2048);
            at += 2048;
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    ASSERT_GT(image.size(), 32768u + 2048u);
    EXPECT_EQ(image.size() % 2048, 0u);
    EXPECT_EQ(image.substr(32769, 5), "CD001");
    EXPECT_EQ(image.substr(32768 + 40, 8), "E2EIMAGE");
    EXPECT_NE(image.find(content), std::string::npos);
}

TEST(CreateImage, AFailingImageToolSaysWhyInTheReply) {
    DaemonSandbox sandbox;
    // xorrisofs gives two names Joliet makes one other names instead; an option it lacks fails it.
    bool xorrisofs = zaftest::imageToolIsXorrisofs();
    if (xorrisofs) sandbox.addConfig("mkisofsArgs=-no-such-option");
    sandbox.start();
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("newSession", {"names"}).last(), "OK ");
    ASSERT_TRUE(client.command("setJoliet").ok());
    // Two names that Joliet's 64 characters make one: genisoimage refuses the tree.
    const std::string c64(64, 'c');
    for (const char* last : {"1", "2"}) {
        client.sendLine("putFile " + c64 + last + " 4 644 1700000000");
        client.sendRaw("data");
        ASSERT_TRUE(client.readReply().ok());
    }
    std::string reply = client.command("createImage").last();
    EXPECT_EQ(reply.rfind("ERR can't make CD-image: ", 0), 0u) << reply;
    const char* reason = xorrisofs ? "xorriso : FAILURE : -as genisofs: Unrecognized option '-no-such-option'"
                                   : "have the same Joliet name";
    EXPECT_NE(reply.find(reason), std::string::npos) << reply;
}

}  // namespace
