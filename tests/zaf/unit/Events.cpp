// The server's lines as zaf reads them.
#include "Events.h"

#include <gtest/gtest.h>

using namespace zaf;

namespace {

// Feeds fixed server lines to zaf's parsers and checks the fields that come back. parseLine splits
// a line into kind and text, with a tag, code or writer number where there is one; the protocol
// version decides how a writer is recognised. The text of a hint line is the form parseHint takes,
// while parseToolProgress and parseReservation pick figures out of tool output and a server
// message. The tests share no state and need no daemon.
TEST(ZafEvents, KindsAndTags) {
    EXPECT_EQ(parseLine("OK cdrecord success", 6).kind, ServerLine::Kind::Ok);
    EXPECT_EQ(parseLine("OK ", 6).text, "");
    ServerLine err = parseLine("ERR reservation cancelled", 6);
    EXPECT_EQ(err.kind, ServerLine::Kind::Err);
    EXPECT_EQ(err.text, "reservation cancelled");
    EXPECT_EQ(parseLine("INFO Please insert a CD-R!", 6).kind, ServerLine::Kind::Info);
    ServerLine tool = parseLine("CDRECORD Track 01:   12 of  300 MB written", 6);
    EXPECT_EQ(tool.kind, ServerLine::Kind::Tool);
    EXPECT_EQ(tool.tag, "CDRECORD");
    ServerLine code = parseLine("101 cdrecord success (copy 2)", 6);
    EXPECT_EQ(code.kind, ServerLine::Kind::Code);
    EXPECT_EQ(code.code, 101);
    EXPECT_EQ(code.text, "cdrecord success (copy 2)");
}

TEST(ZafEvents, WriterPrefixOfProtocol6CountsFromOne) {
    ServerLine l = parseLine("W2 HINT percentDone 12.5", 6);
    EXPECT_EQ(l.writer, 2);
    EXPECT_EQ(l.kind, ServerLine::Kind::Hint);
    EXPECT_EQ(l.text, "percentDone 12.5");
    // The writer prefix comes off before the rest is classified, so one line can give both a
    // writer and a code.
    ServerLine coded = parseLine("W1 101 cdrecord success (copy 1)", 6);
    EXPECT_EQ(coded.writer, 1);
    EXPECT_EQ(coded.code, 101);
}

TEST(ZafEvents, CodedWriterOfProtocol5CountsFromZero) {
    ServerLine l = parseLine("101 W0 cdrecord success (copy 1)", 5);
    // W0 becomes 1, so callers see the same numbering as under protocol 6, and 0 stays free to
    // mean that the line names no writer.
    EXPECT_EQ(l.writer, 1);
    EXPECT_EQ(l.text, "cdrecord success (copy 1)");
    // Only protocol 5 writes it so.
    EXPECT_EQ(parseLine("101 W0 x", 6).writer, 0);
}

TEST(ZafEvents, Hints) {
    Hint rank = parseHint("rank 3");
    EXPECT_EQ(rank.type, Hint::Type::Rank);
    EXPECT_EQ(rank.number, 3);
    EXPECT_EQ(parseHint("percentDone 45.250000").number, 45.25);
    EXPECT_EQ(parseHint("percentDone 45.250000").type, Hint::Type::Percent);
    EXPECT_EQ(parseHint("KByte 24690").type, Hint::Type::KByte);
    Hint track = parseHint("Track 01: 100 of 400");
    EXPECT_EQ(track.type, Hint::Type::TrackMB);
    EXPECT_EQ(track.number, 100);
    EXPECT_EQ(track.total, 400);
    Hint capacity = parseHint("capacity 702000 702000 500000");
    EXPECT_EQ(capacity.type, Hint::Type::Capacity);
    // The free space is the last of the three numbers; the first two are equal here, so this line
    // cannot tell them apart.
    EXPECT_EQ(capacity.free, 500000);
    EXPECT_EQ(parseHint("msinfo 0 24690").type, Hint::Type::Msinfo);
    EXPECT_EQ(parseHint("writer reserved").type, Hint::Type::Stage);
    EXPECT_EQ(parseHint("cdrecord started").type, Hint::Type::Stage);
    EXPECT_EQ(parseHint("Medium detected. Reading TOC...").type, Hint::Type::Text);
    // A known word without its number falls back to plain text instead of passing for rank 0.
    EXPECT_EQ(parseHint("rank").type, Hint::Type::Text);
    Hint job = parseHint("job 17");
    EXPECT_EQ(job.type, Hint::Type::JobId);
    EXPECT_EQ(job.number, 17);
    // A text that only starts like the id line is a message.
    EXPECT_EQ(parseHint("job 17 waits").type, Hint::Type::Text);
}

TEST(ZafEvents, ToolProgress) {
    ToolProgress c = parseToolProgress("Track 01:   12 of  300 MB written (fifo 100%) [buf  99%]  48.0x.");
    EXPECT_EQ(c.fifo, 100);
    EXPECT_EQ(c.speed, 48.0);
    EXPECT_EQ(c.writtenMB, 12);
    EXPECT_EQ(c.totalMB, 300);
    ToolProgress g =
        parseToolProgress("  1234567/45678900 ( 2.7%) @4.0x, remaining 5:33 RBU  99.8% UBU  99.8%");
    EXPECT_EQ(g.speed, 4.0);
    // 99.8 has no exact binary form, hence the comparison with a small tolerance; 48.0 and 4.0 are
    // exact and can be compared directly.
    EXPECT_DOUBLE_EQ(g.fifo, 99.8);
    ToolProgress none = parseToolProgress("Starting to write CD/DVD at speed 8 in real TAO mode");
    // A negative value means that the line does not give the figure, which keeps 0 usable as a
    // real reading. The line with byte counts above likewise leaves totalMB negative.
    EXPECT_LT(none.speed, 0);
    EXPECT_LT(none.fifo, 0);
    EXPECT_LT(g.totalMB, 0);
    EXPECT_LT(none.totalMB, 0);
}

TEST(ZafEvents, ReservationMessage) {
    int no = 0;
    std::string type;
    ASSERT_TRUE(parseReservation("The CD-writer No. 2 (ZAFKIT CD-R/RW writer) was reserved for 10 minutes.",
                                 no, type));
    EXPECT_EQ(no, 2);
    EXPECT_EQ(type, "ZAFKIT CD-R/RW writer");
    // This message has a parenthesis too, in CD-R(W), so brackets alone must not make a
    // reservation.
    EXPECT_FALSE(parseReservation("Please insert a CD-R(W) and wait until it is ejected!", no, type));
}

}  // namespace
