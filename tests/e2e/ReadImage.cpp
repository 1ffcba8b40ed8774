// "readImage" over the protocol: a disc in the kit's CD writer ends up as the image track of the
// client's session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;
using zaftest::readFile;

namespace {

namespace fs = std::filesystem;

TEST(ReadImage, TheDiscBecomesTheSessionsImageTrack) {
    DaemonSandbox sandbox;
    sandbox.addConfig("importImageSupport=on");
    fs::create_directories(sandbox.path("tree"));
    std::ofstream(sandbox.path("tree/hello.txt")) << "hello, disc\n";
    std::string image = sandbox.path("disc.iso");
    ASSERT_EQ(
        zaftest::runChild({"genisoimage", "-quiet", "-V", "IMPORTED", "-o", image, sandbox.path("tree")})
            .exitCode,
        0);
    sandbox.start();

    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    ASSERT_EQ(client.command("newSession", {"imported"}).last(), "OK ");
    // The reservation opens the tray for the disc; it goes in once the server waits for it.
    ZAFClient::Reply read;
    std::string failure;
    std::thread command([&] {
        try {
            read = client.command("readImage");
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    bool waiting = sandbox.waitForLog("waiting for medium");
    EXPECT_EQ(sandbox.kit({"insert", "sr0", "CD-R", "--state", "closed", "--image", image}), 0);
    command.join();
    ASSERT_TRUE(waiting && failure.empty()) << failure << "\n" << sandbox.logText();
    ASSERT_EQ(read.last(), "OK readcd success") << sandbox.logText();

    std::string track;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path("spool")))
        if (entry.path().extension() == ".iso") track = entry.path();
    ASSERT_FALSE(track.empty());
    EXPECT_EQ(readFile(track), readFile(image));
}

TEST(ReadImage, AMultiSessionDiscIsReadUpToTheEndOfItsLastSession) {
    zaftest::BurnSandbox sandbox;
    sandbox.addConfig("importImageSupport=on");
    sandbox.start();
    zaftest::FileTree all;
    for (int n = 1; n <= 3; n++) {
        zaftest::FileTree files = zaftest::sampleTree(n, 3000 * n);
        ZAFClient client = sandbox.session("part" + std::to_string(n));
        zaftest::BurnSandbox::upload(client, files);
        ASSERT_EQ(client.command("burnSession", {"multi"}).last(), "OK cdrecord success")
            << sandbox.logText();
        ASSERT_EQ(sandbox.kit({"tray", "sr0", "close"}), 0);
        all.insert(files.begin(), files.end());
    }
    ASSERT_EQ(sandbox.kitStatus("sr0", "sessions"), "3");
    std::string tracks = sandbox.kitStatus("sr0", "tracks");
    std::string lastStart = std::to_string(std::stol(tracks.substr(tracks.rfind(',') + 1)));

    ZAFClient client = sandbox.session("imported");
    ASSERT_EQ(client.command("readImage").last(), "OK readcd success") << sandbox.logText();
    std::string track;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path("spool")))
        if (entry.path().extension() == ".iso") track = entry.path();
    ASSERT_FALSE(track.empty());
    // The image is the disc from its first sector to the end of the third session: isoinfo reads the
    // last session's tree, which holds every session's files, out of it.
    std::string image = readFile(track), disc = readFile(sandbox.device("sr0"));
    ASSERT_GT(image.size(), std::stoul(lastStart) * 2048);
    EXPECT_EQ(image, disc.substr(0, image.size()));
    zaftest::ChildResult listing = zaftest::runChild({"isoinfo", "-i", track, "-T", lastStart, "-R", "-f"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    for (const auto& [name, content] : all) {
        zaftest::ChildResult file =
            zaftest::runChild({"isoinfo", "-i", track, "-T", lastStart, "-R", "-x", "/" + name});
        EXPECT_EQ(file.out, content) << name;
    }
}

}  // namespace
