// The server side of a TLS connection on an accepted plain Socket ("ZAFPS").
//
// The constructor runs the handshake; afterwards the command loop reads through
// getInputStream() (an SSLInputStream) and writes through write(), as on a plain Socket. The web
// server reads a request through getReader(), a SocketReader that takes its bytes from that
// input stream: a conversation uses one of the two, or the reader first and the stream after it
// (the bytes the reader holds then are handed on by the caller).
//
// Ownership: the descriptor stays the plain Socket's: it is borrowed here, never shut down or
// closed, and the plain Socket must outlive this object. The OpenSSL connection object and the
// input stream are owned and freed by the destructor, which first sends the TLS close notice
// when the connection did not fail. While the SSLSocket lives the descriptor is non-blocking
// (so that a reader waiting for the peer never holds the connection object); its previous
// mode is restored by the destructor.
//
// Failures: a failed handshake (a plain-text client, a peer gone, a client refusing the
// certificate) is logged with the library's reason at level 3 and thrown as
// "SSL_accept failed (<result>, <error code>)"; a context that cannot be built throws its own
// message (see SSLContext). Only this connection is affected: the parts built so far are
// freed and the descriptor stays open for its owner to close.
//
// Threads: the connection's thread reads; write() may be called from other threads at the
// same time (writers are serialised among themselves). Reads and writes take the connection
// object's lock only while the library works on it, never while waiting for the peer, so a
// write blocked by a peer that is busy sending never stops the reader.
#pragma once

#include <openssl/ssl.h>

#include <mutex>

#include "net/SSLContext.h"
#include "net/Socket.h"

class SSLInputStream;

class SSLSocket : public Socket {
  public:
    // certificatePath: the PEM file holding the certificate chain and key, or empty for the
    // installation's default pair. It matters only for the connection that creates the context.
    SSLSocket(Socket& plainSocket, const char* certificatePath, SSLContext& context = SSLContext::process());
    ~SSLSocket() override;

    // Writes all count bytes through TLS; returns the bytes written, less only after a failure.
    int write(const char* bytes, int count) override;
    // The parts copied into one buffer and written through TLS: records hold up to 16 KiB anyway,
    // and a record per small part would cost more than the copy.
    long long writeGathered(const iovec* parts, int count) override;
    // Counts the bytes the library has decrypted and not yet handed out as well.
    bool waitForInput(int milliseconds) override;
    // A read of the input stream that waits this long for the peer without getting a byte ends as
    // end of input, and a write that waits this long for the peer to take bytes ends short (0, the
    // start: no limit).
    void setReceiveTimeout(int seconds) override;
    void setDrainLimitMillis(int millis) override { plain.setDrainLimitMillis(millis); }

  private:
    friend class SSLInputStream;

    // A waiting reader asks the library again this often: a write may have taken in bytes
    // meant for it meanwhile.
    static constexpr int kRecheckMillis = 1000;

    // Waits (holding no lock, repeating on EINTR) until the descriptor is ready for events or
    // milliseconds pass (-1: no limit); false when the time passed.
    bool waitFor(short events, int milliseconds);

    Socket& plain;
    SSL* ssl;
    // Held by one write() from start to end: writers go one at a time.
    std::mutex writeLock;
    // Held while the library works on ssl, never while waiting for the peer.
    std::mutex sslLock;
    // Set after a fatal library error: no close notice may be sent then.
    bool failed;
    int savedFlags;
    int receiveTimeoutMillis = 0;
};
