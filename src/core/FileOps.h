// Small file operations used next to the streams, and the owner of one descriptor.
//
// Any thread may call the functions; a FileDescriptor belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>

// Creates, mode 0700, the directory named by the text before every "/" in path (errors such
// as an existing directory are ignored); the last component is not created. Paths longer than
// 1023 bytes are cut there.
void makeParentDirectories(const char* path);

// Four bytes from stream, least significant first. End of input before the fourth byte throws
// "Unexpected end of input stream" (heap Exception*).
int readInt32(FILE* stream);

// Writes all length bytes to fd, again after an interrupting signal. False when a write fails
// (or writes nothing); how much went out before is then unknown to the caller.
bool writeAll(int fd, const char* data, size_t length);

// Owns one open descriptor (or none, -1) and closes it when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { closeNow(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    // Closes now; false when the close reports an error (data written before may be lost).
    // Nothing to close counts as success.
    bool closeNow();

  private:
    int fd;
};
