// The comparison of a written medium with its source and the readcd reads, against the virtual
// writer kit's CD writer: a medium the kit wrote verifies, one written with a flipped byte fails with
// the tool's last line, jobs with the laser off are never compared; the progress arithmetic; the
// probe for the ISO 9660 size and the copy of a disc into a session's image track.
#include "burn/tools/Verification.h"
#include "KitUnitEnvironment.h"
#include "RecordingClient.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ChildRun.h"
#include "KitSetup.h"
#include "ThrownMessage.h"
#include "burn/tools/DiscRead.h"
#include "burn/tools/MediumInspection.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "paths.h"
#include "spool/File.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace {

using namespace kitunit;
using zaftest::readFile;

std::string run(const std::vector<std::string>& argv) {
    zaftest::ChildResult r = zaftest::runChild(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    return r.out;
}

// A connection holding the kit's CD writer sr0, with an ISO 9660 image made from a small tree.
class Verification : public testing::Test {
  protected:
    void SetUp() override {
        setItem("cdrecordInternalPath", kitBin("cdrecord"));
        setItem("readcdInternalPath", kitBin("readcd"));
        std::filesystem::create_directories(sandbox + "/spool");
        setItem("spoolDir", sandbox + "/spool");
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        gConfig.writerCount = 1;
        device = kitState + "/dev/sr0";
        gConfig.writers[0].writer = device.c_str();
        gConfig.writers[0].writerRawDevice = device.c_str();
        gConfig.writers[0].key = "verifytest";
        tree = sandbox + "/tree";
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/hello.txt") << "hello, disc\n";
        image = sandbox + "/master.iso";
        run({"genisoimage", "-quiet", "-V", "KITVOLUME", "-o", image, tree});
        client.accountId = "alice";
        gConfig.laser = true;
        WriterEntry& entry = gWriterTable[0];
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        entry.medium.reset();
    }
    void TearDown() override {
        for (WriterEntry& entry : gWriterTable) {
            entry.state = kWriterFree;
            entry.clearOwner();
        }
        gConfig.writerCount = 0;
        Store::deleteShared();
    }

    // Writes the image to the blank CD in sr0 with the kit's cdrecord.
    void burnImage() {
        kit({"insert", "sr0", "CD-R", "--state", "blank"});
        run({kitBin("cdrecord"), "dev=" + device, "-data", image});
    }
    std::string received() { return client.takeWire(); }

    std::string device, tree, image;
    zaftest::RecordingClient client;
    ::Verification verification;
};

TEST_F(Verification, AMediumTheKitWroteMatchesItsImage) {
    burnImage();
    verification.verify(client, gWriterTable[0], image.c_str());
    EXPECT_EQ(gWriterTable[0].state.load(), kWriterVerifying);
    std::string lines = received();
    EXPECT_NE(lines.find("verifying"), std::string::npos) << lines;
    // The tray was cycled (the flag stays set for the next job).
    EXPECT_TRUE(verification.reloadBeforeVerify);
}

TEST_F(Verification, AFlippedByteFailsWithTheToolsLastLine) {
    kit({"fault", "sr0", "verify-mismatch", "1"});
    burnImage();
    std::string message =
        zaftest::thrownMessage([&] { verification.verify(client, gWriterTable[0], image.c_str()); });
    EXPECT_FALSE(message.empty());
    EXPECT_NE(received().find(message), std::string::npos) << message;
}

TEST_F(Verification, NothingIsComparedWithTheLaserOff) {
    burnImage();
    kit({"fault", "sr0", "verify-mismatch", "1"});
    for (int round = 0; round < 2; round++) {
        client.options.laserOff = round == 0;
        gConfig.laser = round != 0 ? false : true;
        verification.verify(client, gWriterTable[0], "/nonexistent.iso");
        EXPECT_EQ(gWriterTable[0].state.load(), kWriterReserved);
    }
}

TEST_F(Verification, AReloadingBurnSkipsOneTrayCycle) {
    burnImage();
    verification.reloadBeforeVerify = false;
    verification.verify(client, gWriterTable[0], image.c_str());
    EXPECT_TRUE(verification.reloadBeforeVerify);
}

TEST(VerifyPercent, FollowsTheBurnsBlockCount) {
    struct Case {
        int megabytes, current, remaining, sectorSize, percent;
    } cases[] = {
        {350, 179200, 0, 2048, 100},  // exactly 350 MB burnt
        {175, 179200, 0, 2048, 50},
        {350, 0, 0, 2048, 350},      // unknown counts: the megabyte count
        {10, 1000, 2000, 2048, 10},  // no block difference
    };
    for (const Case& c : cases) {
        MediumInfo medium;
        medium.blocksCurrent = c.current;
        medium.blocksRemaining = c.remaining;
        medium.sectorSize = c.sectorSize;
        EXPECT_EQ(verifyPercent(c.megabytes, medium), c.percent) << c.megabytes << " MB";
    }
}

TEST(IsoVolumeSectors, ReadsThePrimaryVolumeDescriptor) {
    unsigned char sector[2048] = {};
    EXPECT_EQ(isoVolumeSectors(sector), -1);
    sector[0] = 1;
    EXPECT_EQ(isoVolumeSectors(sector), -1);  // no "CD001"
    std::memcpy(sector + 1, "CD001", 5);
    unsigned blocks = 300000;
    for (int i = 0; i < 4; i++) sector[80 + i] = static_cast<unsigned char>(blocks >> (8 * i));
    sector[128] = 0x00;
    sector[129] = 0x08;  // 2048
    EXPECT_EQ(isoVolumeSectors(sector), 300000);
    // The largest sizes do not overflow.
    std::memset(sector + 80, 0xff, 4);
    EXPECT_EQ(isoVolumeSectors(sector), 0xffffffffLL);
}

TEST(IsoVolumeSectors, AFurtherSessionEndsWhereItsSizeCountsFrom) {
    // A descriptor whose size counts past its root directory counts from the disc's start
    // (a first session, or a tool that counts so); a smaller one from its session's start.
    struct Case {
        unsigned size, root;
        long long start, end;
    };
    const Case cases[] = {{183, 20, 0, 183}, {196, 19348, 19328, 19524}, {19524, 19348, 19328, 19524}};
    for (const Case& c : cases) {
        unsigned char sector[2048] = {1, 'C', 'D', '0', '0', '1'};
        for (int i = 0; i < 4; i++) {
            sector[80 + i] = static_cast<unsigned char>(c.size >> (8 * i));
            sector[158 + i] = static_cast<unsigned char>(c.root >> (8 * i));
        }
        sector[129] = 0x08;
        EXPECT_EQ(isoVolumeEnd(sector, c.start), c.end) << c.size << " from " << c.start;
    }
    unsigned char none[2048] = {};
    EXPECT_EQ(isoVolumeEnd(none, 100), -1);
}

TEST_F(Verification, ReadcdProbesTheSizeAndCopiesTheDiscIntoTheSession) {
    burnImage();
    long long imageSectors = static_cast<long long>(std::filesystem::file_size(image)) / 2048;
    EXPECT_EQ(run_readcd(client, gWriterTable[0], 0, 0), imageSectors);

    Store::recreateShared();
    client.session = Store::shared()->createSession(&client, "alice", "disc", true);
    client.session->openTrack("iso", true);
    std::string entry = client.session->currentEntry()->path().cStr();
    received();
    EXPECT_EQ(run_readcd(client, gWriterTable[0], 0, static_cast<int>(imageSectors)), 0);
    std::string lines = received();
    delete client.session;
    client.session = nullptr;
    EXPECT_EQ(readFile(entry), readFile(image));
    EXPECT_NE(lines.find("percentDone 100"), std::string::npos);
}

TEST_F(Verification, ASilentReadcdTimesOut) {
    burnImage();
    kit({"fault", "sr0", "hang", "2", "5"});
    gReadcdTimeoutSeconds = 1;
    EXPECT_EQ(zaftest::thrownMessage([&] { run_readcd(client, gWriterTable[0], 0, 0); }), "readcd timeout");
    EXPECT_EQ(zaftest::thrownMessage([&] { run_readcd(client, gWriterTable[0]); }), "readcd timeout");
    gReadcdTimeoutSeconds = 120;
}

}  // namespace
