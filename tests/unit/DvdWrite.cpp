// growisofs, dvd+rw-format and dvd+rw-mediainfo runs on the kit's DVD writer, driven the way a burn
// drives them: the medium words and states the report sets, the argument list of each source, the
// three runs on a drive that cannot be opened, hangs at every stage, a format that fails and one that
// has nothing to format, and a copy of a master DVD.
#include "KitUnitEnvironment.h"
#include "RecordingClient.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "KitSetup.h"
#include "ThrownMessage.h"
#include "burn/jobs/BurnJob.h"
#include "burn/tools/DvdFormat.h"
#include "burn/tools/DvdMediumInfo.h"
#include "burn/tools/Growisofs.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "tools/Process.h"

namespace {

using namespace kitunit;
using zaftest::readFile;

// The client holds writer 0, the kit's DVD writer sr1; writer 1 is the DVD reader sr2.
class DvdWrite : public testing::Test {
  protected:
    // Builds a new set of drives, points the burn tools at the kit's programs and makes a small
    // real ISO image, which is the job's default source.
    void SetUp() override {
        // Discs and pending faults live in this directory, so one left by an earlier test would
        // change the next run.
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        setItem("growisofsPath", kitBin("growisofs"));
        setItem("dvd+rw-formatPath", kitBin("dvd+rw-format"));
        setItem("dvd+rw-mediainfoPath", kitBin("dvd+rw-mediainfo"));
        setItem("mkisofsInternalPath", "/usr/bin/genisoimage");
        gConfig.writerCount = 2;
        for (int w = 0; w < 2; w++) {
            std::string raw = kitState + (w == 0 ? "/dev/sr1" : "/dev/sr2");
            gConfig.writers[w].writer = raw.c_str();
            gConfig.writers[w].writerRawDevice = raw.c_str();
        }
        device = kitState + "/dev/sr1";
        gConfig.laser = true;
        client.accountId = "alice";
        // The writer table is global and outlasts the fixture, so state, owner and medium are set
        // anew for each test and released in TearDown().
        WriterEntry& entry = gWriterTable[0];
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        entry.medium.reset();
        image = sandbox + "/dvd.iso";
        std::filesystem::create_directories(sandbox + "/tree");
        std::ofstream(sandbox + "/tree/file.txt") << std::string(50000, 'd');
        zaftest::ChildResult made =
            zaftest::runChild({"genisoimage", "-quiet", "-o", image, sandbox + "/tree"});
        // A fatal failure in SetUp() keeps the test body from running without an image.
        ASSERT_EQ(made.exitCode, 0) << made.err;
        client.job.firstTrack = image;
        client.job.dvdSource = DvdSource::kImage;
    }
    // Also runs after a failed assertion. The time limits are globals that the hang test cuts to
    // one second; left that way, they could end healthy runs in later tests.
    void TearDown() override {
        gWriterTable[0].state = kWriterFree;
        gWriterTable[0].clearOwner();
        gConfig.writerCount = 0;
        gGrowisofsSilenceSeconds = 120;
        gGrowisofsFixationSeconds = 300;
        gDvdToolSilenceSeconds = 120;
    }
    MediumInfo& medium() { return gWriterTable[0].medium; }
    // Collects the arguments without starting growisofs: the Process is only filled and then read
    // back. Index 0 is the program itself and is skipped, so element 0 of the result is the first
    // real argument. A masterWriter of -1 means that no drive is named as the source.
    std::vector<std::string> args(DvdSource dvdSource, int masterWriter = -1) {
        Process growisofs("growisofs");
        addGrowisofsArgs(client, gWriterTable[0], growisofs, dvdSource, masterWriter);
        std::vector<std::string> words;
        for (int i = 1; i < growisofs.argCount(); i++) words.push_back(growisofs.arg(i));
        return words;
    }
    // The kit's device path reads as the disc's content, which may go on past the image, so only
    // the image's length is compared.
    std::string imageOnMedium() { return readFile(device).substr(0, readFile(image).size()); }

    std::string device, image;
    zaftest::RecordingClient client;
};

// A DVD inserted without a state reads as blank, an appendable one as not blank. The CD-R is
// inserted without a state too, yet must come out as not blank.
TEST_F(DvdWrite, MediainfoSetsTheMediumWordAndTheBlankState) {
    struct Case {
        std::vector<std::string> insert;
        const char* medium;
        MediumStatus status;
    };
    constexpr MediumStatus kBlank = MediumStatus::kBlank, kNotBlank = MediumStatus::kNotBlank;
    for (const Case& c : {Case{{"DVD+R DL"}, "DVD+R_DL", kBlank}, Case{{"DVD-RW"}, "DVD-RW", kBlank},
                          Case{{"DVD+R", "--state", "appendable", "--image", image}, "DVD+R", kNotBlank},
                          Case{{"DVD+RW", "--state", "appendable", "--image", image}, "DVD+RW", kNotBlank},
                          Case{{"CD-R"}, "CD-R", kNotBlank}}) {
        SCOPED_TRACE(c.medium);
        std::vector<std::string> insert = {"insert", "sr1"};
        insert.insert(insert.end(), c.insert.begin(), c.insert.end());
        kit(insert);
        // Clears the previous case's word and status, so that a run which sets nothing cannot pass
        // on old values.
        medium().reset();
        readDvdMediumInfo(client, gWriterTable[0]);
        EXPECT_EQ(std::string(medium().mediumType.cStr()), c.medium);
        EXPECT_EQ(medium().status, c.status);
    }
    // Simulation runs nothing and takes the job's word.
    setItem("simulation", "true");
    client.options.medium = "DVD-RAM";
    // The medium still says CD-R from the last case, so DVD-RAM can only have come from the job's
    // options.
    readDvdMediumInfo(client, gWriterTable[0]);
    // The setting is global, so it is put back before the check.
    setItem("simulation", "false");
    EXPECT_STREQ(medium().mediumType.cStr(), "DVD-RAM");
}

// The steps build on each other: medium, status and options stay as the previous step left them,
// so moving one changes what the following ones test.
TEST_F(DvdWrite, ArgumentsFollowTheSourceTheMediumAndTheOptions) {
    medium().mediumType = "DVD+R";
    medium().status = MediumStatus::kNotBlank;
    // A job that asks for a closed disc closes a write-once DVD; a rewritable one needs no closing.
    EXPECT_EQ(args(DvdSource::kImage).back(), "-dvd-compat");
    medium().mediumType = "DVD+RW";
    EXPECT_EQ(args(DvdSource::kImage).back(), "-use-the-force-luke=notray");
    medium().mediumType = "DVD+R";
    client.options.closeCD = false;
    // With closeCD off, -dvd-compat disappears and the remaining list can be compared in full. An
    // image is given as device=file; for a copy the master writer's device takes the place of the
    // file.
    EXPECT_EQ(args(DvdSource::kImage),
              (std::vector<std::string>{"-Z", device + "=" + image, "-use-the-force-luke=notray"}));
    EXPECT_EQ(args(DvdSource::kCopy, 1), (std::vector<std::string>{"-Z", device + "=" + kitState + "/dev/sr2",
                                                                   "-use-the-force-luke=notray"}));
    // The default masterWriter of -1 names no drive, so a copy must throw instead of building a
    // command.
    EXPECT_EQ(zaftest::thrownMessage([&] { args(DvdSource::kCopy); }),
              "Internal error: no master drive to copy");
    // For a data session firstTrack names the directory tree to be written, not an image.
    client.job.firstTrack = sandbox + "/tree/";
    EXPECT_EQ(args(DvdSource::kDataSession)[0], "-M");  // a used medium gets a further session
    medium().status = MediumStatus::kBlank;
    EXPECT_EQ(args(DvdSource::kDataSession)[0], "-Z");
    medium().status = MediumStatus::kNotBlank;
    medium().mediumType = "DVD+R_DL";
    client.options.format = true;
    client.options.laserOff = true;
    client.options.speed = 4;
    setItem("overburnSupport", "true");
    // The status is still not blank, yet this combination starts with -Z and not -M. A data
    // session names the device alone, without a source after it. laserOff adds -dry-run, the
    // overburn setting -overburn, and speed 4 becomes -speed=4.
    EXPECT_EQ(args(DvdSource::kDataSession),
              (std::vector<std::string>{"-Z", device, "-use-the-force-luke=notray,tty,4gms", "-dry-run",
                                        "-overburn", "-speed=4"}));
    setItem("overburnSupport", "false");
    client.options = JobOptions();
    client.options.closeCD = false;
    client.options.dvdVideo = true;
    // Resetting the options removes tty, while 4gms remains with the DVD+R_DL medium. Asking for
    // dvdVideo alone is not enough to add -dvd-video.
    EXPECT_EQ(args(DvdSource::kDataSession).back(), "-use-the-force-luke=notray,4gms");  // no VIDEO_TS
    // The lower-case directory name is accepted, and its presence in the tree is what adds
    // -dvd-video.
    std::filesystem::create_directories(sandbox + "/tree/video_ts");
    EXPECT_EQ(args(DvdSource::kDataSession).back(), "-dvd-video");
    std::filesystem::remove_all(sandbox + "/tree/video_ts");
}

// Two failed opens are followed by a third run that succeeds, while a third failure ends the write
// with an error.
TEST_F(DvdWrite, AnImageIsWrittenAfterTwoRunsThatCouldNotOpenTheDrive) {
    kit({"insert", "sr1", "DVD-R"});
    kit({"fault", "sr1", "unable-to-open", "2"});
    medium().mediumType = "DVD-R";
    medium().status = MediumStatus::kBlank;
    EXPECT_FALSE(
        writeDvd(client, gWriterTable[0], DvdSource::kImage, -1));  // notray: growisofs leaves the tray alone
    EXPECT_EQ(imageOnMedium(), readFile(image));
    // The last figure is what remains after the image. The division turns bytes into 2048-byte
    // blocks, and the factor 2 turns blocks into KiB: an image of 409600 bytes is 200 blocks and
    // takes 400 off the free space.
    EXPECT_EQ(client.textsOf("HINT").back(),
              "capacity 4590208 4590208 " +
                  std::to_string(2 * (kDvdNominalBlocks - readFile(image).size() / 2048)));
    // The first disc now holds the image, so a blank one is needed for the final state check to
    // mean anything.
    kit({"insert", "sr1", "DVD-R"});
    kit({"fault", "sr1", "unable-to-open", "3"});
    EXPECT_EQ(zaftest::thrownMessage([&] { writeDvd(client, gWriterTable[0], DvdSource::kImage, -1); }),
              "unable to open " + device);
    EXPECT_EQ(kitStatus("sr1", "state"), "blank");
}

// The start and write stages count as silence, while closing the disc has a limit of its own. All
// three limits are lowered to one second so that each hang is cut off quickly.
TEST_F(DvdWrite, AHangAtAnyStageEndsTheRunWithItsTimeOut) {
    gGrowisofsSilenceSeconds = 1;
    gGrowisofsFixationSeconds = 1;
    gDvdToolSilenceSeconds = 1;
    // run holds the call to make, so that writing, media info, formatting and blanking share one
    // loop. Blanking reports a growisofs timeout because growisofs does that work.
    struct Case {
        const char* at;
        std::function<void()> run;
        const char* message;
    };
    for (const Case& c :
         {Case{"start", [&] { runGrowisofs(client, gWriterTable[0], DvdSource::kImage, -1); },
               "growisofs timeout"},
          Case{"write", [&] { runGrowisofs(client, gWriterTable[0], DvdSource::kImage, -1); },
               "growisofs timeout"},
          Case{"fixate", [&] { runGrowisofs(client, gWriterTable[0], DvdSource::kImage, -1); },
               "growisofs timeout"},
          Case{"start", [&] { readDvdMediumInfo(client, gWriterTable[0]); },
               "run_DVDplusRW_mediainfo timeout"},
          Case{"start", [&] { formatDvd(client, gWriterTable[0], false); }, "run_DVDplusRW_format timeout"},
          Case{"start", [&] { blankDvd(client, gWriterTable[0], "fast"); }, "growisofs timeout"}}) {
        SCOPED_TRACE(std::string(c.message) + " at " + c.at);
        kit({"insert", "sr1", "DVD+RW"});
        kit({"fault", "sr1", "hang", "1", "4", "--at", c.at});
        // Discards what earlier runs sent, so the hints examined below stem from this run.
        client.takeWire();
        EXPECT_EQ(zaftest::thrownMessage(c.run), c.message);
        // The fault is used up, so the time-out came from the hang it was meant to cause.
        EXPECT_EQ(kitStatus("sr1", "fault.hang"), "");
        if (std::string(c.at) == "fixate") {
            // The closing began: the capacity figures still went out, but the disc is not reported written.
            std::string wire = client.takeWire();
            EXPECT_NE(wire.find("HINT fixating"), std::string::npos);
            EXPECT_NE(wire.find("HINT capacity "), std::string::npos);
        }
    }
}

// For a DVD+RW the format is a precondition of writing, so its failure is thrown and the disc
// stays blank. For a DVD+R the refusal is passed over and the image is written.
TEST_F(DvdWrite, AFailedFormatEndsTheWriteUnlessTheMediumNeedsNone) {
    kit({"insert", "sr1", "DVD+RW"});
    kit({"fault", "sr1", "format-error", "1", "40"});
    medium().mediumType = "DVD+RW";
    medium().status = MediumStatus::kBlank;
    // The tool's error text is wrapped in brackets and has a closing one of its own after ACQ=00h,
    // which is why the brackets do not pair up.
    EXPECT_EQ(zaftest::thrownMessage([&] { writeDvd(client, gWriterTable[0], DvdSource::kImage, -1); }),
              "dvd+rw-format [FORMAT UNIT failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error]");
    EXPECT_EQ(client.textsOf("HINT").back().substr(0, 11), "percentDone");  // growisofs never started
    EXPECT_EQ(kitStatus("sr1", "state"), "blank");

    // A format asked for a write-once DVD: dvd+rw-format refuses it, growisofs writes it all the same.
    kit({"insert", "sr1", "DVD+R"});
    medium().mediumType = "DVD+R";
    // Set explicitly so that the format is attempted on the DVD+R; the hint checked below proves
    // that it was started and not skipped.
    client.options.format = true;
    client.takeWire();
    EXPECT_FALSE(writeDvd(client, gWriterTable[0], DvdSource::kImage, -1));
    EXPECT_NE(client.takeWire().find("HINT dvd-format started"), std::string::npos);
    EXPECT_EQ(imageOnMedium(), readFile(image));
}

// Writer 1 is sr2, which holds the closed master. runGrowisofs() is called directly, without the
// format step and the repeated attempts of writeDvd().
TEST_F(DvdWrite, AMasterDvdIsCopiedByteForByte) {
    kit({"insert", "sr2", "DVD-R", "--state", "closed", "--image", image});
    kit({"insert", "sr1", "DVD+R"});
    medium().mediumType = "DVD+R";
    EXPECT_FALSE(runGrowisofs(client, gWriterTable[0], DvdSource::kCopy, 1));
    EXPECT_EQ(imageOnMedium(), readFile(image));
    // A successful run leaves the writer in the fixating state and does not free it; here
    // TearDown() does that. load() takes a plain value out of the atomic for the comparison.
    EXPECT_EQ(gWriterTable[0].state.load(), kWriterFixating);
}

}  // namespace
