// The status server: a second listening port whose only answer is a redirect to the status page of
// the main web port ("http://" + host + ":" + portNo + "/status.html"), whatever was asked.
//
// Ownership and threads: a Thread that runs until the process ends (it deletes itself only if
// run returns, which happens when the port cannot be bound). Each request is handled on this
// thread; a malformed request or a failed write is logged under the debug topic "StatusServer"
// and the next connection is taken.
#pragma once

#include <atomic>

#include "core/Thread.h"

class ServerSocket;

class StatusServer : public Thread {
  public:
    // port 0 lets the system choose (tests read boundPort once it is not 0).
    explicit StatusServer(int port);
    ~StatusServer() override;
    void run() override;

    // The port bound, 0 while not (yet) bound (read only while the thread runs).
    int boundPort() const { return bound.load(); }

  private:
    int port;
    std::atomic<int> bound{0};
};
