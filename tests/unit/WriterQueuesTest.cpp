// Which writers serve a request, and the writer queues: entering every suitable queue, the best
// rank, taking the first writer reached, removal, and the refusals.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "ThrownMessage.h"
#include "burn/writers/WriterQueues.h"
#include "config/Config.h"
#include "core/Exception.h"

namespace {

// A medium word as in kMediumWords with the highest speed the writer reaches for it.
struct Speeds {
    const char* medium;
    int speed;
};

// Gives the configuration's writer i the listed speeds (all others 0).
void setWriter(Config& config, int i, std::initializer_list<Speeds> speeds) {
    WriterRecord& record = config.writers[i];
    // Clearing first lets a second call for the same writer replace its speeds instead of adding
    // to them. A word that kMediumWords lacks sets nothing.
    for (int& s : record.speeds) s = 0;
    for (const Speeds& s : speeds) {
        for (int m = 0; m < kMediumCount; m++)
            if (std::string(kMediumWords[m]) == s.medium) record.speeds[m] = s.speed;
    }
    // The count only grows here, so a test that needs an exact number of writers sets it to 0
    // beforehand.
    if (config.writerCount <= i) config.writerCount = i + 1;
}

TEST(WriterSupports, SpeedsPerMediumWord) {
    Config config;
    config.writerCount = 0;
    setWriter(config, 0, {{"CD", 40}, {"CD-R", 48}, {"CD-RW", 24}, {"DVD+R", 8}});
    // The configured speed is an upper limit: CD-R at 48 passes and at 52 fails. A medium whose
    // speed is 0 is refused even at speed 1, as DVD-R shows.
    struct Case {
        const char* medium;
        int speed;
        bool expected;
    } cases[] = {
        {"CD-R", 48, true},   {"CD-R", 52, false}, {"", 48, true},  // empty word: CD-R
        {"", 49, false},      {"CD-RW", 0, true},                   // speed 0: 1
        {"DVD+R", 16, false}, {"DVD+R", 8, true},  {"DVD-R", 1, false},
        {"cd-r", 1, false},  // words are exact
        {"BD-R", 1, false},   {"CD", 40, true},    {"DVD", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writerSupports(config, 0, c.medium, c.speed), c.expected) << c.medium << " " << c.speed;
    // Index 1 equals writerCount, the first one past the end, and is answered with false rather
    // than an error.
    EXPECT_FALSE(writerSupports(config, 1, "CD-R", 1));  // no such writer
}

TEST(WriterSupports, GenericRequestsGoToGenericOnlyWriters) {
    Config config;
    config.writerCount = 0;
    setWriter(config, 0, {{"CD", 40}, {"CD-R", 48}});
    setWriter(config, 1, {{"CD", 24}});  // only known to write CDs
    // Writer 0 could write CDs at 40, but writer 1 has no speed except the generic one, so the
    // generic request is kept for it.
    EXPECT_FALSE(writerSupports(config, 0, "CD", 1));
    EXPECT_TRUE(writerSupports(config, 1, "CD", 24));
    EXPECT_FALSE(writerSupports(config, 1, "CD", 32));
    EXPECT_TRUE(writerSupports(config, 0, "CD-R", 1));
    EXPECT_FALSE(writerSupports(config, 1, "CD-R", 1));
    // Without a generic-only writer the specific writer takes generic requests too.
    setWriter(config, 1, {{"CD", 24}, {"CD-RW", 4}});
    // The CD-RW speed ends writer 1's status as generic-only, which changes the answer for writer
    // 0 although its own record is the same.
    EXPECT_TRUE(writerSupports(config, 0, "CD", 1));
}

class WriterQueuesTest : public testing::Test {
  protected:
    void SetUp() override {
        // The fixture works on the global configuration, so the count is reset before the three
        // writers are entered. CD-R goes up to 48, 52 and 16, DVD+R to 0, 8 and 16.
        gConfig.writerCount = 0;
        setWriter(gConfig, 0, {{"CD-R", 48}, {"CD-RW", 24}});
        setWriter(gConfig, 1, {{"CD-R", 52}, {"DVD+R", 8}});
        setWriter(gConfig, 2, {{"CD-R", 16}, {"DVD+R", 16}, {"DVD-R", 16}});
    }
    void TearDown() override { gConfig.writerCount = 0; }
};

TEST_F(WriterQueuesTest, KeysEnterEverySuitableQueue) {
    WriterQueues queues(3);
    // The result is the number of queues entered. Key 100 fits all three writers, key 200 at speed
    // 48 fits writers 0 and 1, and key 300 fits writers 1 and 2, its speed 0 counting as 1.
    EXPECT_EQ(queues.enqueueForMedium(100, "CD-R", 16), 3);
    EXPECT_EQ(queues.enqueueForMedium(200, "CD-R", 48), 2);
    EXPECT_EQ(queues.enqueueForMedium(300, "DVD+R", 0), 2);
    EXPECT_EQ(queues.queue(0).size(), 2);
    EXPECT_EQ(queues.queue(1).size(), 3);
    EXPECT_EQ(queues.queue(2).size(), 2);
    // The rank is the best over all queues. The queues now hold 100, 200 at writer 0, then 100,
    // 200, 300 at writer 1, and 100, 300 at writer 2.
    EXPECT_EQ(queues.getRank(100), 0);
    EXPECT_EQ(queues.getRank(200), 1);
    EXPECT_EQ(queues.getRank(300), 1);  // second at writer 2, third at writer 1
    EXPECT_EQ(queues.getRank(400), Queue::kNotQueued);
}

TEST_F(WriterQueuesTest, RefusalNamesSpeedAndMedium) {
    WriterQueues queues(3);
    EXPECT_EQ(zaftest::thrownMessage([&] { queues.enqueueForMedium(100, "DVD+R", 32); }),
              "No 32x DVD+R writer available!");
    EXPECT_EQ(zaftest::thrownMessage([&] { queues.enqueueForMedium(100, "DVD+RW", 1); }),
              "No 1x DVD+RW writer available!");
    EXPECT_EQ(queues.getRank(100), Queue::kNotQueued);
    // With writer 2 lowered from 16 to 8, the 16x request fails on queues built before the change:
    // the speeds are looked up at each request.
    gConfig.writers[2].speeds[kMediumDVDPlusR] = 8;
    EXPECT_EQ(zaftest::thrownMessage([&] { queues.enqueueForMedium(100, "DVD+R", 16); }),
              "No 16x DVD+R writer available!");
}

TEST_F(WriterQueuesTest, APickedWriterIsTheOnlyQueueAndAnAvoidedOneIsNone) {
    WriterQueues queues(3);
    // The fourth argument picks a writer, the fifth names one to avoid. Key 100 would suit all
    // three, but enters the picked queue alone.
    EXPECT_EQ(queues.enqueueForMedium(100, "CD-R", 1, 1), 1);
    EXPECT_EQ(queues.queue(1).getRank(100), 0);
    EXPECT_EQ(queues.queue(0).size() + queues.queue(2).size(), 0);
    EXPECT_EQ(queues.enqueueForMedium(200, "CD-R", 1, kAnyWriter, 1), 2);
    EXPECT_EQ(queues.queue(1).getRank(200), Queue::kNotQueued);
    // The numbers differ from the indices 0 and 2, so the messages below show that a refusal names
    // writerNo. The speed 0 appears there as 1x.
    gConfig.writers[0].writerNo = 1;
    gConfig.writers[2].writerNo = 3;
    EXPECT_EQ(zaftest::thrownMessage([&] { queues.enqueueForMedium(300, "DVD+R", 0, 0); }),
              "Writer 1 cannot write 1x DVD+R!");
    EXPECT_EQ(zaftest::thrownMessage([&] { queues.enqueueForMedium(300, "CD-R", 52, 2, 1); }),
              "Writer 3 cannot write 52x CD-R!");
    EXPECT_EQ(queues.getRank(300), Queue::kNotQueued);
}

TEST_F(WriterQueuesTest, AFullQueueLeavesTheKeyNowhere) {
    WriterQueues queues(3);
    // Just the middle queue is filled, and with keys below 5000, so writers 0 and 2 still have
    // room and must end up without the new key.
    for (int key = 0; key < 1000; key++) queues.queue(1).enqueue(key);
    EXPECT_EQ(zaftest::thrownMessage([&] { queues.enqueueForMedium(5000, "CD-R", 1); }),
              "too many users at the same time");
    EXPECT_EQ(queues.queue(0).getRank(5000), Queue::kNotQueued);
    EXPECT_EQ(queues.queue(2).getRank(5000), Queue::kNotQueued);
}

TEST_F(WriterQueuesTest, TakingAWriterLeavesTheOtherQueues) {
    WriterQueues queues(3);
    queues.enqueueForMedium(200, "CD-R", 48);  // writers 0 and 1
    queues.enqueueForMedium(100, "CD-R", 1);   // all three: first only at writer 2
    EXPECT_EQ(queues.getRank(100), 0);
    // Key 100 stands behind 200 at writers 0 and 1, so writer 2 is the first place where it leads.
    EXPECT_EQ(queues.takeWriter(100), 2);
    EXPECT_EQ(queues.queue(0).getRank(100), Queue::kNotQueued);
    EXPECT_EQ(queues.queue(1).getRank(100), Queue::kNotQueued);
    EXPECT_EQ(queues.queue(2).getRank(100), 0);  // stays at the head of the writer it took

    // The lowest index wins when a key is first in several queues.
    EXPECT_EQ(queues.takeWriter(200), 0);
    // Key 200 led here as well; taking writer 0 withdrew it, which leaves writer 1 open for the
    // next key.
    EXPECT_EQ(queues.queue(1).size(), 0);

    // A key first nowhere is removed everywhere.
    queues.enqueueForMedium(300, "CD-R", 1);
    // Writer 0 is held by 200 and writer 2 by 100, so key 300 leads at writer 1 alone.
    EXPECT_EQ(queues.takeWriter(300), 1);
    queues.enqueueForMedium(400, "CD-R", 1);
    // All three writers now have a holder ahead of key 400. The -1 also takes the key out, so it
    // would have to be entered again to wait.
    EXPECT_EQ(queues.takeWriter(400), -1);
    EXPECT_EQ(queues.getRank(400), Queue::kNotQueued);

    // Removing the holder lets the next key of that queue move up.
    queues.enqueueForMedium(500, "CD-R", 1);
    queues.remove(100);
    // Key 500 was second in each queue; with 100 gone it leads at writer 2 and stays behind 200 at
    // writer 0.
    EXPECT_EQ(queues.queue(2).getRank(500), 0);
    EXPECT_EQ(queues.queue(0).getRank(500), 1);
}

TEST_F(WriterQueuesTest, SharedObjectFollowsTheWriterCount) {
    WriterQueues::recreateShared();
    EXPECT_EQ(WriterQueues::shared().numOfQueues(), 3);
    gConfig.writerCount = 1;
    // A change of writerCount takes effect on the shared object through a new one, which has one
    // queue per configured writer.
    WriterQueues::recreateShared();
    EXPECT_EQ(WriterQueues::shared().numOfQueues(), 1);
    EXPECT_EQ(WriterQueues::shared().enqueueForMedium(7, "CD-R", 1), 1);
}

}  // namespace
