// The thread of one accepted connection: it tells browsers from command-protocol clients by who
// speaks first, and TLS from plain text by the first byte, and hands the connection to the web
// server (inside TLS for a ClientHello) or to a protocol connection object.
//
// Ownership: the accept loop creates it with new for an accepted socket, calls start() and never
// touches it again; the thread owns the socket and deletes itself (and so the socket, which closes
// the connection) when run() returns. Nothing a client does escapes run(): every Exception and thrown
// C string is logged and dropped. SIGPIPE stays blocked on the thread while it runs (a broken pipe to a
// child fails its write with EPIPE instead).
#pragma once

#include "core/Thread.h"

class Socket;

class ZAFserver : public Thread {
  public:
    // How long a client may stay silent before it is greeted as a protocol client.
    static constexpr int kGreetingWaitMs = 10000;
    // The first byte of a TLS handshake record: a browser's ClientHello for "https:".
    static constexpr int kTLSHandshakeRecord = 0x16;

    explicit ZAFserver(Socket* socket);
    // Closes and deletes the socket.
    ~ZAFserver() override;

    void run() override;

    // Connections whose thread has not yet ended (any thread may ask).
    static int liveCount();

  private:
    Socket* socket;
};
