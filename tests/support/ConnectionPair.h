// A protocol connection of class T (Server or a subclass) on one end of a socket pair; the test plays
// the client on the other end. Used from the test's thread; the connection is destroyed before the
// client's end closes, and that before the socket.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "PeerText.h"
#include "net/Socket.h"

namespace zaftest {

template <class T>
class ConnectionPair {
  public:
    ConnectionPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket = std::make_unique<Socket>(fds[0]);
        peer = fds[1];
        server = std::make_unique<T>(socket.get());
    }
    ~ConnectionPair() {
        server.reset();
        if (peer >= 0) close(peer);  // before the socket drains its peer
    }
    ConnectionPair(const ConnectionPair&) = delete;
    ConnectionPair& operator=(const ConnectionPair&) = delete;

    // What the connection sent until the line was quiet for quietMs.
    std::string received(int quietMs) { return readAvailable(peer, quietMs); }
    void clientSends(const std::string& bytes) {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::unique_ptr<Socket> socket;
    int peer = -1;
    std::unique_ptr<T> server;
};

}  // namespace zaftest
