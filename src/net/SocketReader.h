// A buffered byte reader over a connected socket, with mark/reset and a timed wait that
// consumes nothing.
//
// The connection intake waits here for a peer's first bytes, and the HTTP request parser reads
// the request head and body through it, marking before each byte it may have to give back.
// The reader never owns the descriptor: the Socket does.
//
// Memory: the buffer starts at 4096 bytes and grows only in mark(), to read limit + 1024
// bytes, never beyond kMaxCapacity (1 MiB): a larger read limit is cut to kMaxCapacity - 1024.
// read() never grows the buffer; when the mark is held and the buffer is full it moves the
// marked bytes to the front, and a mark whose read limit has been passed is dropped. So a peer
// that sends without end costs at most kMaxCapacity bytes here.
//
// Deadline: a reader may be given a point in time (monotonic milliseconds, MonotonicClock.h) by
// which its reads must be done. A read that would wait for the descriptor past it returns -1 as
// at end of input, and deadlinePassed() tells the two apart; bytes already buffered are still
// handed out. So a peer that trickles its bytes holds the thread only until then, however short
// its pauses.
//
// Source: a reader reads the descriptor itself, or, for a TLS session, takes its bytes from the
// session's input stream (each read takes what that stream holds, else one refill of it), which
// then must not be read by anyone else while the reader is in use. Waits then look at what the
// stream holds before they wait for the descriptor: the stream takes whole TLS records into its
// buffer, so no decrypted byte waits unseen in the library.
//
// Threads: one thread (the connection's) at a time; nothing is locked.
#pragma once

class InputStream;

class SocketReader {
  public:
    static constexpr int kInitialCapacity = 4096;
    static constexpr int kMaxCapacity = 1 << 20;

    // fd is not owned.
    explicit SocketReader(int fd, int capacity = kInitialCapacity);
    // Reads from source (not owned, it must outlive the reader), waits on its descriptor.
    explicit SocketReader(InputStream& source);
    ~SocketReader();
    SocketReader(const SocketReader&) = delete;
    SocketReader& operator=(const SocketReader&) = delete;

    // The next byte as 0-255; -1 at end of input, on a read error (EINTR is retried) or when the
    // deadline has passed.
    int read();

    // Reads from now on must be done by atMillis (monotonic); 0 lifts the deadline.
    void setDeadline(long long atMillis);
    // True once a read gave up because the deadline had passed.
    bool deadlinePassed() const { return expired; }

    // Marks the current position; reset() may return here until more than readLimit bytes
    // were read past it. Grows the buffer (keeping its bytes) when it cannot hold that many.
    void mark(int readLimit);
    // Back to the mark while it holds; a mark passed by more than its read limit lapses and
    // the position stays. Nothing happens without a mark.
    void reset();

    // True when a byte can be read without blocking now or becomes readable within
    // milliseconds; false when the time passes without data. Nothing is read. A signal does
    // not cut the wait short; a failed wait counts as true so that the next read reports it.
    bool waitForData(int milliseconds);

    // Bytes buffered and not yet handed out.
    int available() const { return limit - position; }
    int getCapacity() const { return capacity; }
    int getDescriptor() const { return descriptor; }

  private:
    void makeRoom();
    // False when no byte arrives before the deadline.
    bool waitForDeadline();

    int descriptor;
    InputStream* source = nullptr;
    unsigned char* buffer;
    int capacity;
    int limit;
    int position;
    int markPosition;
    int readLimit;
    long long deadline = 0;
    bool expired = false;
};
