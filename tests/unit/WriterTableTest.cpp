// The writer table: which entry a thread holds, the medium record's reset, the state words and the
// mailbox between the threads of one connection.
#include <gtest/gtest.h>

#include <thread>

#include "burn/writers/WriterTable.h"

namespace {

// Checks the writer table and its helpers through their visible results. The tests of this fixture
// change the global gWriterTable, so teardown frees each entry and clears its owner, or a later
// test in the same process would find entries still held. The other tests work on local objects or
// plain function results and need no cleanup.
class WriterTableTest : public testing::Test {
  protected:
    void TearDown() override {
        for (WriterEntry& entry : gWriterTable) {
            entry.state = kWriterFree;
            entry.clearOwner();
        }
    }
};

TEST_F(WriterTableTest, AThreadFindsOnlyTheReservedEntryItOwns) {
    EXPECT_EQ(heldWriterIndex(), -1);

    gWriterTable[3].setOwnerToCaller();
    EXPECT_EQ(heldWriterIndex(), -1);  // owned but free: released
    gWriterTable[3].state = kWriterReserved;
    EXPECT_EQ(heldWriterIndex(), 3);

    int other = 0;
    // The thread looks before it claims entry 5, so its -1 shows that the main thread's entry 3 is
    // not found from elsewhere. The join must come before other is read.
    std::thread([&] {
        other = heldWriterIndex();
        gWriterTable[5].setOwnerToCaller();
        gWriterTable[5].state = kWriterWriting;
    }).join();
    EXPECT_EQ(other, -1);
    EXPECT_EQ(heldWriterIndex(), 3);

    // The state stays reserved, so the -1 can only come from the missing owner.
    gWriterTable[3].clearOwner();  // reserved, but handed away (the source drive of a copy)
    EXPECT_EQ(heldWriterIndex(), -1);
}

TEST(MediumInfo, ResetGivesTheUnknownMedium) {
    // Fields are first set to values that differ from those expected after reset(), so one left
    // untouched fails the test.
    MediumInfo medium;
    medium.status = MediumStatus::kBlank;
    medium.blocksTotal = medium.blocksCurrent = medium.blocksRemaining = 359847;
    medium.sectorSize = 2352;
    medium.extentsScheduled = medium.imageKB = 12;
    medium.closed = medium.erasable = medium.firstTrackData = true;
    medium.msinfoStart = 0;
    medium.msinfoNext = 11400;
    medium.manufacturerIndex = 12;
    medium.mediumType = "DVD+RW";
    medium.preparerId = "Key: abc, ZAFserver Pro 2.7.0";
    medium.speed = 16;
    medium.reset();
    EXPECT_EQ(medium.status, MediumStatus::kUnknown);
    EXPECT_EQ(medium.blocksTotal + medium.blocksCurrent + medium.blocksRemaining, 0);
    EXPECT_EQ(medium.sectorSize, 2048);
    EXPECT_EQ(medium.extentsScheduled + medium.imageKB, 0);
    EXPECT_FALSE(medium.closed || medium.erasable || medium.firstTrackData);
    EXPECT_EQ(medium.msinfoStart, -1);
    EXPECT_EQ(medium.msinfoNext, -1);
    EXPECT_EQ(medium.manufacturerIndex, -2);
    EXPECT_STREQ(medium.mediumType.cStr(), "CD-R");
    EXPECT_STREQ(medium.preparerId.cStr(), "");
    EXPECT_EQ(medium.speed, 1);
}

TEST(WriterStateWord, WordsOfTheStatusLines) {
    // The position in the array is the state's number: state 4 must give "writing".
    const char* words[] = {"free",    "reserved", "blanking",  "creating image",
                           "writing", "fixating", "verifying", "reading"};
    for (int state = 0; state < 8; state++) EXPECT_STREQ(writerStateWord(state), words[state]);
    EXPECT_STREQ(writerStateWord(8), "");
    EXPECT_STREQ(writerStateWord(-1), "");
}

TEST(WriterMailbox, ALineIsTakenOnceAndTheLastOneWins) {
    WriterEntry entry;
    String line;
    EXPECT_FALSE(entry.takeMail(line));
    entry.putMail("W2 setAcceptEmptyCD");
    // Replaces the untaken first line, so the mailbox holds one line and not a queue.
    entry.putMail("W2 cancel");
    std::thread([&] { EXPECT_TRUE(entry.takeMail(line)); }).join();
    EXPECT_STREQ(line.cStr(), "W2 cancel");
    EXPECT_FALSE(entry.takeMail(line));
}

}  // namespace
