/*
 * Carries a connection's bytes out through send loops that resume after a partial send, answers
 * questions about its addresses and pending input, and ends it in order. Writes go straight to the
 * descriptor, while reads go through the reader or the input stream that the constructor sets over
 * that same descriptor. The destructor is the one place that closes: it stops sending, reads away
 * what the peer still sends, then closes.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "core/MonotonicClock.h"

Socket::Socket(int fd)
    : descriptor(fd),
      reader(new SocketReader(fd)),
      input(new InputStream(fd, kInputBufferSize)),
      peerName("unknown"),
      ownsDescriptor(true) {}

Socket::Socket() : descriptor(-1), reader(nullptr), input(nullptr), peerName(), ownsDescriptor(false) {}

// The order matters: on TCP, closing with received bytes still unread can reset the connection and
// cost the peer data it has not read yet. Shutting down the sending side first tells the peer that
// no more will come, so it can finish and close.
Socket::~Socket() {
    delete input;
    input = nullptr;
    delete reader;
    reader = nullptr;
    // A borrowed descriptor is left open and undrained for its owner.
    if (!ownsDescriptor || descriptor < 0) return;
    ::shutdown(descriptor, SHUT_WR);
    char discard[4096];
    // A peer that never stops sending would hold this thread (no longer counted as a
    // connection) for ever: the drain as a whole ends at its limit.
    long long deadline = monotonicMillis() + drainLimitMillis;
    for (;;) {
        long long left = deadline - monotonicMillis();
        if (left <= 0) break;
        pollfd p{descriptor, POLLIN, 0};
        // Each wait is cut to the time left: with 30000 ms to go it lasts up to 10000, with 4000
        // to go only 4000.
        int rc = ::poll(&p, 1, left < kDrainWaitMillis ? static_cast<int>(left) : kDrainWaitMillis);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) break;
        ssize_t n;
        do {
            n = ::read(descriptor, discard, sizeof discard);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
    }
    ::close(descriptor);
    descriptor = -1;
}

int Socket::write(const char* bytes, int count) {
    int done = 0;
    while (done < count) {
        ssize_t n = ::send(descriptor, bytes + done, count - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<int>(n);
    }
    return done;
}

String Socket::getLocalName() const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) return String();
    if (address.ss_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text) != nullptr)
        return String(text);
    if (address.ss_family == AF_INET6 &&
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text) !=
            nullptr)
        return String(String::tmp + "[" + text + "]");
    return String();
}

long long Socket::writeGathered(const iovec* parts, int count) {
    // A copy: a partial send leaves the first unsent part cut where the kernel stopped.
    std::vector<iovec> left(parts, parts + count);
    size_t first = 0;
    long long done = 0;
    while (first < left.size()) {
        msghdr message{};
        message.msg_iov = left.data() + first;
        message.msg_iovlen = std::min<size_t>(left.size() - first, IOV_MAX);
        ssize_t n = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += n;
        // Whole parts are stepped over, then the next one is trimmed: with parts of 10, 20 and 30
        // bytes and 25 sent, part 0 goes, 15 remain, and part 1 restarts 15 bytes in with 5 to
        // send. Empty parts are skipped too, as 0 >= 0 holds.
        auto sent = static_cast<size_t>(n);
        while (first < left.size() && sent >= left[first].iov_len) sent -= left[first++].iov_len;
        if (sent > 0) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + sent;
            left[first].iov_len -= sent;
        }
    }
    return done;
}

String& Socket::getPeerName() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return peerName;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) peerName.assign(text);
    return peerName;
}

bool Socket::waitForInput(int milliseconds) {
    // poll() sees only the kernel's queue, so bytes the stream has already buffered must be asked
    // for first.
    if (input != nullptr && input->available() > 0) return true;
    long long deadline = monotonicMillis() + (milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        long long left = deadline - monotonicMillis();
        pollfd p{descriptor, POLLIN, 0};
        int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;
    }
}

int Socket::peekByte() const {
    unsigned char c;
    ssize_t n;
    do {
        n = ::recv(descriptor, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // An unsigned byte keeps 0xFF as 255, distinct from -1.
    return n == 1 ? c : -1;
}

void Socket::setReceiveTimeout(int seconds) {
    timeval limit{seconds, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}
