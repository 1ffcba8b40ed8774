// "readImage" over the protocol: a disc in the kit's CD writer ends up as the image track of the
// client's session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

}  // namespace
