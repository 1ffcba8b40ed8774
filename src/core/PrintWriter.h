// Unbuffered byte output to a duplicate of a descriptor (the web server's replies), or through a
// send function (the replies inside TLS).
//
// Each write waits until the descriptor is writable, at most 60 seconds per wait, and throws
// "timeout" when it is not; a wait failure or a write error is logged under the debug topic
// "PrintWriter::write" (a failed write ends that call, the bytes not yet written are lost).
// The writer owns its duplicate and closes it in close() or the destructor; the descriptor
// given to the constructor stays the caller's.
//
// Threads: one writer thread at a time.
#pragma once

#include <functional>

class String;
class StringBuffer;

class PrintWriter {
  public:
    // Duplicates fd; throws "PrintWriter::PrintWriter: dup <errno> <text>" when dup fails.
    explicit PrintWriter(int fd);
    // Writes through send, which writes all count bytes and returns how many it wrote (fewer only
    // after a failure, which ends that write); no descriptor is used. The caller keeps what send uses
    // alive while the writer lives.
    explicit PrintWriter(std::function<int(const char* bytes, int count)> send);
    // Takes over the other's descriptor; the other is left closed (-1).
    PrintWriter(PrintWriter& other);
    ~PrintWriter();
    PrintWriter(const PrintWriter&) = delete;
    PrintWriter& operator=(const PrintWriter&) = delete;

    // Writes count bytes starting at bytes + offset. Throws "timeout" (heap Exception*).
    void write(const char* bytes, int offset, int count);
    void print(const char* text);  // NULL prints "<null>"
    void print(const String& text);
    // A temporary is deleted after printing.
    void print(String& text);
    void print(const StringBuffer& text);

    // Closes the descriptor once; later calls do nothing.
    void close();
    // The duplicate, or -1 once closed.
    int getFd() const { return fd; }

    // The wait before each write; tests shorten it.
    void setTimeoutMillis(int millis) { timeoutMillis = millis; }

  private:
    int fd;
    std::function<int(const char*, int)> sender;
    int timeoutMillis = 60000;
};
