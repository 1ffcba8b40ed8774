// The listening TCP socket of a port on every IPv4 address of the machine.
//
// Construction opens it with SO_REUSEADDR, binds (retrying once a second, 600 attempts in all,
// since a restarted server may find the port still held for a while) and listens with a
// backlog of 5. It throws a heap Exception* on failure, leaving no descriptor behind.
// accept() hands out connections as Sockets that the caller owns.
//
// Ownership: the ServerSocket owns the listening descriptor and closes it when destroyed (the
// main port's object lives until the process ends). Descriptors are close-on-exec, so child
// programs never hold the port or a connection open.
//
// Threads: one thread (the accept loop, the status server) uses a ServerSocket.
#pragma once

#include "net/Socket.h"

class ServerSocket {
  public:
    static constexpr int kBindAttempts = 600;
    static constexpr int kBindRetryMillis = 1000;
    static constexpr int kBacklog = 5;

    // port 0 binds a free port chosen by the system (see localPort). Throws "socket() failed",
    // "cannot bind socket to port " + port after the last failed bind (at once for a number
    // outside 0-65535), "listen() failed".
    // The attempt count and the pause between binds are for tests; the server uses the defaults.
    explicit ServerSocket(int port, int bindAttempts = kBindAttempts, int bindRetryMillis = kBindRetryMillis);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Blocks until a connection arrives; a new Socket owned by the caller. Interrupting signals
    // and connections the peer aborted before they were taken are skipped. Other failures throw
    // "accept() failed on port " + port.
    Socket* accept();

    // The port given at construction.
    int getPort() const { return port; }
    // The port actually bound (the system's choice for port 0).
    int localPort() const;
    int getDescriptor() const { return descriptor; }

  private:
    int port;
    int descriptor;
};
