#include "net/ServerSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/Exception.h"
#include "core/Log.h"

namespace {

void pause(int millis) {
    timespec t{millis / 1000, (millis % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// accept(2) on Linux passes on these network errors of the pending connection itself; the
// listening socket is fine and the next connection may be taken.
bool isConnectionError(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

ServerSocket::ServerSocket(int port, int bindAttempts, int bindRetryMillis) : port(port), descriptor(-1) {
    // A number outside the port range would be cut to 16 bits and bind some other port; no retry
    // can make it right.
    if (port < 0 || port > 65535) throw new Exception("cannot bind socket to port %d", port);
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw new Exception("socket() failed");

    int on = 1;
    if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
        gLog.log(1, "SO_REUSEADDR activated");
    } else {
        int error = errno;
        gLog.log(1, String::tmp + "set SO_REUSEADDR: errno = " + error + " <" + strerror(error) + ">");
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bindAttempts < 1) bindAttempts = 1;
    for (int attempt = 1;; attempt++) {
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        int error = errno;
        if (attempt >= bindAttempts) {
            ::close(descriptor);
            descriptor = -1;
            throw new Exception("cannot bind socket to port %d", port);
        }
        // Says once why start-up seems to hang for up to ten minutes; the daemon binds before it opens
        // its log, so then only standard error can tell.
        if (attempt == 1) {
            gLog.log(1, String::tmp + "cannot bind socket to port " + port + " <" + strerror(error) +
                            ">, trying again every second");
            if (!gLog.isOpen())
                fprintf(stderr, "ZAFserver: cannot bind socket to port %d <%s>, trying again every second\n",
                        port, strerror(error));
        }
        pause(bindRetryMillis);
    }

    if (::listen(descriptor, kBacklog) != 0) {
        ::close(descriptor);
        descriptor = -1;
        throw new Exception("listen() failed");
    }
}

ServerSocket::~ServerSocket() {
    if (descriptor >= 0) ::close(descriptor);
}

Socket* ServerSocket::accept() {
    for (;;) {
        int fd = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return new Socket(fd);
        if (!isConnectionError(errno)) throw new Exception("accept() failed on port %d", port);
    }
}

int ServerSocket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}
