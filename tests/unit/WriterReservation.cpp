// Getting a writer over a socket pair, with the writer kit's drives: the rank wait with its reports,
// status lines and cancels, the reservation, the medium wait with its message, offline release,
// cancel and time-out, and the release at the end of a job.
#include "KitUnitEnvironment.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "ConnectionPair.h"
#include "KitSetup.h"
#include "ThrownMessage.h"
#include "burn/hold/Reservation.h"
#include "burn/hold/WriterHold.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/WriterTools.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "protocol/ServerPro.h"

namespace {

using namespace kitunit;

// A medium check that rejects the first rejections media and accepts every later one. With found
// set, the medium in the drive is of that type; with takesFound, the client accepts it as its job's
// medium meanwhile, as "setAcceptMedium" does.
class CountedChecks : public ProtectingMediumPolicy {
  public:
    bool accepts(BurnClient& client, WriterEntry& writer) const override {
        // Writes the type into the table entry, where the code after the wait finds it.
        if (found != nullptr) writer.medium.mediumType = found;
        if (takesFound) client.jobOptions().medium = found;
        // The counter goes up before the comparison: with rejections 1 the first call compares 1 >
        // 1 and refuses, the second 2 > 1 and accepts. It runs on over later waits of the same
        // test.
        return ++checks > rejections;
    }
    // The writer whose record has the key ownToolsKey writes with ownTools, as an item of its
    // configuration would name them; every other writer with its kind's.
    const WriterTools& tools(MediumKind kind, const WriterRecord& writer) const override {
        // With ownTools left null, the default, all writers get the tools of their kind.
        if (ownTools != nullptr && writer.key.equals(ownToolsKey)) return *ownTools;
        return ProtectingMediumPolicy::tools(kind, writer);
    }
    // mutable because accepts() is const and still has to count.
    mutable int checks = 0;
    int rejections = 0;
    const char* found = nullptr;
    bool takesFound = false;
    const WriterTools* ownTools = nullptr;
    const char* ownToolsKey = "";
};

// A client connection with that medium check.
class TestServer : public ServerPro {
  public:
    using ServerPro::ServerPro;
    // Returns the member itself, so a test can change policy between two waits and the next check
    // sees it.
    const MediumPolicy& mediumPolicy() const override { return policy; }
    CountedChecks policy;
};

// The user: closes the drive's tray as soon as a wait has opened it; opened tells whether it was.
std::thread closesTrayOnceOpen(const std::string& drive, std::atomic<bool>& opened) {
    // drive is copied, but opened is held by reference: the caller must keep it alive until it has
    // joined the thread.
    return std::thread([drive, &opened] {
        // At most 500 rounds of 10 ms, about five seconds, so the thread also ends when the tray
        // stays shut.
        for (int i = 0; i < 500 && !opened; i++) {
            opened = kitStatus(drive, "tray") == "open";
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The close is sent in either case; a test that needs proof of the opening checks opened.
        kit({"tray", drive, "close"});
    });
}

class WriterReservation : public testing::Test {
  protected:
    void SetUp() override {
        // Short polls keep the waits quick: a wait of 200 ms still covers several rounds.
        gRankPollMillis = 20;
        gMediumPollMillis = 20;
        // The kit keeps its drives on disk, so the state is removed and built anew to drop trays,
        // media and faults of the test before.
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        setItem("cdrecordInternalPath", kitBin("cdrecord"));
        gConfig.writerCount = 2;
        for (int i = 0; i < 2; i++) {
            WriterRecord& w = gConfig.writers[i];
            for (int& s : w.speeds) s = 0;
            w.speeds[kMediumCDR] = 48;
            // Both writers take CD-R, but DVD+R is left to writer 1, so the medium word decides
            // which writer a job can get.
            w.speeds[kMediumDVDPlusR] = i == 1 ? 8 : 0;
            // The numbers 3 and 4 differ both from the index and from the index plus one, so an
            // expected text shows which of them it was made from.
            w.writerNo = i + 3;
            w.writerType = i == 0 ? "ACME Burner 1.0" : "ACME DVD 2.1";
            w.writer = (kitState + "/dev/sr" + std::to_string(i)).c_str();
            w.writerRawDevice = w.writer;
            w.imageFile = (sandbox + "/cdimage" + std::to_string(i) + ".iso").c_str();
        }
        gConfig.waitForCD = 10;
        // The template names the writer's number twice on its first line; the medium wait's test
        // expects the second one to come through as it stands.
        std::ofstream(gConfig.reservationFile.cStr())
            << "No. $writerNo ($writerType) for $reservedMinutes minutes, $writerNo again\n"
            << "insert a CD-R(W) within %d minutes\n";
        // Must follow the setting of writerCount, from which the shared queues get their number.
        // It also drops keys left by an earlier test.
        WriterQueues::recreateShared();
        server->user = "hashOfThePassword";  // logged in: the holder is the account
        server->accountId = "alice";
        server->peerName = "10.0.0.7";
    }
    void TearDown() override {
        // The table is global and outlives the fixture, so a reservation that a test leaves
        // standing is cleared here.
        for (WriterEntry& entry : gWriterTable) {
            entry.state = kWriterFree;
            entry.clearOwner();
        }
        // One test gives the records keys to choose tools by; they must not reach the next test.
        for (int i = 0; i < 2; i++) gConfig.writers[i].key = "";
        gConfig.writerCount = 0;
    }

    std::string received() { return pair.received(50); }
    void clientSends(const std::string& bytes) { pair.clientSends(bytes); }

    // Another job holds every writer that takes CD-R (keys 900, 901) until release() runs.
    void occupyWriters() {
        // Both keys enter both queues before either takes a writer. 900 then gets writer 0 and
        // leaves queue 1, where 901 moves up and takes writer 1. A key entered afterwards has rank
        // 1 in both.
        WriterQueues::shared().enqueueForMedium(900, "CD-R", 1);
        WriterQueues::shared().enqueueForMedium(901, "CD-R", 1);
        WriterQueues::shared().takeWriter(900);
        WriterQueues::shared().takeWriter(901);
    }
    // Ends the other job after millis, from another thread.
    std::thread releaseLater(int millis) {
        // The caller must join the thread before the test ends, as the queues it changes are
        // shared.
        return std::thread([millis] {
            std::this_thread::sleep_for(std::chrono::milliseconds(millis));
            WriterQueues::shared().remove(900);
            WriterQueues::shared().remove(901);
        });
    }

    // Has to stay the first of the three members: the two below are initialized from it, in the
    // order of declaration. pair owns the server, the pointer merely borrows it.
    zaftest::ConnectionPair<TestServer> pair;
    TestServer* server = pair.server.get();
    int peer = pair.peer;
};

int count(const std::string& text, const std::string& part) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits would count as well;
    // the texts counted here cannot overlap.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST_F(WriterReservation, ASecondJobHearsItsRankOnceAndGetsTheWriterAfterTheFirst) {
    gConfig.writerCount = 1;
    WriterQueues::recreateShared();
    WriterQueues::shared().enqueueForMedium(100, "CD-R", 1);
    // This server has no client connection and no account, which is why the status line below
    // names its holder anonymous@unknown.
    TestServer first(nullptr);
    EXPECT_EQ(reserveDevice(first, 100), 0);
    EXPECT_EQ(gWriterTable[0].state, kWriterReserved);
    EXPECT_EQ(gWriterTable[0].client, &first);

    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    std::thread firstEnds([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The entry is freed before the key leaves the queue. The other way round, the waiting job
        // could reserve the writer in between and this line would then mark its reservation as
        // free.
        gWriterTable[0].state = kWriterFree;
        WriterQueues::shared().remove(100);
    });
    time_t before = time(nullptr);
    EXPECT_EQ(reserveDevice(*server, 200), 0);
    firstEnds.join();
    std::string lines = received();
    // The rank is sent when it changes, not on each poll: about 15 polls of 20 ms fit into the 300
    // ms, and there is one hint.
    EXPECT_EQ(count(lines, "HINT rank"), 1) << lines;
    EXPECT_EQ(lines.find("HINT rank 1\n"), 0u) << lines;
    // The time left counts down from waitForCD, 10 minutes, so the line may show 10:00 or any
    // second of the ninth minute.
    std::regex statusLine("199 1 ACME Burner 1\\.0 reserved by anonymous@unknown 00:(10:00|09:[0-5][0-9])\n");
    EXPECT_GE(
        std::distance(std::sregex_iterator(lines.begin(), lines.end(), statusLine), std::sregex_iterator()),
        2)
        << lines;
    EXPECT_EQ(gWriterTable[0].client, server);
    EXPECT_EQ(heldWriterIndex(), 0);
    // 10 minutes are 600 seconds. The reservation falls somewhere between the two readings of the
    // clock, so the deadline is tested against both ends.
    EXPECT_GE(gWriterTable[0].deadline.load(), before + 600);
    EXPECT_LE(gWriterTable[0].deadline.load(), time(nullptr) + 600);
    EXPECT_STREQ(gWriterTable[0].holder().cStr(), "alice@10.0.0.7");
}

TEST_F(WriterReservation, TheClientEndsTheWaitWithCancelOrByLeaving) {
    // A negative key makes the message speak of a reader. "CANCEL now" shows that case and further
    // words do not matter.
    struct Case {
        int key;
        const char* sent;  // nullptr: the client goes away
        const char* message;
    } cases[] = {
        {200, "cancel\n", "waiting for writer cancelled"},
        {-2, "CANCEL now\n", "waiting for reader cancelled"},
        {200, nullptr, "waiting for writer cancelled"},
    };
    occupyWriters();
    for (const Case& c : cases) {
        WriterQueues::shared().enqueueForMedium(c.key, "CD-R", 1);
        if (c.sent != nullptr) {
            clientSends(c.sent);
        } else {
            // Ends the client's sending side for good, so this case has to be the last one on the
            // connection.
            shutdown(peer, SHUT_WR);
        }
        EXPECT_EQ(zaftest::thrownMessage([&] { reserveDevice(*server, c.key); }), c.message);
        // The key is still second, behind the other job's: the exception leaves the queues alone.
        EXPECT_EQ(WriterQueues::shared().getRank(c.key), 1);  // the job's clean-up removes it
        WriterQueues::shared().remove(c.key);
    }
}

TEST_F(WriterReservation, OtherLinesWaitAsTheNextCommand) {
    occupyWriters();
    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    clientSends("noop\n");
    // Without this release the wait would go on, as the line sent is no cancel.
    std::thread ends = releaseLater(200);
    EXPECT_EQ(reserveDevice(*server, 200), 0);
    ends.join();
    // The wait had to read the line to see whether it was a cancel. It keeps the line, without its
    // newline, and marks it as pending so that the command is not lost.
    EXPECT_TRUE(server->pendingLine);
    EXPECT_STREQ(server->lineBuffer, "noop");
}

TEST_F(WriterReservation, OnlyTheConnectionThreadReadsTheClient) {
    occupyWriters();
    WriterQueues::shared().enqueueForMedium(201, "CD-R", 1);
    clientSends("cancel\n");
    std::thread ends = releaseLater(200);
    int result = -1;
    // The same cancel that ends the connection thread's wait has no effect on this one, which runs
    // until the release and then gets writer 0.
    std::thread worker([&] { result = waitForService(*server, WriterQueues::shared(), 0, 201); });
    worker.join();
    ends.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(server->isCommandCancelled());  // still there for the connection's own thread
}

TEST_F(WriterReservation, AnOfflineJobNeitherReportsNorReads) {
    occupyWriters();
    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    // With replies off the client counts as gone: the cancel below must not end the wait, and no
    // rank or status line may go out.
    server->repliesOff = true;
    clientSends("cancel\n");
    std::thread ends = releaseLater(200);
    EXPECT_EQ(reserveDevice(*server, 200), 0);
    ends.join();
    EXPECT_EQ(received(), "");
}

TEST_F(WriterReservation, TheMediumWaitAnnouncesAndEndsWithAnAcceptedMedium) {
    WriterQueues::shared().enqueueForMedium(200, "DVD+R", 1);
    ASSERT_EQ(reserveDevice(*server, 200), 1);
    // Leftovers of an earlier medium. The wait must clear them, or the job would go by a disc that
    // is no longer in the drive; the check at the end expects kUnknown and CD-R.
    gWriterTable[1].medium.status = MediumStatus::kBlank;
    gWriterTable[1].medium.mediumType = "DVD-RW";
    server->options.medium = "DVD+R";
    server->policy.rejections = 1;  // the first medium is rejected
    std::atomic<bool> opened{false};
    // Has to run before the wait starts, since the wait blocks this thread until a tray with a
    // medium has been closed.
    std::thread user = closesTrayOnceOpen("sr1", opened);  // ejectOnReservation opens it
    waitForMedium(*server, gWriterTable[1], server->mediumPolicy());
    user.join();
    // The 4 is the record's writerNo, and both times are waitForCD. "CD-R(W)" gives way to the
    // job's medium, DVD+R. The rejected medium brings no line of its own.
    EXPECT_EQ(received(),
              "INFO No. 4 (ACME DVD 2.1) for 10 minutes, $writerNo again\n"
              "INFO insert a DVD+R within 10 minutes\n"
              "HINT writer reserved\n"
              "HINT CD detected\n");
    // One rejected and one accepted: the wait went on after the refusal instead of ending the job.
    EXPECT_EQ(server->policy.checks, 2);
    EXPECT_TRUE(opened);
    EXPECT_EQ(gWriterTable[1].medium.status, MediumStatus::kUnknown);
    EXPECT_STREQ(gWriterTable[1].medium.mediumType.cStr(), "CD-R");
    EXPECT_FALSE(server->repliesOff);
}

// The tools a hold writes with: those of the job's medium word, and once the wait took a medium,
// those of that medium for a job without a word or whose word the wait changed.
TEST_F(WriterReservation, TheHoldsToolsFollowTheJobsMediumOrTheMediumItsWaitTook) {
    // The tray stays closed during the wait, so no thread has to play the user.
    setItem("ejectOnReservation", "false");
    // In the first four cases the job's word agrees with the medium or is empty. In the last two
    // the client accepts another medium during the wait, so the tools must change with it.
    struct Case {
        const char* word;  // the job's medium
        const char* found;
        bool takesFound;
        const WriterTools* tools;
    } cases[] = {
        {"DVD+R", "DVD+R", false, &kDvdWriterTools}, {"CD-R", "CD-R", false, &kCdWriterTools},
        {"", "DVD+R", false, &kDvdWriterTools},      {"", "CD-R", false, &kCdWriterTools},
        {"CD-R", "DVD+R", true, &kDvdWriterTools},   {"DVD+R", "CD-R", true, &kCdWriterTools},
    };
    for (const Case& c : cases) {
        server->options.medium = c.word;
        server->policy.found = c.found;
        server->policy.takesFound = c.takesFound;
        // The hold enters the queues and reserves by itself: key 200, the medium word, speed 1,
        // and writer 1 as the picked one.
        WriterHold hold(*server, {200, c.word, 1, 1});  // writer 1 writes CD-R and DVD+R
        hold.waitForMedium();
        // Tools are compared by address, so the object itself has to be the expected one.
        EXPECT_EQ(&hold.tools(), c.tools) << "\"" << c.word << "\", " << c.found;
        // The next round uses the same key and the same writer, so both must be free again by
        // then.
        hold.free();
    }
}

// A choice of tools for one writer: the hold asks the policy with the record of the writer it
// reserved, when it is made and after the medium wait; the other writer keeps its kind's tools.
TEST_F(WriterReservation, AWriterWhoseRecordNamesToolsOfItsOwnWritesWithThem) {
    setItem("ejectOnReservation", "false");
    // An object of its own has another address than kDvdWriterTools, so the comparisons can tell
    // the two apart. The policy keeps a pointer to it, so it must outlive the holds.
    const DvdWriterTools own{};  // stands in for another tool's strategy
    gConfig.writers[0].key = "device.ACMEBurner-1";
    gConfig.writers[1].key = "device.ACMEDVD-1";
    server->policy.ownTools = &own;
    server->policy.ownToolsKey = "device.ACMEDVD-1";
    // Writer 1 is expected to use its own tools for CD-R as well as DVD+R: the record's key goes
    // before the kind of medium. Writer 0 has a key too, but one that does not match.
    struct Case {
        int only;  // the writer the job picked
        const char* word;
        const char* found;
        int writer;  // the writer the job gets
        const WriterTools* tools;
    } cases[] = {
        {1, "CD-R", "CD-R", 1, &own},
        {1, "", "DVD+R", 1, &own},
        {kAnyWriter, "DVD+R", "DVD+R", 1, &own},  // only writer 1 writes DVD+R
        {0, "CD-R", "CD-R", 0, &kCdWriterTools},
        {0, "", "CD-R", 0, &kCdWriterTools},
    };
    for (const Case& c : cases) {
        server->options.medium = c.word;
        server->policy.found = c.found;
        WriterHold hold(*server, {200, c.word, 1, c.only});
        EXPECT_EQ(hold.index(), c.writer);
        // Checked before the wait as well, because the hold chooses its tools once when it is made
        // and again when a medium was taken.
        EXPECT_EQ(&hold.tools(), c.tools) << c.writer << " \"" << c.word << "\" before the wait";
        hold.waitForMedium();
        EXPECT_EQ(&hold.tools(), c.tools) << c.writer << " \"" << c.word << "\", " << c.found;
        hold.free();
    }
}

TEST_F(WriterReservation, WithoutAMessageFileTheClientIsAskedForTheMedium) {
    setItem("ejectOnReservation", "false");
    // Takes away the template that SetUp wrote, so the wait has to fall back on a line of its own.
    std::filesystem::remove(gConfig.reservationFile.cStr());
    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    reserveDevice(*server, 200);
    waitForMedium(*server, gWriterTable[0], server->mediumPolicy());
    // The job has no medium word yet, so the line says just "a medium"; with CD-RW set, the second
    // wait below names it.
    EXPECT_EQ(received(), "INFO Please insert a medium!\nHINT writer reserved\nHINT CD detected\n");
    // With ejectOnReservation off the wait leaves the tray alone.
    EXPECT_EQ(kitStatus("sr0", "tray"), "closed");
    setItem("ejectOnReservation", "true");
    server->options.medium = "CD-RW";
    std::atomic<bool> opened{false};
    std::thread user = closesTrayOnceOpen("sr0", opened);
    waitForMedium(*server, gWriterTable[0], server->mediumPolicy());
    user.join();
    EXPECT_EQ(received(), "INFO Please insert a CD-RW!\nHINT writer reserved\nHINT CD detected\n");
}

TEST_F(WriterReservation, CancelAndTimeOutEjectTheTray) {
    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    reserveDevice(*server, 200);
    server->policy.rejections = 1000;  // no medium will do
    // Rules out the reservation as the cause of an open tray: what opens it below is the end of
    // the wait.
    setItem("ejectOnReservation", "false");
    clientSends("cancel\n");
    EXPECT_EQ(
        zaftest::thrownMessage([&] { waitForMedium(*server, gWriterTable[0], server->mediumPolicy()); }),
        "reservation cancelled");
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");

    // A tray that will not open does not hide why the wait ended. Each wait stands for a job of its
    // own, which starts with the cancel flag cleared.
    server->job.cancelled = false;
    kit({"tray", "sr0", "close"});
    // The fault is good for one attempt. That it is gone afterwards proves that the wait did try
    // to open the tray.
    kit({"fault", "sr0", "tray-stuck", "1"});
    clientSends("cancel\n");
    EXPECT_EQ(
        zaftest::thrownMessage([&] { waitForMedium(*server, gWriterTable[0], server->mediumPolicy()); }),
        "reservation cancelled");
    EXPECT_EQ(kitStatus("sr0", "fault.tray-stuck"), "");
    // The tray's failure shows in the drive alone; the message is still the one of the cancel.
    EXPECT_EQ(kitStatus("sr0", "tray"), "closed");

    // Zero minutes put the deadline at the start of the wait, so it runs out without the client
    // sending anything.
    gConfig.waitForCD = 0;
    server->job.cancelled = false;
    EXPECT_EQ(
        zaftest::thrownMessage([&] { waitForMedium(*server, gWriterTable[0], server->mediumPolicy()); }),
        "reservation timeout");
    EXPECT_EQ(kitStatus("sr0", "tray"), "open");
    setItem("ejectOnReservation", "true");
}

TEST_F(WriterReservation, BurningOfflineReleasesTheClientAndStopsReading) {
    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    reserveDevice(*server, 200);
    server->options.burnOffline = true;
    server->openCommands = 1;
    // The cancel is there before the wait begins and would end it if the client were still read.
    clientSends("cancel\n");
    std::atomic<bool> opened{false};
    std::thread user = closesTrayOnceOpen("sr0", opened);
    waitForMedium(*server, gWriterTable[0], server->mediumPolicy());
    user.join();
    std::string lines = received();
    EXPECT_NE(lines.find("OK burning offline\n"), std::string::npos) << lines;
    // 19 is the length of the line with its newline, so this tests that nothing follows the
    // release of the client.
    EXPECT_EQ(lines.substr(lines.size() - 19), "OK burning offline\n") << lines;
    EXPECT_TRUE(server->repliesOff);
    EXPECT_TRUE(opened);
    // The client's cancel was never read.
    server->repliesOff = false;
    // Turning the replies on again lets the check read the connection, where the cancel still
    // lies.
    EXPECT_TRUE(server->isCommandCancelled());
}

TEST_F(WriterReservation, ReleaseFreesTheWriterWhateverTheDriveSays) {
    // mediumLeft is the state of the drive, noDiscFails breaks the query for it, ejectOnDone is
    // the setting and ejectFails jams the tray. The tray opens in the one case where a medium is
    // seen, the setting is on and nothing jams.
    struct Case {
        bool mediumLeft, noDiscFails, ejectOnDone, ejectFails;
        const char* tray;  // afterwards
        const char* failure;
    } cases[] = {
        {true, false, true, false, "open", ""},
        {true, false, false, false, "closed", ""},
        {false, false, true, false, "closed", ""},
        {true, true, true, false, "closed", ""},  // an unanswered query counts as no medium
        {true, false, true, true, "closed", "Cannot open tray"},
    };
    for (const Case& c : cases) {
        WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
        reserveDevice(*server, 200);
        kit({"insert", "sr0", "CD-R"});
        kit({"tray", "sr0", "close"});
        // The disc is inserted first and taken out again, so the case without a medium does not
        // depend on what the round before left.
        if (!c.mediumLeft) kit({"take", "sr0"});
        if (c.ejectFails) kit({"fault", "sr0", "tray-stuck", "1"});
        // A path without a program makes the query for the medium fail.
        setItem("cdrecordInternalPath", c.noDiscFails ? sandbox + "/no-cdrecord" : kitBin("cdrecord"));
        setItem("ejectOnDone", c.ejectOnDone ? "true" : "false");
        // thrownMessage gives an empty text when nothing is thrown, so the cases without a failure
        // can share this comparison.
        EXPECT_EQ(zaftest::thrownMessage([&] { releaseWriter(gWriterTable[0]); }), c.failure);
        EXPECT_EQ(kitStatus("sr0", "tray"), c.tray);
        // Holds for the jammed tray too: the writer is given back even though the release throws,
        // or no later job could get it.
        EXPECT_EQ(gWriterTable[0].state, kWriterFree);
        EXPECT_EQ(heldWriterIndex(), -1);
        // Takes the key out of the queues, so that the next round enters them as the first again.
        WriterQueues::shared().remove(200);
    }
    setItem("cdrecordInternalPath", kitBin("cdrecord"));
    setItem("ejectOnDone", "true");
}

TEST_F(WriterReservation, ReleaseEmptiesTheImageFileOnlyWhenSessionsAreRemoved) {
    // The image is emptied when sessions are removed and images are not made on the fly; either
    // setting alone the other way keeps its 5 bytes.
    struct Case {
        bool removeSessions, imageOnTheFly;
        uintmax_t size;
    } cases[] = {{true, false, 0}, {false, false, 5}, {true, true, 5}};
    // An empty drive gives the release nothing to eject, so the rounds differ in the image file
    // alone.
    kit({"take", "sr0"});
    for (const Case& c : cases) {
        // Written anew in each round, since an earlier one may have emptied it. The temporary
        // stream closes at the end of the statement, so the 5 bytes are on disk before the
        // release.
        std::ofstream(gConfig.writers[0].imageFile.cStr()) << "image";
        gConfig.removeSessions = c.removeSessions;
        gConfig.imageOnTheFly = c.imageOnTheFly;
        WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
        reserveDevice(*server, 200);
        releaseWriter(gWriterTable[0]);
        WriterQueues::shared().remove(200);
        EXPECT_EQ(std::filesystem::file_size(gConfig.writers[0].imageFile.cStr()), c.size);
    }
}

TEST_F(WriterReservation, AMissingRawDeviceIsLoggedAndTheReservationGoesAhead) {
    // Neither the directory nor the device exists, and the path ends in slashes; the job still
    // gets writer 0.
    gConfig.writers[0].writerRawDevice = (sandbox + "/gone/scd0//").c_str();
    WriterQueues::shared().enqueueForMedium(200, "CD-R", 1);
    EXPECT_EQ(reserveDevice(*server, 200), 0);
    EXPECT_EQ(gWriterTable[0].state, kWriterReserved);
}

TEST_F(WriterReservation, StatusLinesShowEachWritersState) {
    time_t now = time(nullptr);
    gWriterTable[0].state = kWriterReserved;
    gWriterTable[0].setHolder(String::tmp + "alice@10.0.0.7");
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds, which the line shows as 01:02:03.
    gWriterTable[0].deadline = now + 3723;
    gWriterTable[1].state = kWriterWriting;
    gWriterTable[1].percent = 42;
    sendWriterStatusLines(*server);
    // The lines count the writers from 1 by their place in the table, so they show 1 and 2 where
    // writerNo would give 3 and 4.
    EXPECT_EQ(received(),
              "199 1 ACME Burner 1.0 reserved by alice@10.0.0.7 01:02:03\n"
              "199 2 ACME DVD 2.1 writing 42%\n");

    // A deadline already past shows as 00:00:00, not as a negative time. State 12 has no word,
    // which leaves two spaces before the percentage.
    struct Case {
        int state, percent;
        long deadline;
        const char* text;
    } cases[] = {
        {kWriterFree, 0, 0, "1 ACME Burner 1.0 free"},
        {kWriterReserved, 0, -5, "1 ACME Burner 1.0 reserved 00:00:00"},
        {kWriterCreatingImage, 7, 0, "1 ACME Burner 1.0 creating image 7%"},
        {kWriterReading, 100, 0, "1 ACME Burner 1.0 reading 100%"},
        {12, 5, 0, "1 ACME Burner 1.0  5%"},
    };
    // Entry 0 still has its holder from above, so the missing name in the reserved line is the
    // work of this setting.
    setItem("showUsers", "false");
    for (const Case& c : cases) {
        gWriterTable[0].state = c.state;
        gWriterTable[0].percent = c.percent;
        gWriterTable[0].deadline = now + c.deadline;
        // now is passed in, so the time left does not depend on how long the test takes. The
        // caller owns the returned String and must delete it.
        std::unique_ptr<String> text(writerStatusText(0, now));
        EXPECT_STREQ(text->cStr(), c.text);
    }
    setItem("showUsers", "true");
}

}  // namespace
