/*
 * Hands out bytes one at a time from a buffer refilled from the descriptor or a source stream. The
 * bytes from position up to limit are still to be handed out; a held mark keeps those from
 * markPosition on, so that reset() can replay them without another read. A refill happens only
 * when position has reached limit: makeRoom() first frees space, then the deadline, if set, bounds
 * the wait.
 */
#include "net/SocketReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/InputStream.h"
#include "core/MonotonicClock.h"

SocketReader::SocketReader(int fd, int initialCapacity)
    : descriptor(fd),
      buffer(nullptr),
      capacity(initialCapacity > 0 ? initialCapacity : kInitialCapacity),
      limit(0),
      position(0),
      markPosition(-1),
      readLimit(0) {
    if (capacity > kMaxCapacity) capacity = kMaxCapacity;
    buffer = new unsigned char[capacity];
}

SocketReader::SocketReader(InputStream& source) : SocketReader(source.getFd()) {
    this->source = &source;
}

SocketReader::~SocketReader() {
    delete[] buffer;
}

// Runs with position equal to limit, so dropping the contents loses no unread byte. A held mark
// slides down: with the mark at 3000, position and limit at 4096 and a read limit of 2000, 1096
// bytes move to the front and both become 1096.
void SocketReader::makeRoom() {
    if (markPosition < 0 || position - markPosition > readLimit) {
        limit = position = 0;
        markPosition = -1;
    } else if (markPosition > 0) {
        memmove(buffer, buffer + markPosition, limit - markPosition);
        limit -= markPosition;
        position -= markPosition;
        markPosition = 0;
    }
}

int SocketReader::read() {
    if (position < limit) return buffer[position++];
    makeRoom();
    // mark() sized the buffer to hold readLimit + 1024 bytes, so a held mark at 0 always
    // leaves room here.
    if (deadline > 0 && !waitForDeadline()) return -1;
    ssize_t n;
    if (source != nullptr) {
        n = source->read(reinterpret_cast<char*>(buffer) + limit, capacity - limit);
    } else {
        do {
            n = ::read(descriptor, buffer + limit, capacity - limit);
        } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return -1;
    limit += static_cast<int>(n);
    return buffer[position++];
}

// Clearing expired lets deadlinePassed() speak of the new deadline only.
void SocketReader::setDeadline(long long atMillis) {
    deadline = atMillis;
    expired = false;
}

bool SocketReader::waitForDeadline() {
    if (source != nullptr && source->available() > 0) return true;
    for (;;) {
        long long left = deadline - monotonicMillis();
        if (left <= 0) break;
        pollfd p{descriptor, POLLIN, 0};
        // Long waits go in turns of a minute, which keeps the value within poll()'s int; a turn
        // without data goes back to check the deadline.
        int rc = ::poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        // An error is left for the read to report.
        if (rc > 0 || (rc < 0 && errno != EINTR)) return true;
    }
    expired = true;
    return false;
}

void SocketReader::mark(int newReadLimit) {
    if (newReadLimit < 0) newReadLimit = 0;
    // The cap comes before the sum below, so that adding 1024 cannot overflow.
    if (newReadLimit > kMaxCapacity - 1024) newReadLimit = kMaxCapacity - 1024;
    if (capacity < newReadLimit + 1024) {
        int grown = newReadLimit + 1024;
        unsigned char* bigger = new unsigned char[grown];
        memcpy(bigger, buffer, limit);
        delete[] buffer;
        buffer = bigger;
        capacity = grown;
    }
    markPosition = position;
    readLimit = newReadLimit;
}

void SocketReader::reset() {
    if (markPosition < 0) return;
    if (position - markPosition > readLimit) {
        markPosition = -1;
        return;
    }
    position = markPosition;
}

bool SocketReader::waitForData(int milliseconds) {
    if (position < limit || (source != nullptr && source->available() > 0)) return true;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int remaining = milliseconds < 0 ? 0 : milliseconds;
    for (;;) {
        pollfd p{descriptor, POLLIN, 0};
        int rc = ::poll(&p, 1, remaining);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;
        // A signal (a child ending, a log reopen) must not pass for the peer speaking.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole milliseconds spent, never rounded up: the wait must not end early.
        long long spent =
            ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec)) / 1000000;
        // With 500 ms asked and a signal after 120.7 ms, spent is 120 and the next poll gets 380.
        if (spent >= milliseconds) return false;
        remaining = static_cast<int>(milliseconds - spent);
    }
}
