// ServerSocket and Socket over loopback: bind, accept, read, write, peer name, close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetTestPeer.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"

using nettest::connectLoopback;

// Real loopback connections are opened against a ServerSocket, and the accepted Socket is checked
// from both ends. The listener tests cover binding, retries, signals and descriptor leaks; the
// socket tests cover closing, gathered writes and peers that leave. Deleting a Socket is part of
// the behaviour under test: it reads away pending input up to a time limit before the descriptor
// goes. Where both ends must move at once, the peer runs in a thread and its results are read
// after the join.
TEST(NetServerSocket, AcceptsAndCarriesBytesBothWays) {
    ServerSocket listener(0);
    // getPort returns the number asked for, here 0, while localPort returns the one the system
    // chose.
    EXPECT_EQ(listener.getPort(), 0);
    int port = listener.localPort();
    ASSERT_GT(port, 0);
    int reuse = 0;
    socklen_t length = sizeof reuse;
    ASSERT_EQ(getsockopt(listener.getDescriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_EQ(reuse, 1);

    int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    std::unique_ptr<Socket> socket(listener.accept());
    // Without this flag, programs started by the server would inherit the connection and keep it
    // open after the server closes it.
    EXPECT_TRUE(fcntl(socket->getDescriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_STREQ(socket->getPeerName().cStr(), "127.0.0.1");

    // The explicit length of 8 covers "login", its newline and two raw bytes.
    ASSERT_TRUE(nettest::sendAll(client, std::string("login\n\xff\x01", 8)));
    char line[64];
    ASSERT_NE(socket->getInputStream()->readLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "login");
    // The byte 0xff must come out as 255; sign-extended it would be -1, the value that means end
    // of input further down.
    EXPECT_EQ(socket->getInputStream()->readByte(), 255);
    EXPECT_EQ(socket->getInputStream()->readByte(), 1);

    EXPECT_EQ(socket->write("OK connected\n", 13), 13);
    char reply[32] = {};
    EXPECT_EQ(::recv(client, reply, sizeof reply - 1, 0), 13);
    EXPECT_STREQ(reply, "OK connected\n");
    ::close(client);
    EXPECT_EQ(socket->getInputStream()->readByte(), -1);
}

TEST(NetServerSocket, HeldPortFailsAfterTheLastAttemptAndIsFreeOnceReleased) {
    // Declared outside the scope so the number outlives the holder and can be bound again.
    int port;
    {
        ServerSocket holder(0);
        port = holder.localPort();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(nettest::thrownMessage([&] { ServerSocket second(port, 3, 20); }),
                  "cannot bind socket to port " + std::to_string(port));
        // Three attempts, two pauses between them.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    }
    // A single attempt without a pause: the port must be free as soon as the holder is destroyed.
    ServerSocket again(port, 1, 0);
    EXPECT_EQ(again.localPort(), port);
}

TEST(NetServerSocket, NumberOutsideThePortRangeFailsAtOnce) {
    // Cut to 16 bits these would be usable ports: 65536 becomes 0, 70000 becomes 4464 and -1
    // becomes 65535. The listener must refuse them instead of binding elsewhere.
    for (int port : {65536, 70000, -1}) {
        auto start = std::chrono::steady_clock::now();
        // With the server's own attempt count: no retry may hide the mistake for ten minutes.
        EXPECT_EQ(nettest::thrownMessage([&] { ServerSocket wrong(port); }),
                  "cannot bind socket to port " + std::to_string(port));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(NetServerSocket, AcceptGoesOnAfterAnInterruptingSignal) {
    ServerSocket listener(0);
    nettest::installInterruptingHandler(SIGUSR1);
    nettest::signalsSeen = 0;
    Socket* accepted = nullptr;
    std::string failure;
    std::thread acceptor([&] {
        // An exception leaving a thread function would end the whole test program, so the message
        // is handed out through failure.
        try {
            accepted = listener.accept();
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            failure = e->getMessage();
        }
    });
    // Gives the thread time to block in accept, so that the signal arrives during the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Aims the signal at the accepting thread; one sent to the process could be handled by any
    // other thread.
    pthread_kill(acceptor.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int client = connectLoopback(listener.localPort());
    acceptor.join();
    EXPECT_EQ(failure, "");
    EXPECT_GE(nettest::signalsSeen, 1);
    ASSERT_NE(accepted, nullptr);
    ::close(client);
    delete accepted;
}

TEST(NetServerSocket, ManyConnectionsLeaveNoDescriptorBehind) {
    ServerSocket listener(0);
    // Counted after the listener exists, so only descriptors left by the connections can change
    // the number.
    int before = nettest::openDescriptors();
    for (int i = 0; i < 1000; i++) {
        int client = connectLoopback(listener.localPort());
        ASSERT_GE(client, 0) << i;
        // The client closes before the socket is deleted, so the drain meets end of input at once
        // and the thousand rounds stay quick.
        Socket* socket = listener.accept();
        ::close(client);
        delete socket;
    }
    EXPECT_EQ(nettest::openDescriptors(), before);
}

// Unread input must not make the close reset the connection: the peer gets everything sent.
TEST(NetSocket, CloseDeliversEverythingSentDespiteUnreadInput) {
    ServerSocket listener(0);
    int client = connectLoopback(listener.localPort());
    Socket* socket = listener.accept();
    // The number is kept because the object is gone when the last check asks whether the
    // descriptor was closed.
    int fd = socket->getDescriptor();
    ASSERT_TRUE(nettest::sendAll(client, std::string(100000, 'u')));

    std::string received;
    std::thread peer([&] {
        received = nettest::readToEnd(client);
        ::close(client);
    });
    std::string payload(1 << 20, 'x');
    // Marks every 4099 bytes break up the uniform filling, so missing or misplaced stretches
    // change the comparison.
    for (size_t i = 0; i < payload.size(); i += 4099) payload[i] = static_cast<char>(i);
    EXPECT_EQ(socket->write(payload.data(), static_cast<int>(payload.size())),
              static_cast<int>(payload.size()));
    auto start = std::chrono::steady_clock::now();
    // The peer may still be reading the payload at this point, so the close has to let the sent
    // data through before the descriptor goes.
    delete socket;
    peer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(received, payload);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// A peer that never stops sending cannot keep the close draining for ever.
TEST(NetSocket, CloseOfAPeerThatKeepsSendingEndsAtTheDrainLimit) {
    ServerSocket listener(0);
    int client = connectLoopback(listener.localPort());
    Socket* socket = listener.accept();
    socket->setDrainLimitMillis(300);
    std::atomic<bool> closed{false};
    std::thread peer([&] {
        std::string chunk(4096, 'p');
        // Sends until the server's close makes the connection fail.
        while (nettest::sendAll(client, chunk)) {
        }
        closed = true;
    });
    auto start = std::chrono::steady_clock::now();
    delete socket;
    // Taken before the join, so it measures the close alone and not the peer's ending.
    auto took = std::chrono::steady_clock::now() - start;
    peer.join();
    ::close(client);
    // The lower bound sits 50 ms under the limit of 300 to leave room for timing slack.
    EXPECT_GE(took, std::chrono::milliseconds(250));  // it did drain until then
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(closed);
}

// More parts than one system call takes, sent to a slow peer while signals interrupt the writer:
// the kernel stops inside parts, and the peer still gets every byte once, in order.
TEST(NetSocket, GatheredWriteDeliversEveryPartInOrder) {
    ServerSocket listener(0);
    int client = connectLoopback(listener.localPort());
    std::unique_ptr<Socket> socket(listener.accept());
    // Small buffers on both ends fill quickly, which forces the kernel to take only part of a
    // request.
    int small = 8192;
    setsockopt(socket->getDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string expected;
    std::vector<std::string> pieces;
    // 1500 parts exceed the 1024 that Linux accepts in one call, so writeGathered needs at least
    // two.
    for (int i = 0; i < 1500; i++) {
        // Even pieces are short lines carrying their index, so a swap shows; odd ones are runs of
        // 101 to 1099 letters, for example 107 for i = 1 and 101 for i = 143.
        std::string piece = "line " + std::to_string(i) + "\n";
        if (i % 2 == 1)
            piece.assign(static_cast<size_t>(100 + i * 7 % 1000), static_cast<char>('a' + i % 26));
        pieces.push_back(piece);
        expected += piece;
    }
    std::vector<iovec> parts;
    // The entries point into the strings' own storage, so they are built only once pieces is
    // complete; a growing vector would move the strings and leave the pointers stale.
    for (std::string& piece : pieces) parts.push_back({piece.data(), piece.size()});
    std::string received;
    std::thread peer([&] {
        char buffer[65536];
        while (received.size() < expected.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    nettest::installInterruptingHandler(SIGUSR1);
    nettest::signalsSeen = 0;
    long long written = 0;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        written = socket->writeGathered(parts.data(), static_cast<int>(parts.size()));
        writing = false;
    });
    // Signals keep coming until the write has returned. The join must stay after this loop,
    // because pthread_kill needs a thread that has not been joined.
    while (writing) {
        pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    writer.join();
    ::shutdown(socket->getDescriptor(), SHUT_WR);  // a short write must not leave the peer waiting
    peer.join();
    ::close(client);
    EXPECT_GE(nettest::signalsSeen, 1);
    EXPECT_EQ(written, static_cast<long long>(expected.size()));
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
}

TEST(NetSocket, WriteToAPeerThatLeftReturnsShort) {
    ServerSocket listener(0);
    int client = connectLoopback(listener.localPort());
    std::unique_ptr<Socket> socket(listener.accept());
    ::close(client);
    std::string chunk(1 << 16, 'z');
    int written = 0;
    // The first writes may still succeed, since the kernel accepts data until the peer's reset
    // arrives. The loop stops after the first short write: written then no longer equals the chunk
    // size times i. Only 64 full chunks, 4 MiB, would fail the test.
    for (int i = 0; i < 64 && written == static_cast<int>(chunk.size()) * i; i++)
        written += socket->write(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_LT(written, 64 * static_cast<int>(chunk.size()));
}

TEST(NetSocket, PeerNameStaysUnknownWhenTheSystemCannotTell) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    // A pipe end is a valid descriptor but has no peer address, so the lookup fails and the name
    // must stay at its fallback.
    Socket notASocket(pipeEnds[0]);
    EXPECT_STREQ(notASocket.getPeerName().cStr(), "unknown");
}
