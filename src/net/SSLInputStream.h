// The InputStream of an SSLSocket: the buffering of InputStream, its bytes decrypted by TLS.
//
// refill() reads into the free part of the buffer:
//   - bytes arrived: their count;
//   - the peer closed the TLS session (or the connection ended with no bytes): throws
//     "SSL connection error " + the library's error code, which InputStream reads as end of
//     stream;
//   - a system call error such as a reset connection (code 5): a negative result, end of stream;
//   - any other failure: throws "SSL_read error " + the code, for the command loop to report;
//   - no byte within the socket's receive time-out (when one is set): -1, end of stream.
// While the library needs more bytes from the peer it waits on the descriptor without holding
// the socket's lock.
//
// Ownership: the stream belongs to its SSLSocket and uses its connection object (not owned).
// Threads: the connection's thread only.
#pragma once

#include <openssl/ssl.h>

#include "core/InputStream.h"

class SSLSocket;

class SSLInputStream : public InputStream {
  public:
    SSLInputStream(SSLSocket& owner, int size);
    int refill() override;

  private:
    SSL* ssl;
    SSLSocket& owner;
};
