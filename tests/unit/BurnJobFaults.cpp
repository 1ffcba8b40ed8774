// Burn jobs on the writer kit that go wrong: an empty session, a medium too small, a power calibration
// error, a write error and a hanging cdrecord, each ending with its message, the writer free, the job's
// keys out of the writer queues and no tool left running; and a worker whose copy fails while the
// connection's own copy succeeds.
#include "KitUnitEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "KitSetup.h"
#include "RecordingClient.h"
#include "TempDir.h"
#include "ThrownMessage.h"
#include "burn/hold/Reservation.h"
#include "burn/jobs/BurnJob.h"
#include "burn/parse/AudioTrackLimits.h"
#include "burn/tools/Cdrecord.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Queue.h"
#include "core/RankWait.h"
#include "paths.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace {

using namespace kitunit;

// The children of the calling thread (the tools a burn started on it).
std::vector<std::string> children() {
    return zaftest::lines(zaftest::readFile("/proc/self/task/" + std::to_string(gettid()) + "/children"));
}

class BurnJobFaults : public testing::Test {
  protected:
    void SetUp() override {
        gRankPollMillis = 20;
        gMediumPollMillis = 20;
        gWorkerPollMillis = 20;
        std::filesystem::remove_all(kitState);
        zaftest::createKitDrives(kitState);
        kit({"set", "autoloader", "off"});
        kit({"insert", "sr1", "CD-R"});
        setItem("cdrecordInternalPath", kitBin("cdrecord"));
        setItem("mkisofsInternalPath", "/usr/bin/genisoimage");
        setItem("ejectOnReservation", "false");
        std::filesystem::create_directories(sandbox + "/spool");
        std::filesystem::create_directories(sandbox + "/log");
        std::filesystem::remove(sandbox + "/log/sessions");
        setItem("spoolDir", sandbox + "/spool");
        gConfig.imageOnTheFly = true;
        gConfig.waitForCD = 10;
        gConfig.writerCount = 2;
        for (int i = 0; i < 2; i++) {
            WriterRecord& w = gConfig.writers[i];
            for (int& s : w.speeds) s = 0;
            w.speeds[kMediumCDR] = 48;
            w.writer = (kitState + "/dev/sr" + std::to_string(i)).c_str();
            w.writerRawDevice = w.writer;
            w.imageFile = (sandbox + "/cdimage" + std::to_string(i) + ".iso").c_str();
        }
        WriterQueues::recreateShared();
        store = std::make_unique<Store>();
        client.accountId = "alice";
        client.connectionNo = 7;
        client.session = store->createSession(&client, "alice", "faults", true);
    }
    void TearDown() override {
        client.joinWorkers();
        delete client.session;
        client.session = nullptr;
        store.reset();
        gCdrecordSilenceSeconds = 3600;
        gConfig.writerCount = 0;
    }
    void upload() {
        client.session->putDummy("some data", "a.txt", 100000, 0644, 1700000000);
        client.session->putDummy("more data", "b/c.bin", 300000, 0644, 1700000000);
    }
    // Everything a failed job leaves: nothing held, nothing queued, nothing running.
    void expectCleanedUp() {
        for (int w = 0; w < 2; w++) EXPECT_TRUE(gWriterTable[w].isFree()) << w;
        for (int key : {700, 701}) EXPECT_EQ(WriterQueues::shared().getRank(key), Queue::kNotQueued) << key;
        EXPECT_TRUE(children().empty());
    }

    std::unique_ptr<Store> store;
    zaftest::RecordingClient client;
};

TEST_F(BurnJobFaults, AnEmptySessionReservesNothing) {
    EXPECT_EQ(zaftest::thrownMessage([&] { burnSession(client); }), "empty session");
    EXPECT_TRUE(client.textsOf("HINT").empty());
    expectCleanedUp();
}

TEST_F(BurnJobFaults, EachFaultEndsWithItsMessageAndLeavesNothingBehind) {
    const struct {
        std::vector<std::string> fault;
        const char* message;
    } cases[] = {
        {{"too-small", "1"}, "may not fit"},
        {{"pca-error", "3"}, "power calibration area error"},
        {{"write-error", "1", "50"}, "write error"},
        {{"hang", "1", "30", "--at", "write"}, "cdrecord timeout"},
    };
    upload();
    gCdrecordSilenceSeconds = 2;
    for (const auto& c : cases) {
        std::vector<std::string> words = {"fault", "sr0"};
        words.insert(words.end(), c.fault.begin(), c.fault.end());
        kit(words);
        kit({"take", "sr0"});
        kit({"insert", "sr0", "CD-R"});
        EXPECT_EQ(zaftest::thrownMessage([&] { burnSession(client); }), c.message) << c.fault[0];
        expectCleanedUp();
        kit({"fault", "sr0", "clear"});
    }
    std::unique_ptr<String> sessions(ActivityLog::logPath("sessions"));
    std::vector<std::string> log = zaftest::lines(zaftest::readFile(sessions->cStr()));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[1].find(" S power_calibration_area_error"), std::string::npos) << log[1];
}

TEST_F(BurnJobFaults, AnImageToolThatFailsOrHangsOnTheFlyStopsTheWrite) {
    const struct {
        const char* tool;
        const char* message;
    } cases[] = {
        // Both stop before the image's size (about 250 sectors) is written. cdrecord's input ends
        // early; the image tool's own failure is the one reported.
        {"burn/failingmkisofs",
         "can't make CD-image: genisoimage: Input/output error. Read error on old image"},
        // cdrecord waits for input and says nothing; the image tool is stopped with it.
        {"burn/hangingmkisofs", "cdrecord timeout"},
    };
    upload();
    gCdrecordSilenceSeconds = 2;
    for (const auto& c : cases) {
        setItem("mkisofsInternalPath", zaftest::fixture(c.tool));
        kit({"take", "sr0"});
        kit({"insert", "sr0", "CD-R"});
        EXPECT_EQ(zaftest::thrownMessage([&] { burnSession(client); }), c.message) << c.tool;
        expectCleanedUp();
    }
}

TEST_F(BurnJobFaults, AFailedWorkerCopyIsReportedWithoutStoppingTheOthers) {
    upload();
    client.options.copies = 2;
    client.options.protocol = 6;
    kit({"fault", "sr1", "write-error", "1", "10"});
    EXPECT_EQ(zaftest::thrownMessage([&] { burnSession(client); }), "1 of 2 copies failed");
    EXPECT_EQ(client.textsOf("101"), std::vector<std::string>{"cdrecord success (copy 1)"});
    EXPECT_EQ(client.textsOf("INFO").back(), "copy failed: write error");
    EXPECT_EQ(kitStatus("sr0", "sessions"), "1");
    expectCleanedUp();
}

// A failure from the standard library (an allocation, say) on the connection's thread, while its
// worker burns the other copy: the job is left only once the worker has ended, and the writer hold
// gives back what the thread held on the way out.
TEST_F(BurnJobFaults, AStandardExceptionLeavesTheJobCleanlyToo) {
    upload();
    client.options.copies = 2;
    client.options.protocol = 6;
    client.beforeMediumCheck = [&] {
        if (client.onConnectionThread()) throw std::bad_alloc();
    };
    EXPECT_THROW(burnSession(client), std::bad_alloc);
    EXPECT_TRUE(client.job.done[1]);
    EXPECT_EQ(client.job.parallel, 0);
    expectCleanedUp();
}

TEST(AudioTrackLimits, NinetyNineTracksOfAtLeastFourSeconds) {
    const TrackLength audio4s{true, kMinAudioTrackBytes}, data{false, 2048};
    std::vector<TrackLength> ninetyNine(99, audio4s), hundred(100, audio4s);
    EXPECT_EQ(audioTrackProblem(ninetyNine), "");
    EXPECT_EQ(audioTrackProblem(hundred), "a CD holds at most 99 tracks; this session has 100");
    // A data track may be short (cdrecord pads it); an audio track one sample frame short may not.
    EXPECT_EQ(audioTrackProblem({data, audio4s}), "");
    EXPECT_EQ(audioTrackProblem({audio4s, {true, kMinAudioTrackBytes - 4}}),
              "track 2 lasts 3.99 seconds; an audio track must last at least 4 seconds (pad it with silence: "
              "setPadShortTracks, zaf --pad-short)");
    EXPECT_EQ(audioTrackProblem({{true, 0}}),
              "track 1 lasts 0.00 seconds; an audio track must last at least 4 seconds (pad it with silence: "
              "setPadShortTracks, zaf --pad-short)");
}

}  // namespace
