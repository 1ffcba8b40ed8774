// SocketReader over a socket pair: byte values, mark/reset across refills, buffer growth and
// its cap, and the timed wait that consumes nothing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "NetTestPeer.h"
#include "core/MonotonicClock.h"
#include "net/SocketReader.h"

namespace {

class NetSocketReader : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    void TearDown() override {
        ::close(ends[0]);
        if (ends[1] >= 0) ::close(ends[1]);
    }
    void peerSends(const std::string& bytes) { ASSERT_TRUE(nettest::sendAll(ends[1], bytes)); }
    void peerCloses() {
        ::close(ends[1]);
        ends[1] = -1;
    }
    std::string readBytes(SocketReader& r, int count) {
        std::string s;
        for (int i = 0; i < count; i++) {
            int c = r.read();
            if (c < 0) break;
            s += static_cast<char>(c);
        }
        return s;
    }
    static std::string pattern(int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += static_cast<char>('a' + i % 26 + (i / 26) % 3);
        return s;
    }

    int ends[2] = {-1, -1};
};

TEST_F(NetSocketReader, HandsOutEveryByteValueThenEndOfInput) {
    SocketReader reader(ends[0]);
    peerSends(std::string("\x00\x7f\x80\xff", 4));
    peerCloses();
    EXPECT_EQ(reader.read(), 0);
    EXPECT_EQ(reader.read(), 127);
    EXPECT_EQ(reader.read(), 128);
    EXPECT_EQ(reader.read(), 255);
    EXPECT_EQ(reader.read(), -1);
    EXPECT_EQ(reader.read(), -1);
}

TEST_F(NetSocketReader, ResetReturnsToTheMarkOrLetsItLapse) {
    struct Case {
        int readLimit;
        int readAfterMark;
        bool backToMark;
    };
    for (Case c :
         {Case{1, 0, true}, Case{1, 1, true}, Case{1, 2, false}, Case{10, 10, true}, Case{10, 11, false}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.readLimit << " read " << c.readAfterMark);
        SocketReader reader(ends[0]);
        peerSends("0123456789abcdefghij");
        ASSERT_EQ(reader.read(), '0');
        reader.mark(c.readLimit);
        readBytes(reader, c.readAfterMark);
        reader.reset();
        int expected = c.backToMark ? '1' : "0123456789abcdefghij"[1 + c.readAfterMark];
        EXPECT_EQ(reader.read(), expected);
        // A lapsed mark is gone: a second reset changes nothing either.
        reader.reset();
        if (!c.backToMark) {
            EXPECT_EQ(reader.read(), expected + 1);
        }
        readBytes(reader, reader.available());
    }
}

TEST_F(NetSocketReader, MarkedBytesSurviveARefillOfAFullBuffer) {
    std::string sent = pattern(9000);
    peerSends(sent);
    SocketReader reader(ends[0]);
    EXPECT_EQ(readBytes(reader, 4090), sent.substr(0, 4090));
    EXPECT_EQ(reader.getCapacity(), 4096);
    reader.mark(100);
    EXPECT_EQ(readBytes(reader, 60), sent.substr(4090, 60));
    reader.reset();
    EXPECT_EQ(readBytes(reader, 4910), sent.substr(4090));
    EXPECT_EQ(reader.getCapacity(), 4096);
}

TEST_F(NetSocketReader, MarkGrowsTheBufferOnlyAsFarAsItsLimitAndTheCap) {
    std::string sent = pattern(20000);
    peerSends(sent);
    SocketReader reader(ends[0]);
    EXPECT_EQ(readBytes(reader, 3), sent.substr(0, 3));
    reader.mark(1);
    EXPECT_EQ(reader.getCapacity(), 4096);
    reader.mark(5000);
    EXPECT_EQ(reader.getCapacity(), 6024);
    EXPECT_EQ(readBytes(reader, 5000), sent.substr(3, 5000));
    reader.reset();
    EXPECT_EQ(readBytes(reader, 2), sent.substr(3, 2));

    reader.mark(1 << 30);
    EXPECT_EQ(reader.getCapacity(), SocketReader::kMaxCapacity);
    reader.mark(10);
    EXPECT_EQ(reader.getCapacity(), SocketReader::kMaxCapacity);
}

// A peer that sends far more than the cap while a mark is held costs at most the cap.
TEST_F(NetSocketReader, EndlessInputUnderAHeldMarkStaysWithinTheCap) {
    SocketReader reader(ends[0]);
    std::thread peer([this] {
        std::string chunk(65536, 'p');
        for (int i = 0; i < 48; i++)
            if (!nettest::sendAll(ends[1], chunk)) break;
        peerCloses();
    });
    reader.mark(1 << 30);
    long long total = 0;
    while (reader.read() >= 0) total++;
    peer.join();
    EXPECT_EQ(total, 48LL * 65536);
    EXPECT_LE(reader.getCapacity(), SocketReader::kMaxCapacity);
}

TEST_F(NetSocketReader, WaitForDataConsumesNothing) {
    SocketReader reader(ends[0]);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.waitForData(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peerSends("GE");
    });
    EXPECT_TRUE(reader.waitForData(10000));
    peer.join();
    EXPECT_EQ(reader.available(), 0);
    EXPECT_EQ(reader.read(), 'G');

    // One byte still buffered: true at once, even with a long wait.
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(reader.waitForData(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(reader.read(), 'E');
}

// A peer that trickles its bytes keeps the reader only until the deadline: what came before it is
// handed out, then reads end without waiting any more.
TEST_F(NetSocketReader, ReadsEndAtTheDeadlineHoweverTheBytesTrickle) {
    SocketReader reader(ends[0]);
    reader.setDeadline(monotonicMillis() + 300);
    // The peer trickles for far longer than the deadline, so a reader that waits for each byte
    // afresh would still be reading when the bounds below are checked; a loaded machine only
    // stretches the gaps.
    std::atomic<bool> stop{false};
    std::thread peer([this, &stop] {
        for (int i = 0; i < 50 && !stop; i++) {
            peerSends("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto start = std::chrono::steady_clock::now();
    std::string got = readBytes(reader, 50);
    auto spent = std::chrono::steady_clock::now() - start;
    stop = true;
    peer.join();
    EXPECT_TRUE(reader.deadlinePassed());
    EXPECT_GE(got.size(), 1u);
    EXPECT_LT(got.size(), 30u);
    EXPECT_GE(spent, std::chrono::milliseconds(290));
    EXPECT_LT(spent, std::chrono::milliseconds(3000));
    // Lifting the deadline lets the reader go on with what the peer sends.
    reader.setDeadline(0);
    EXPECT_FALSE(reader.deadlinePassed());
    peerSends("x");
    EXPECT_EQ(reader.read(), 'x');
}

// A signal during the wait (a child ending, a log reopen) must not pass for the peer speaking.
TEST_F(NetSocketReader, WaitForDataSitsOutInterruptingSignals) {
    SocketReader reader(ends[0]);
    nettest::installInterruptingHandler(SIGUSR2);
    nettest::signalsSeen = 0;
    pthread_t waiter = pthread_self();
    std::thread signaller([waiter] {
        for (int i = 0; i < 3; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(waiter, SIGUSR2);
        }
    });
    auto start = std::chrono::steady_clock::now();
    bool gotData = reader.waitForData(250);
    auto spent = std::chrono::steady_clock::now() - start;
    signaller.join();
    EXPECT_FALSE(gotData);
    EXPECT_GE(nettest::signalsSeen, 1);
    EXPECT_GE(spent, std::chrono::milliseconds(250));
}

}  // namespace
