// Buffered byte input over a descriptor (the command protocol's socket, an audio file), and
// a stream over bytes already in memory.
//
// refill() is the one virtual operation; subclasses (the TLS stream) replace where bytes come
// from and keep the buffering here. A refill that throws an Exception whose message contains
// "SSL connection" counts as end of stream in readByte/readLine/read; any other propagates.
// Read errors other than EINTR end the stream. The stream never closes the descriptor: its
// owner (the socket, the caller) does.
//
// Threads: one reader thread at a time.
#pragma once

#include <functional>
#include <utility>

class InputStream {
  public:
    // fd is not owned. size is the buffer size (see Socket::kInputBufferSize for the sockets).
    InputStream(int fd, int size);
    virtual ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Starts over at the front when everything was consumed, then one read() into the free
    // part of the buffer (repeated on EINTR). Returns the read() result: bytes added, 0 at
    // end of input, -1 on an error.
    virtual int refill();

    // The next byte as 0-255, or -1 at end of stream.
    int readByte();

    // Reads up to "\n" (not stored), end of stream or size - 1 bytes into buffer and
    // NUL-terminates it. A "\r" stays in the line. NULL only when the stream ended before any
    // byte of this line.
    char* readLine(char* buffer, int size);

    // Up to count bytes: what the buffer holds, else one refill. Returns the bytes copied,
    // or 0 at end of stream.
    int read(char* buffer, int count);

    // Bytes buffered and not yet consumed (readable without touching the descriptor).
    int available() const { return fill - readPos; }
    // Called on the reader's thread before every refill, which may wait for the descriptor (the
    // command connection sends the replies it holds back); empty by default. The caller keeps what
    // the call uses alive while it is set.
    void setBeforeRefill(std::function<void()> call) { beforeRefill = std::move(call); }
    int getFd() const { return fd; }

  protected:
    // Frees the part of the buffer a refill reads into, keeping the unread bytes: starts over at
    // the front when everything was consumed, moves the unread bytes there when the end is reached.
    void makeRoom();
    // refill() that turns the "SSL connection" exceptions into end of stream.
    int refillOrEnd();

    int fd;
    std::function<void()> beforeRefill;
    unsigned char* data;
    int size;
    int readPos;
    int fill;
};

// A stream whose bytes are given at construction; refill makes the whole buffer available
// again, so after the end the same bytes follow once more (no descriptor is read).
class BufferInputStream : public InputStream {
  public:
    // Copies count bytes.
    BufferInputStream(const char* bytes, int count);
    int refill() override;
};
