// Uploads sent ahead of their replies, as a client may: the server reads command lines in order and
// skips the bytes of an upload it refuses, so commands need not wait for the reply before them.
//
// At most `window` commands are on their way; sending one more first reads the oldest reply. Every
// reply is matched to its command in the order they were sent, and an "ERR" reply throws
// std::runtime_error naming its command. The replies of a window stay far below a socket buffer, so
// the server never waits for the client to read while the client waits for the server to read.
//
// Used by one thread, the only user of its client meanwhile.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "client/Client.h"

namespace zafbench {

class UploadPipeline {
  public:
    UploadPipeline(ZAFClient& client, size_t window) : client_(client), window_(window) {}

    // Sends the command line and its bytes in one write.
    void send(const std::string& line, const void* data, size_t size);
    // Reads the replies still outstanding.
    void finish();

  private:
    void takeReply();

    ZAFClient& client_;
    size_t window_;
    std::deque<std::string> outstanding_;  // command lines whose reply has not been read, oldest first
};

}  // namespace zafbench
