// A connected TCP socket: its descriptor, a SocketReader and an InputStream over it, the
// peer's address and a write that sends everything.
//
// The two readers are independent: bytes buffered by one are not seen by the other, so a
// conversation reads through one of them only (the intake and the web server through the
// reader, the command protocol through the input stream).
//
// Ownership: a Socket made from a descriptor owns it. Destroying it frees both readers, shuts
// down the sending direction, drains what the peer still sends (each wait up to 10 seconds of
// silence, ending at end of input, and 60 seconds in all, so that a peer that keeps sending
// cannot hold the thread) so that the peer receives everything sent before, and closes the
// descriptor. There is no other close. SSLSocket uses the protected default
// constructor and borrows the descriptor of a plain Socket (ownsDescriptor false).
//
// Threads: a Socket belongs to the connection's thread; nothing in it is locked. write() may be
// called by another thread when the caller serialises writers (the connection's output lock).
#pragma once

#include "core/InputStream.h"
#include "core/String.h"
#include "net/SocketReader.h"

struct iovec;

class Socket {
  public:
    // An upload of small files brings a command line and its bytes every few KiB: one read takes
    // several. Only what reads fill is resident, so an idle connection costs a page of it.
    static constexpr int kInputBufferSize = 65536;
    static constexpr int kDrainWaitMillis = 10000;
    static constexpr int kDrainLimitMillis = 60000;

    // Takes ownership of an accepted descriptor; peer name "unknown".
    explicit Socket(int fd);
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Writes all count bytes unless an error stops it; returns the bytes written (less than
    // count only after an error). EINTR is retried; never throws; a peer that has gone away
    // ends it early without raising SIGPIPE.
    virtual int write(const char* bytes, int count);
    // The parts in order, as write() would send them one after another, in as few system calls as
    // the kernel takes (any number of parts); returns the bytes written, less than the parts hold
    // only after an error.
    virtual long long writeGathered(const iovec* parts, int count);

    // The peer's IPv4 address as dotted decimal, refreshed from the system; when that fails the
    // name learnt before ("unknown" when never learnt).
    String& getPeerName();

    // The local address the peer reached this socket at: dotted IPv4, or an IPv6 address in
    // brackets; empty when the system cannot tell.
    String getLocalName() const;

    // NULL for an SSLSocket.
    SocketReader* getReader() { return reader; }
    InputStream* getInputStream() { return input; }
    int getDescriptor() const { return descriptor; }
    // True when the input stream has bytes to hand out now or gets some within milliseconds (0: only
    // what is there now); false when the time passes without any. A failed wait counts as true, so
    // that the next read reports the failure. Nothing is consumed from the caller's point of view.
    virtual bool waitForInput(int milliseconds);
    // The first byte the peer has sent and nobody has read yet, left in place; -1 when none is
    // there now (or the connection ended). For the intake, before any reader has taken bytes.
    int peekByte() const;
    // A read that waits longer than this ends as end of input (0: wait for ever), so a peer that
    // never finishes what it started holds its thread only for a while.
    virtual void setReceiveTimeout(int seconds);

    // How long the close may drain in all; tests shorten it, the server keeps kDrainLimitMillis. A
    // socket that borrows its descriptor passes it on to the owner of the descriptor.
    virtual void setDrainLimitMillis(int millis) { drainLimitMillis = millis; }

  protected:
    // An empty socket for a derived class to fill in: no descriptor, no readers, empty name.
    Socket();

    int descriptor;
    SocketReader* reader;
    InputStream* input;
    String peerName;
    bool ownsDescriptor;
    int drainLimitMillis = kDrainLimitMillis;
};
