#include "tools/LineReader.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/Exception.h"
#include "core/MonotonicClock.h"

namespace {

bool isLineEnd(char c) {
    return c == '\n' || c == '\r' || c == '\b';
}

// Waits until fd is readable (or hung up). timeoutMillis < 0 waits without limit.
// Returns false when the time passed first.
bool waitReadable(int fd, long long timeoutMillis) {
    long long deadline = timeoutMillis < 0 ? 0 : monotonicMillis() + timeoutMillis;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int wait = -1;
        if (timeoutMillis >= 0) {
            long long left = deadline - monotonicMillis();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int rc = poll(&p, 1, wait);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;  // let the read report the error
    }
}

}  // namespace

LineReader::LineReader(int fd) : fd(fd) {
    line[0] = 0;
}

bool LineReader::hasLine() {
    dropPendingNewline();
    while (scan < length && !isLineEnd(buffer[scan])) scan++;
    return scan < length || length == kSize;
}

void LineReader::fill(int timeoutSeconds) {
    if (timeoutSeconds > 0 && !waitReadable(fd, timeoutSeconds * 1000LL)) throw new Exception("timeout");
    for (;;) {
        ssize_t n = ::read(fd, buffer + length, kSize - length);
        if (n > 0) {
            length += static_cast<int>(n);
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        // Someone switched the descriptor to non-blocking mode for raw reads: wait as asked.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReadable(fd, timeoutSeconds > 0 ? timeoutSeconds * 1000LL : -1))
                throw new Exception("timeout");
            continue;
        }
        eof = true;
        return;
    }
}

void LineReader::dropPendingNewline() {
    if (!newlinePending || length == 0) return;
    if (buffer[0] == '\n') consume(1);
    newlinePending = false;
}

void LineReader::consume(int count) {
    memmove(buffer, buffer + count, length - count);
    length -= count;
    scan = 0;
}

char* LineReader::readLine(int timeoutSeconds) {
    for (;;) {
        if (hasLine() || eof) break;
        fill(timeoutSeconds);
    }
    if (length == 0) return nullptr;

    int end = scan;  // index of the end character, or length when there is none
    bool ended = end < length;
    int count = end;
    int room = kSize - outLength;
    if (count > room) {
        // The rest does not fit behind the redrawn prefix: it starts the next line.
        count = room;
        ended = false;
    }
    memcpy(line + outLength, buffer, count);
    line[outLength + count] = 0;

    int consumed = count;
    if (!ended) {
        outLength = 0;
    } else if (buffer[end] == '\b') {
        int position = outLength + count;
        while (consumed < length && buffer[consumed] == '\b') {
            if (position > 0) position--;
            consumed++;
        }
        outLength = position;
    } else {
        outLength = 0;
        consumed = end + 1;
        if (consumed < length) {
            if (buffer[consumed] == '\n') consumed++;
        } else if (!eof) {
            newlinePending = true;
        }
    }
    consume(consumed);
    return line;
}
