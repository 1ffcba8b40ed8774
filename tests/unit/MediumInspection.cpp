// The medium queries of a held writer against the virtual writer kit's drives: medium presence with
// its polls and tray handling, eject and load, ATIP, table of contents in both variants, the
// multi-session query, the medium check of a reservation wait and the ISO header; and the DVD media
// list of the configured writers.
#include "burn/tools/MediumInspection.h"
#include "KitUnitEnvironment.h"
#include "RecordingClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "KitSetup.h"
#include "ThrownMessage.h"
#include "burn/hold/Reservation.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "paths.h"

namespace {

using namespace kitunit;

// A client whose job holds writer 0 (the kit's CD writer sr0) or 1 (its DVD writer sr1).
class MediumInspection : public testing::Test {
  protected:
    void SetUp() override {
        // Trays, media and pending faults live in the kit's state directory, so removing it keeps
        // one test's leftovers out of the next.
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        // Set again for each test, because cdrecordPrinting() points this item at a script.
        setItem("cdrecordInternalPath", kitBin("cdrecord"));
        gConfig.writerCount = 2;
        for (int i = 0; i < 2; i++) {
            WriterRecord& w = gConfig.writers[i];
            w.writer = (kitState + "/dev/sr" + std::to_string(i)).c_str();
            // One test gives writer 0 another raw device, and gConfig outlives the fixture, so the
            // name is restored here.
            w.writerRawDevice = w.writer;
        }
        client.accountId = "alice";
    }
    void TearDown() override {
        // The writer table is global. An entry left reserved would carry its state and owner into
        // the next test.
        for (WriterEntry& entry : gWriterTable) {
            entry.state = kWriterFree;
            entry.clearOwner();
        }
        gConfig.writerCount = 0;
    }

    // Stands in for a reservation: the entry is marked reserved, the calling thread's job becomes
    // its owner, and the old medium figures are cleared. The returned reference points into the
    // global table, so it shows whatever the queries fill in later.
    MediumInfo& hold(int writer) {
        WriterEntry& entry = gWriterTable[writer];
        entry.state = kWriterReserved;
        entry.setOwnerToCaller();
        entry.medium.reset();
        return entry.medium;
    }
    // Calling this and ignoring the result discards what was sent so far, so that a later check
    // sees new lines only.
    std::string received() { return client.takeWire(); }
    // A stand-in cdrecord that prints text and exits with 0.
    void cdrecordPrinting(const std::string& text) {
        std::string path = sandbox + "/fake-cdrecord";
        // text becomes the format of a shell printf in single quotes, so callers write a line
        // break as \\n and must avoid quotes and percent signs. The temporary stream is closed at
        // the end of this statement, so the script is complete before it is run.
        std::ofstream(path) << "#!/bin/sh\nprintf '" << text << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setItem("cdrecordInternalPath", path);
    }

    zaftest::RecordingClient client;
};

TEST_F(MediumInspection, NoDiscSeesAReadyDriveAndLeavesItsTrayClosed) {
    hold(0);
    // noDisc() returns 0 when a medium is ready and 1 when there is none. Its second argument
    // allows it to open an empty tray.
    EXPECT_EQ(noDisc(gWriterTable[0], true), 0);
    EXPECT_EQ(kitStatus("sr0", "tray"), "closed");
}

TEST_F(MediumInspection, ClosedEmptyTrayIsOpenedOnlyWhenAsked) {
    hold(0);
    kit({"take", "sr0"});
    EXPECT_EQ(noDisc(gWriterTable[0], false), 1);
    EXPECT_EQ(kitStatus("sr0", "tray"), "closed");
    EXPECT_EQ(noDisc(gWriterTable[0], true), 1);
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");
}

TEST_F(MediumInspection, BecomingReadyIsPolledForAtMostTwentyAttempts) {
    hold(0);
    // Each inquiry uses up one prepared answer. With 3 the fourth inquiry finds the medium; with
    // 25 the polling gives up after 20, which leaves 5.
    kit({"fault", "sr0", "becoming-ready", "3"});
    EXPECT_EQ(noDisc(gWriterTable[0], false), 0);
    kit({"fault", "sr0", "becoming-ready", "25"});
    EXPECT_EQ(noDisc(gWriterTable[0], false), 1);
    // Twenty inquiries used twenty of the answers.
    EXPECT_EQ(kitStatus("sr0", "fault.becoming-ready"), "5");
}

TEST_F(MediumInspection, AVanishedDriveIsEjectedAndAskedAgain) {
    hold(0);
    kit({"fault", "sr0", "no-device", "1"});
    EXPECT_EQ(noDisc(gWriterTable[0], false), 1);  // the tray is open now, with the medium in it
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");

    // A drive reached through SCSI emulation gets a bus rescan, then inquiries until it answers.
    std::string calls = sandbox + "/gate-calls";
    std::string gate = sandbox + "/fake-gate";
    // The script stands in for the root gate and appends its arguments to a file, one line per
    // call.
    std::ofstream(gate) << "#!/bin/sh\necho \"$@\" >> " << calls << "\n";
    std::filesystem::permissions(gate, std::filesystem::perms::owner_all);
    setItem("rootGatePath", gate);
    // The scd name is what makes noDisc() treat the drive as one behind SCSI emulation. Three
    // failing answers follow, so a single repeated inquiry would not be enough.
    gConfig.writers[0].writerRawDevice = (sandbox + "/scd0").c_str();
    kit({"tray", "sr0", "close"});
    kit({"fault", "sr0", "no-device", "3"});
    EXPECT_EQ(noDisc(gWriterTable[0], false), 1);
    EXPECT_EQ(kitStatus("sr0", "fault.no-device"), "");  // the rescan's inquiries used the rest
    std::ifstream in(calls);
    std::string line;
    // One line and then the end of the file: the gate was called exactly once, with -scsi as its
    // only argument.
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "-scsi");
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(MediumInspection, EjectOpensLoadClosesAndAStuckTrayFails) {
    hold(0);
    eject(gWriterTable[0]);
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");
    loadTray(gWriterTable[0]);
    EXPECT_EQ(kitStatus("sr0", "tray"), "closed");

    kit({"fault", "sr0", "tray-stuck", "1"});
    try {
        eject(gWriterTable[0]);
        ADD_FAILURE() << "a stuck tray was reported open";
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        EXPECT_STREQ(e->getMessage(), "Cannot open tray");
        // The help link travels in a separate field of the exception, with a blank in front.
        EXPECT_EQ(std::string(e->link.cStr()), std::string(" ") + kTrayHelpLink);
    }
}

TEST_F(MediumInspection, EjectLeavesAnOpenEmptyTrayAlone) {
    hold(0);
    kit({"take", "sr0"});
    kit({"tray", "sr0", "open"});
    kit({"fault", "sr0", "tray-stuck", "1"});
    // "-eject" would fail on the stuck tray: only the inquiry runs.
    EXPECT_EQ(zaftest::thrownMessage([&] { eject(gWriterTable[0]); }), "");
    // The fault is still pending, which shows that no eject command reached the drive; the missing
    // exception alone would not say why.
    EXPECT_EQ(kitStatus("sr0", "fault.tray-stuck"), "1");
}

TEST_F(MediumInspection, AtipFillsTheMediumFigures) {
    MediumInfo& medium = hold(0);
    kit({"insert", "sr0", "CD-RW", "--atip", "11"});
    int logLevel = gConfig.logLevel;
    gConfig.logLevel = 10;  // tool output goes to its own files from this level on
    readATIP(client, gWriterTable[0]);
    gConfig.logLevel = logLevel;
    EXPECT_TRUE(medium.erasable);
    EXPECT_EQ(medium.manufacturerIndex, 11);
    EXPECT_EQ(medium.sectorSize, 2048);
    // cdrecord's lines are kept in the connection's tool output file.
    bool saved = false;
    // The directory is named after the account that SetUp() gave the client. Several tool output
    // files may be there, so one that holds the line is enough.
    for (const auto& file : std::filesystem::directory_iterator(sandbox + "/log/alice")) {
        std::ifstream in(file.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        saved = saved || text.find("Manuf. index: 11") != std::string::npos;
    }
    EXPECT_TRUE(saved);
}

TEST_F(MediumInspection, TableOfContentsInBothVariants) {
    MediumInfo& medium = hold(0);
    // Cleared first, so that the true checked below can only come from readCdrecordTOC().
    gWriterTable[0].burnFree = false;
    readCdrecordTOC(client, gWriterTable[0]);
    EXPECT_EQ(medium.status, MediumStatus::kBlank);
    EXPECT_TRUE(gWriterTable[0].burnFree);  // the kit's drives announce BURNFREE
    readTrackTOC(client, gWriterTable[0]);
    EXPECT_EQ(medium.status, MediumStatus::kBlank);
    EXPECT_EQ(medium.msinfoStart, -1);

    kit({"insert", "sr0", "CD-R", "--state", "appendable"});
    readCdrecordTOC(client, gWriterTable[0]);
    EXPECT_EQ(medium.status, MediumStatus::kNotBlank);
    // A value the query would not give, so the 0 below has to come from readTrackTOC() and not
    // from an earlier step.
    medium.msinfoStart = 77;
    readTrackTOC(client, gWriterTable[0]);
    EXPECT_EQ(medium.status, MediumStatus::kNotBlank);
    EXPECT_EQ(medium.msinfoStart, 0);
}

TEST_F(MediumInspection, ExtendedTableOfContentsLeavesADvdStatusAlone) {
    MediumInfo& medium = hold(1);
    medium.mediumType = "DVD+RW";
    // Set by hand before the query: for a DVD type readTrackTOC() must keep this value, whatever
    // it reads from the drive.
    medium.status = MediumStatus::kNotBlank;
    readTrackTOC(client, gWriterTable[1]);
    EXPECT_EQ(medium.status, MediumStatus::kNotBlank);
}

TEST_F(MediumInspection, MultiSessionQuery) {
    MediumInfo& medium = hold(0);
    kit({"insert", "sr0", "CD-R", "--state", "appendable"});
    received();
    readMsinfo(client, gWriterTable[0]);
    EXPECT_EQ(medium.msinfoStart, 0);
    EXPECT_EQ(medium.msinfoNext, 11700);
    // The client is sent the next session's start doubled: 11700 becomes 23400, and 12345 further
    // down becomes 24690. The medium record keeps the undoubled figure.
    EXPECT_NE(received().find("HINT msinfo 0 23400"), std::string::npos);

    kit({"insert", "sr0", "CD-R"});  // blank: cdrecord prints no session
    readMsinfo(client, gWriterTable[0]);
    // With no session line both figures become 0, unlike readTrackTOC(), which sets the start to
    // -1 for a blank medium. The hint is still sent.
    EXPECT_EQ(medium.msinfoStart, 0);
    EXPECT_EQ(medium.msinfoNext, 0);
    EXPECT_NE(received().find("HINT msinfo 0 0"), std::string::npos);

    // The tool may print warnings ahead of the figures; this one contains digits too and must not
    // be taken for the session line.
    cdrecordPrinting("wodim: Warning: Running on Linux-6.1\\n0,12345\\n");
    readMsinfo(client, gWriterTable[0]);
    EXPECT_EQ(medium.msinfoNext, 12345);
    EXPECT_NE(received().find("HINT msinfo 0 24690"), std::string::npos);

    // The next session cannot start before the last one, so 20000,10000 is refused with an
    // exception.
    cdrecordPrinting("20000,10000\\n");
    EXPECT_EQ(zaftest::thrownMessage([&] { readMsinfo(client, gWriterTable[0]); }), "invalid session offset");
}

TEST_F(MediumInspection, MediumCheckRejectsAndEjectsAWrittenMedium) {
    hold(0);
    kit({"insert", "sr0", "CD-R", "--state", "appendable"});
    EXPECT_TRUE(isMediumAcceptable(client, gWriterTable[0],
                                   client.mediumPolicy()));  // no user-ID rule: anything goes
    // The policy is fetched from the client again for each call, so the changed option takes
    // effect in the next check.
    client.options.rejectWithoutUserID = true;
    received();
    EXPECT_FALSE(isMediumAcceptable(client, gWriterTable[0], client.mediumPolicy()));
    EXPECT_NE(received().find("HINT not empty -> eject"), std::string::npos);
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");

    kit({"insert", "sr0", "CD-R"});
    // The rejection left the tray open, so it has to be closed before the blank disc can be
    // checked.
    kit({"tray", "sr0", "close"});
    EXPECT_TRUE(isMediumAcceptable(client, gWriterTable[0], client.mediumPolicy()));
}

TEST_F(MediumInspection, IsoHeaderOfTheLastSession) {
    MediumInfo& medium = hold(0);
    std::string tree = sandbox + "/tree";
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/a.txt") << "hello\n";
    std::string image = sandbox + "/session.iso";
    zaftest::ChildResult made =
        zaftest::runChild({"genisoimage", "-quiet", "-p", "ALICE-KEY-42", "-o", image, tree});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    kit({"insert", "sr0", "CD-R", "--state", "appendable", "--image", image});
    // The table of contents comes first because it fills in msinfoStart. The assertion stops the
    // test if the image is not seen as a session starting at 0.
    readTrackTOC(client, gWriterTable[0]);
    ASSERT_EQ(medium.msinfoStart, 0);
    readISOHeader(client, gWriterTable[0]);
    EXPECT_STREQ(medium.preparerId.cStr(), "ALICE-KEY-42");
}

TEST_F(MediumInspection, ReservationWaitOpensTheTrayAndEndsWhenAMediumIsIn) {
    hold(0);
    kit({"take", "sr0"});
    gMediumPollMillis = 20;
    gConfig.waitForCD = 5;
    // The user puts a blank CD-R in once the wait has opened the tray.
    std::thread user([] {
        // At most 500 rounds with 10 ms pauses, so the thread ends even when the tray never opens,
        // and the join below cannot hang on it.
        for (int i = 0; i < 500 && kitStatus("sr0", "tray") != "open"; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kit({"insert", "sr0", "CD-R"});
        kit({"tray", "sr0", "close"});
    });
    // The wait runs on the thread that made the reservation. thrownMessage() turns an exception
    // into text, so the join is reached on failure too; destroying a thread that was not joined
    // would end the whole program.
    std::string failure =
        zaftest::thrownMessage([&] { waitForMedium(client, gWriterTable[0], client.mediumPolicy()); });
    user.join();
    EXPECT_EQ(failure, "");
    EXPECT_NE(received().find("HINT CD detected"), std::string::npos);
}

TEST_F(MediumInspection, SupportedDvdMediaInWriterThenWordOrder) {
    struct Case {
        std::vector<std::vector<int>> writers;
        const char* expected;
    };
    // Writers are taken in turn, and within one writer the order is fixed: DVD+R comes before
    // DVD+R_DL although the case lists them the other way round. DVD+RW, offered by both writers,
    // appears once. CD types and the plain kMediumDVD add nothing.
    const Case cases[] = {
        {{{kMediumDVDPlusR, kMediumDVDPlusRW}, {kMediumDVDR, kMediumDVDPlusRW}}, "DVD+R, DVD+RW, DVD-R"},
        {{{kMediumCDR}, {kMediumCDRW, kMediumDVD}}, ""},
        {{{kMediumDVDPlusRDL, kMediumDVDPlusR}}, "DVD+R, DVD+R_DL"},
    };
    for (const Case& c : cases) {
        gConfig.writerCount = static_cast<int>(c.writers.size());
        for (size_t i = 0; i < c.writers.size(); i++) {
            // The records are global, so speeds from the previous case have to be cleared. A speed
            // of 0 means the medium is not supported, and the 8 below stands for any supported
            // speed.
            for (int& s : gConfig.writers[i].speeds) s = 0;
            for (int medium : c.writers[i]) gConfig.writers[i].speeds[medium] = 8;
        }
        std::unique_ptr<String> list(getSupportedMedia());
        EXPECT_STREQ(list->cStr(), c.expected);
    }
}

}  // namespace
