/*
 * Serves reads from the unread bytes between readPos and fill. Once these run out, the reading
 * methods call refillOrEnd, which runs the beforeRefill hook and then the virtual refill; a result
 * of 0 or less ends the stream for them.
 */
#include "core/InputStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Exception.h"

InputStream::InputStream(int fd, int size)
    : fd(fd), data(new unsigned char[size > 0 ? size : 1]), size(size > 0 ? size : 0), readPos(0), fill(0) {}

InputStream::~InputStream() {
    delete[] data;
}

void InputStream::makeRoom() {
    if (readPos == fill) {
        readPos = 0;
        fill = 0;
    } else if (fill == size && readPos > 0) {
        // No room behind the unread bytes: move them to the front rather than read nothing.
        memmove(data, data + readPos, fill - readPos);
        // With size 8, readPos 6 and fill 8, the two unread bytes move down, leaving readPos 0,
        // fill 2 and six bytes free.
        fill -= readPos;
        readPos = 0;
    }
}

int InputStream::refill() {
    makeRoom();
    ssize_t n;
    do {
        // If unread bytes fill the whole buffer, the length is 0 and the result looks like end of
        // input; the readers here refill only when nothing is unread.
        n = ::read(fd, data + fill, size - fill);
    } while (n < 0 && errno == EINTR);
    if (n > 0) fill += static_cast<int>(n);
    return static_cast<int>(n);
}

int InputStream::refillOrEnd() {
    if (beforeRefill) beforeRefill();
    try {
        return refill();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        // "SSL connection error 6": the peer closed the TLS connection.
        if (e->message.indexOf("SSL connection") >= 0) return 0;
        throw e.release();
    }
}

int InputStream::readByte() {
    if (readPos == fill) {
        // The second test covers an overriding refill that returns a positive number but leaves
        // nothing unread.
        if (refillOrEnd() <= 0 || readPos == fill) return -1;
    }
    return data[readPos++];
}

char* InputStream::readLine(char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return nullptr;
    int n = 0;
    // One byte is kept for the NUL. With bufferSize 5, "abcdefg\n" comes back as "abcd", then
    // "efg".
    int limit = bufferSize - 1;
    while (n < limit) {
        if (readPos == fill && (refillOrEnd() <= 0 || readPos == fill)) {
            if (n == 0) {
                buffer[0] = '\0';
                return nullptr;
            }
            break;
        }
        int chunk = fill - readPos;
        if (chunk > limit - n) chunk = limit - n;
        const unsigned char* start = data + readPos;
        const void* newline = memchr(start, '\n', chunk);
        if (newline) {
            int k = static_cast<int>(static_cast<const unsigned char*>(newline) - start);
            memcpy(buffer + n, start, k);
            n += k;
            readPos += k + 1;
            break;
        }
        memcpy(buffer + n, start, chunk);
        n += chunk;
        readPos += chunk;
    }
    buffer[n] = '\0';
    return buffer;
}

int InputStream::read(char* buffer, int count) {
    if (count <= 0) return 0;
    if (readPos == fill && (refillOrEnd() <= 0 || readPos == fill)) return 0;
    int n = fill - readPos;
    if (n > count) n = count;
    memcpy(buffer, data + readPos, n);
    readPos += n;
    return n;
}

BufferInputStream::BufferInputStream(const char* bytes, int count) : InputStream(-1, count) {
    // size is the count already clamped by the base class, so a negative count copies nothing and
    // refill returns 0.
    if (size > 0) memcpy(data, bytes, size);
    fill = size;
}

int BufferInputStream::refill() {
    readPos = 0;
    fill = size;
    return size;
}
