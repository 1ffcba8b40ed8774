// "readImage" over the protocol: a disc in the kit's CD writer ends up as the image track of the
// client's session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;
using zaftest::readFile;

namespace {

namespace fs = std::filesystem;

// Runs "readImage" and puts the disc image into the writer once the server waits for a medium.
ZAFClient::Reply readDisc(DaemonSandbox& sandbox, ZAFClient& client, const std::string& image) {
    ZAFClient::Reply read;
    std::string failure;
    // The command blocks until the disc has been read, so it runs on its own thread while this one
    // inserts the disc. An exception leaving a thread function would end the whole test program,
    // so its text is kept in failure. Both read and failure are looked at only after the join.
    std::thread command([&] {
        try {
            read = client.command("readImage");
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // A timeout is just remembered here: the insert and the join must still happen, because
    // destroying a thread that was not joined terminates the program.
    bool waiting = sandbox.waitForLog("waiting for medium");
    EXPECT_EQ(sandbox.kit({"insert", "sr0", "CD-R", "--state", "closed", "--image", image}), 0);
    command.join();
    EXPECT_TRUE(waiting && failure.empty()) << failure << "\n" << sandbox.logText();
    return read;
}

// An ISO 9660 image of one file of the given size.
std::string makeImage(DaemonSandbox& sandbox, const std::string& name, size_t bytes) {
    fs::create_directories(sandbox.path(name + "-tree"));
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before genisoimage reads the tree.
    std::ofstream(sandbox.path(name + "-tree/data.bin")) << std::string(bytes, 'd');
    std::string image = sandbox.path(name + ".iso");
    EXPECT_EQ(
        zaftest::runChild({"genisoimage", "-quiet", "-o", image, sandbox.path(name + "-tree")}).exitCode, 0);
    return image;
}

// The names in the session directories of the spool, but the info and key files.
std::vector<std::string> sessionEntries(const DaemonSandbox& sandbox) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path("spool")))
        if (entry.path().filename() != "ZAFserver.info" && entry.path().filename() != "ZAFserver.key" &&
            !entry.is_directory())
            names.push_back(fs::relative(entry.path(), sandbox.path("spool")));
    // Directory iteration has no fixed order; sorting lets the tests address entries by index,
    // with track001/before ahead of track002.iso.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadImage, ADiscThatClaimsMoreThanItHoldsLeavesNoPartialTrack) {
    DaemonSandbox sandbox;
    sandbox.addConfig("importImageSupport=on");
    std::string image = makeImage(sandbox, "disc", 300000);
    // The volume size of the primary volume descriptor (both byte orders) says 1000 sectors more.
    std::string bytes = readFile(image);
    unsigned sectors = 0;
    // The descriptor is sector 16, at byte 16 * 2048 = 32768. Bytes 80 to 83 hold the size with
    // the low byte first, so the loop starts at the highest: 2C 01 00 00 gives 0x12C = 300. The
    // cast keeps bytes from 128 on from turning negative.
    for (int i = 3; i >= 0; i--) sectors = sectors << 8 | static_cast<unsigned char>(bytes[32768 + 80 + i]);
    sectors += 1000;
    for (int i = 0; i < 4; i++) {
        // The low-byte-first copy fills bytes 80 to 83 upwards, the high-byte-first copy 87 down
        // to 84. For 1300 = 0x514 they become 14 05 00 00 and 00 00 05 14.
        bytes[32768 + 80 + i] = static_cast<char>(sectors >> (8 * i));
        bytes[32768 + 87 - i] = static_cast<char>(sectors >> (8 * i));
    }
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    sandbox.start();
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("newSession").last(), "OK ");
    // This file occupies track001 and must survive: the failed read may remove its own track but
    // nothing else of the session.
    ASSERT_EQ(client.commandWithData("putFile before 6 644 0", "before", 6).last(), "OK file stored");
    EXPECT_EQ(readDisc(sandbox, client, image).last(), "ERR readcd failed");
    std::vector<std::string> entries = sessionEntries(sandbox);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(fs::path(entries[0]).filename(), "before");
    // The image track's number went back: the session's next entry is track002.
    ASSERT_EQ(client.command("openSession").last(), "OK ");
    ASSERT_EQ(client.command("putTrack", {"iso", "0"}).last(), "OK file stored");
    entries = sessionEntries(sandbox);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(fs::path(entries[1]).filename(), "track002.iso");
}

TEST(ReadImage, ADiscBeyondTheSpoolsRoomIsRefusedBeforeReading) {
    DaemonSandbox sandbox;
    sandbox.addConfig("importImageSupport=on");
    // Neither upload breaks the limit alone: the dummy of 1200000 bytes and the image of somewhat
    // over 1000000 exceed 2 MB only together.
    sandbox.addConfig("maxMBytesInSpoolDir=2");
    std::string image = makeImage(sandbox, "disc", 1000000);
    sandbox.start();
    ASSERT_EQ(sandbox.addAccount("alice").exitCode, 0);
    {
        ZAFClient alice = sandbox.connect();
        ASSERT_TRUE(alice.setProtocol(4).ok());
        ASSERT_EQ(alice.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
        EXPECT_EQ(alice.command("newSession", {"stored"}).last(), "OK ");
        EXPECT_EQ(alice.command("putDummy", {"kept", "1200000", "644", "0", "t"}).last(), "OK dummy created");
        EXPECT_EQ(alice.command("closeSession").last(), "OK ");
    }
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("newSession").last(), "OK ");
    EXPECT_EQ(readDisc(sandbox, client, image).last(), "ERR out of disk space");
    // The stored session outlives alice's connection and still counts. Directories are not listed,
    // so this shows that the refused read left no file behind.
    EXPECT_EQ(sessionEntries(sandbox), std::vector<std::string>{"alice-stored/track001/kept"});
    // Only the probe of the volume size ran.
    EXPECT_EQ(sandbox.countInLog("Server::run_readcd("), 1);
}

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
    ZAFClient::Reply read = readDisc(sandbox, client, image);
    ASSERT_EQ(read.last(), "OK readcd success") << sandbox.logText();

    std::string track;
    // The source disc.iso lies outside the spool, so an .iso found here is the imported track.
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
    // Each pass appends one session to the same disc; "multi" keeps it open for the next one.
    for (int n = 1; n <= 3; n++) {
        zaftest::FileTree files = zaftest::sampleTree(n, 3000 * n);
        ZAFClient client = sandbox.session("part" + std::to_string(n));
        zaftest::BurnSandbox::upload(client, files);
        ASSERT_EQ(client.command("burnSession", {"multi"}).last(), "OK cdrecord success")
            << sandbox.logText();
        // The disc has to be back in the drive for the next burn and, after the third pass, for
        // readImage, which is therefore called directly without readDisc inserting anything.
        ASSERT_EQ(sandbox.kit({"tray", "sr0", "close"}), 0);
        all.insert(files.begin(), files.end());
    }
    ASSERT_EQ(sandbox.kitStatus("sr0", "sessions"), "3");
    std::string tracks = sandbox.kitStatus("sr0", "tracks");
    // The last number of the comma-separated list is the start sector of the last session:
    // "0,12000,19000" would give "19000". Going through stol drops whatever follows the digits.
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
    // The comparison below covers just the image's own length, so a short or empty image would
    // pass it. This check demands data beyond the last session's start, at 2048 bytes a sector.
    ASSERT_GT(image.size(), std::stoul(lastStart) * 2048);
    EXPECT_EQ(image, disc.substr(0, image.size()));
    zaftest::ChildResult listing = zaftest::runChild({"isoinfo", "-i", track, "-T", lastStart, "-R", "-f"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    for (const auto& [name, content] : all) {
        // With -T isoinfo takes the volume descriptor of the session starting at that sector, not
        // the first one. -R looks files up by their Rock Ridge names, which keep the uploaded
        // spelling, and -x writes the content to standard output.
        zaftest::ChildResult file =
            zaftest::runChild({"isoinfo", "-i", track, "-T", lastStart, "-R", "-x", "/" + name});
        EXPECT_EQ(file.out, content) << name;
    }
}

}  // namespace
