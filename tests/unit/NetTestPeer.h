// Loopback peers and small helpers for the Net* unit tests.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ThrownMessage.h"

namespace nettest {

using zaftest::thrownMessage;

// A client descriptor connected to 127.0.0.1:port (-1 on failure).
inline int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Everything up to end of input.
inline std::string readToEnd(int fd) {
    std::string all;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return all;
        all.append(buffer, static_cast<size_t>(n));
    }
}

inline int openDescriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') count++;
    closedir(d);
    return count;
}

// Counts deliveries of a signal whose handler does not restart system calls.
inline volatile sig_atomic_t signalsSeen = 0;
inline void countSignal(int) {
    signalsSeen = signalsSeen + 1;
}
inline void installInterruptingHandler(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
    sigaction(signalNumber, &action, nullptr);
}

// A test process must not die of a peer that went away.
inline const bool pipeSignalIgnored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace nettest
