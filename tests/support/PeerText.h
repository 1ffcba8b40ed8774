// What the far end of a test's socket pair has been sent: the bytes that arrive until the line has
// been quiet for quietMs. Used from the test's thread only.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace zaftest {

inline std::string readAvailable(int fd, int quietMs) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    while (poll(&p, 1, quietMs) > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace zaftest
