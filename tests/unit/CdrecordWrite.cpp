// CD writing and blanking through cdrecord against the virtual writer kit: images written and read
// back, the argument list, the retries after power calibration errors and after a disc that cannot
// take another session, write errors, a hanging cdrecord and blanking a rewritable disc.
#include "KitUnitEnvironment.h"
#include "RecordingClient.h"
#include "TempDir.h"
#include "burn/tools/Cdrecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ChildRun.h"
#include "KitSetup.h"
#include "ThrownMessage.h"
#include "burn/tools/MediumInspection.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "paths.h"

namespace {

using namespace kitunit;
using zaftest::readFile;

// Fixture that gives each test a new virtual drive and points writer 0 at it. A test then calls
// writeWithCdrecord or blankWithCdrecord and checks the result from three sides: the message of
// the exception thrown, the text sent to the client, and the state the kit reports for the disc.
// The configuration, the writer table and the silence limit are globals shared by the tests, so
// SetUp sets them again each time.
class CdrecordWrite : public testing::Test {
  protected:
    void SetUp() override {
        // The old state goes first, so that no disc or leftover fault of an earlier test reaches
        // the new drives.
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        setItem("cdrecordInternalPath", kitBin("cdrecord"));
        gConfig.writerCount = 1;
        WriterRecord& w = gConfig.writers[0];
        w.writer = (kitState + "/dev/sr0").c_str();
        // Both device names hold the same kit path, so either one leads to sr0.
        w.writerRawDevice = w.writer;
        client.accountId = "alice";
        WriterEntry& entry = gWriterTable[0];
        // The tests call the write directly, without a reservation step, so the entry is put by
        // hand into the state of a writer reserved by the caller.
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        entry.medium.reset();
        // An hour keeps the silence limit out of the way. Tests about silence lower it to 1
        // themselves, and the next SetUp undoes that.
        gCdrecordSilenceSeconds = 3600;
    }
    void TearDown() override {
        // This also runs after a failed ASSERT, so the global entry is free again for whatever
        // test follows.
        gWriterTable[0].state = kWriterFree;
        gWriterTable[0].clearOwner();
        gConfig.writerCount = 0;
    }
    // Everything the client got so far.
    std::string received() {
        // New text is appended to what earlier calls took, so a test may call this repeatedly and
        // still search the whole conversation.
        got += client.takeWire();
        return got;
    }
    // An image of blocks random 2048-byte blocks.
    std::string makeImage(int blocks) {
        std::string path = sandbox + "/image.iso";
        // The block count is the seed, so the same count gives the same bytes in each run and a
        // mismatch can be reproduced.
        std::mt19937 random(static_cast<unsigned>(blocks));
        std::string bytes(static_cast<size_t>(blocks) * 2048, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string readBack(int blocks) {
        std::string out = sandbox + "/back.bin";
        // The end of the range has to be exclusive: 0-400 must give 400 blocks, 819200 bytes, to
        // equal an image from makeImage(400).
        zaftest::ChildResult r = zaftest::runChild({kitBin("readcd"), "dev=" + kitState + "/dev/sr0",
                                                    "sectors=0-" + std::to_string(blocks), "f=" + out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(out);
    }
    CdrecordSource image(const std::string& path) {
        // Just the path is set; the kind keeps its default, unlike in the ArgumentList test, which
        // selects track files.
        CdrecordSource source;
        source.imagePath = path;
        return source;
    }

    zaftest::RecordingClient client;
    std::string got;
};

TEST_F(CdrecordWrite, ImageIsWrittenAndReadsBackIdentical) {
    std::string path = makeImage(400);
    client.options.closeCD = true;
    // An empty message stands for a call that threw nothing.
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }), "");
    EXPECT_EQ(readBack(400), readFile(path));
    WriterEntry& entry = gWriterTable[0];
    EXPECT_EQ(entry.percent.load(), 100);
    // The write leaves the entry in its last working state and does not free it; here TearDown
    // does that.
    EXPECT_EQ(entry.state.load(), kWriterFixating);
    std::string text = received();
    EXPECT_NE(text.find("CDRECORD "), std::string::npos);
    EXPECT_NE(text.find("HINT capacity "), std::string::npos);
    EXPECT_NE(text.find("HINT fixating"), std::string::npos);
    EXPECT_NE(text.find("HINT percentDone 100"), std::string::npos);
    EXPECT_NE(text.find("HINT CD was closed"), std::string::npos);
    EXPECT_EQ(kitStatus("sr0", "state"), "closed");
}

TEST_F(CdrecordWrite, OpenSessionKeepsTheDiscAppendable) {
    std::string path = makeImage(300);
    client.options.closeCD = false;
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }), "");
    EXPECT_EQ(kitStatus("sr0", "state"), "appendable");
    // The client must not be told of a closed disc when the session was left open.
    EXPECT_EQ(received().find("HINT CD was closed"), std::string::npos);
}

TEST_F(CdrecordWrite, DiscWithoutRoomForAnotherSessionIsClosedOnTheSecondAttempt) {
    kit({"take", "sr0"});
    // The image leaves at most 11500 - 300 = 11200 blocks, below the 11250 with which the parser's
    // tests let an open session go on. The first attempt therefore stops and the write is started
    // again.
    kit({"insert", "sr0", "CD-R", "--capacity", "11500"});
    std::string path = makeImage(300);
    client.options.closeCD = false;
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }), "");
    // The retry changes the client's own options, so the caller sees afterwards that the disc was
    // closed against the original wish.
    EXPECT_TRUE(client.options.closeCD);
    EXPECT_EQ(kitStatus("sr0", "state"), "closed");
    EXPECT_EQ(readBack(300), readFile(path));
}

TEST_F(CdrecordWrite, PowerCalibrationErrorsAreRetriedTwice) {
    std::string path = makeImage(200);
    client.options.closeCD = true;
    // Two faults use up both retries, and the third attempt writes the disc.
    kit({"fault", "sr0", "pca-error", "2"});
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }), "");
    EXPECT_EQ(readBack(200), readFile(path));
    // The first write closed its disc, so the second half needs a new one.
    kit({"take", "sr0"});
    kit({"insert", "sr0", "CD-R"});
    // With three faults the third attempt fails as well, and now the error reaches the caller.
    kit({"fault", "sr0", "pca-error", "3"});
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }),
              "power calibration area error");
}

TEST_F(CdrecordWrite, FailuresEndTheWrite) {
    std::string path = makeImage(300);
    client.options.closeCD = true;
    // The fault is set for one run, so a second attempt would get through. The message coming out
    // shows that this failure is not retried.
    kit({"fault", "sr0", "too-small", "1"});
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }),
              "may not fit");
    kit({"fault", "sr0", "write-error", "1", "50"});
    std::string message =
        zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); });
    // The wording is left open; it just may not be empty or the calibration error, which would
    // take the retry path.
    EXPECT_NE(message, "");
    EXPECT_NE(message, "power calibration area error");
    kit({"fault", "sr0", "hang", "1", "3"});
    // The limit must be shorter than the hang; with the hour from SetUp the run would outlast it
    // and end normally.
    gCdrecordSilenceSeconds = 1;
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }),
              "cdrecord timeout");
}

TEST_F(CdrecordWrite, SilentFixationShowsEstimatedProgress) {
    std::string path = makeImage(200);
    client.options.closeCD = true;
    gCdrecordSilenceSeconds = 1;  // a fixation is not held to the writing silence limit
    kit({"fault", "sr0", "hang", "1", "3", "--at", "fixate"});
    EXPECT_EQ(zaftest::thrownMessage([&] { writeWithCdrecord(client, gWriterTable[0], image(path)); }), "");
    std::string text = received();
    size_t estimate = text.find("HINT percentDone ");
    ASSERT_NE(estimate, std::string::npos);
    // 17 is the length of "HINT percentDone ", so atoi starts at the first digit and stops after
    // the whole part of the number.
    int first = std::atoi(text.c_str() + estimate + 17);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 100);
    // cdrecord is silent while it hangs, so a figure between 0 and 100 that follows the fixating
    // hint comes from the estimate and not from writing progress.
    EXPECT_LT(text.find("HINT fixating"), estimate);
    // The search starts at the estimate, which proves that the final 100 comes after it.
    EXPECT_NE(text.find("HINT percentDone 100", estimate), std::string::npos);
    EXPECT_EQ(gWriterTable[0].percent.load(), 100);
}

TEST_F(CdrecordWrite, BlankingARewritableDisc) {
    kit({"take", "sr0"});
    // The disc starts out closed, so finding it blank afterwards can be put down to the blanking.
    kit({"insert", "sr0", "CD-RW", "--state", "closed"});
    WriterEntry& entry = gWriterTable[0];
    EXPECT_EQ(zaftest::thrownMessage([&] { blankWithCdrecord(client, gWriterTable[0], "fast"); }), "");
    // SetUp reset this record, so the status was filled in by the blanking call itself.
    EXPECT_EQ(entry.medium.status, MediumStatus::kBlank);
    EXPECT_EQ(entry.percent.load(), 100);
    EXPECT_EQ(entry.state.load(), kWriterBlanking);
    EXPECT_EQ(kitStatus("sr0", "state"), "blank");
    EXPECT_NE(received().find("HINT percentDone 100.000000"), std::string::npos);
    kit({"take", "sr0"});
    kit({"insert", "sr0", "CD-R"});
    // A CD-R cannot be erased, so the same call has to throw here; the text is left open.
    EXPECT_NE(zaftest::thrownMessage([&] { blankWithCdrecord(client, gWriterTable[0], "fast"); }), "");
}

// One combination of job options with the exact argument list it must give, order included.
struct ArgsCase {
    bool overburn, dao, laserOff, closeCD, wav, inf;
    int speed;
    std::vector<std::string> expected;  // after "dev=..."
};

// The first case falls back to -tao and keeps the session open with -multi. In the second the
// configured overburn arguments take the place of -tao, and speed 0 becomes the default speed. In
// the third, audio tracks get -pad with -dao, -text and -useinfo instead of the data arguments.
TEST_F(CdrecordWrite, ArgumentList) {
    setItem("cdrecordWantsTAO", "true");
    setItem("useBurnFree", "true");
    setItem("overburnSupportArgs", "-overburn -dao");
    const ArgsCase cases[] = {
        {false,
         false,
         false,
         false,
         false,
         false,
         8,
         {"-tao", "driveropts=burnfree", "-multi", "speed=8", "-v", "-data", "padsize=64s", "a.iso"}},
        {true,
         false,
         true,
         true,
         false,
         false,
         0,
         {"-overburn", "-dao", "driveropts=burnfree", "-dummy",
          "speed=" + std::to_string(gConfig.getActiveInt("defaultSpeed")), "-v", "-data", "padsize=64s",
          "a.iso"}},
        {false,
         true,
         false,
         true,
         true,
         true,
         4,
         {"driveropts=burnfree", "speed=4", "-v", "-pad", "-dao", "-text", "-useinfo", "a.wav", "b.wav"}},
    };
    for (const ArgsCase& c : cases) {
        JobOptions options;
        options.overburn = c.overburn;
        options.dao = c.dao;
        options.laserOff = c.laserOff;
        options.closeCD = c.closeCD;
        options.useInfFiles = c.inf;
        options.speed = c.speed;
        CdrecordSource source;
        source.kind = CdrecordSource::kTrackFiles;
        source.tracks =
            c.wav ? std::vector<std::string>{"a.wav", "b.wav"} : std::vector<std::string>{"a.iso"};
        // The object just collects arguments here; no cdrecord is started, so the track files need
        // not exist.
        Cdrecord cdrecord(0, nullptr);
        addCdrecordWriteArgs(cdrecord, options, true, source);
        std::vector<std::string> args;
        // Index 0 is the program and 1 the "dev=" argument, which depends on the sandbox, so the
        // comparison starts at 2.
        for (int i = 2; i < cdrecord.argCount(); i++) args.push_back(cdrecord.arg(i));
        EXPECT_EQ(args, c.expected);
        // The parser must know of overburning too, or it would end the run with "may not fit"
        // although cdrecord was told to go on.
        EXPECT_EQ(cdrecord.parser.overburn, c.overburn);
    }
}

}  // namespace
