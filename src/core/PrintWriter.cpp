#include "core/PrintWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/CoreLog.h"
#include "core/Exception.h"
#include "core/String.h"

namespace {
void logErrno(const char* what, int error) {
    char text[256];
    snprintf(text, sizeof text, "%s: errno = %d <%s>", what, error, strerror(error));
    coreLogTopic("PrintWriter::write", text);
}
}  // namespace

PrintWriter::PrintWriter(int fd) : fd(dup(fd)) {
    if (this->fd < 0) {
        // Saved at once, since allocating the exception may change errno.
        int error = errno;
        throw new Exception("PrintWriter::PrintWriter: dup %d %s", error, strerror(error));
    }
}

PrintWriter::PrintWriter(std::function<int(const char*, int)> send) : fd(-1), sender(std::move(send)) {}

PrintWriter::PrintWriter(PrintWriter& other)
    : fd(other.fd), sender(std::move(other.sender)), timeoutMillis(other.timeoutMillis) {
    other.fd = -1;
}

PrintWriter::~PrintWriter() {
    close();
}

void PrintWriter::write(const char* bytes, int offset, int count) {
    if (sender) {
        if (count > 0 && sender(bytes + offset, count) < count)
            coreLogTopic("PrintWriter::write", "send failed");
        return;
    }
    while (count > 0) {
        // poll, not select: a busy server has descriptors beyond FD_SETSIZE.
        if (fd >= 0) {
            struct pollfd p = {fd, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&p, 1, timeoutMillis);
            } while (ready < 0 && errno == EINTR);
            if (ready < 0) {
                logErrno("select", errno);
            } else if (ready == 0) {
                throw new Exception("timeout");
            }
        }
        ssize_t n;
        do {
            n = ::write(fd, bytes + offset, count);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            logErrno("write", errno);
            return;
        }
        if (n == 0) return;
        offset += static_cast<int>(n);
        count -= static_cast<int>(n);
    }
}

void PrintWriter::print(const char* text) {
    if (!text) text = "<null>";
    write(text, 0, static_cast<int>(strlen(text)));
}

void PrintWriter::print(const String& text) {
    const char* bytes = text.cStr();
    // length(), not strlen: a NUL inside the text is sent too.
    write(bytes, 0, text.length());
}

void PrintWriter::print(String& text) {
    if (!text.isTemporary()) {
        print(static_cast<const String&>(text));
        return;
    }
    std::unique_ptr<String> owned(&text);
    print(static_cast<const String&>(text));
}

void PrintWriter::print(const StringBuffer& text) {
    print(String(text));
}

void PrintWriter::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}
