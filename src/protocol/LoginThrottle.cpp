/*
 * Turns failed logins into a waiting time. Each failure is counted for the peer address and, when
 * it parses as an IP address, for its network, in one table shared by the connection threads; the
 * highest of these counts and the connection's own goes through delayFor. The pause is only
 * computed here and the caller does the waiting, so the lock is not held meanwhile.
 */
#include "protocol/LoginThrottle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "core/String.h"

namespace {

// Enough for every peer and network of a busy server; a flood of addresses only empties the table.
constexpr size_t kMaxPeers = 10000;

struct Failures {
    int count = 0;
    time_t last = 0;
};

std::mutex peersLock;
std::map<std::string, Failures> peers;

// One failure gives 100 ms, four give 800, and eight would give 12800 but are capped at 10000. The
// loop stops at the cap, so a huge count cannot overflow delay.
int delayFor(int failures) {
    long long delay = LoginThrottle::kFirstDelayMillis;
    for (int i = 1; i < failures && delay < LoginThrottle::kMaxDelayMillis; i++) delay *= 2;
    return delay < LoginThrottle::kMaxDelayMillis ? static_cast<int>(delay) : LoginThrottle::kMaxDelayMillis;
}

}  // namespace

int LoginThrottle::failed(const String& peer, int connectionFailures) {
    time_t now = time(nullptr);
    int peerFailures;
    {
        std::lock_guard<std::mutex> lock(peersLock);
        if (peers.size() >= kMaxPeers) {
            std::erase_if(peers,
                          [now](const auto& entry) { return now - entry.second.last > kForgetSeconds; });
            if (peers.size() >= kMaxPeers) peers.clear();
        }
        auto count = [now](Failures& f) {
            if (now - f.last > kForgetSeconds) f.count = 0;
            f.count++;
            f.last = now;
            return f.count;
        };
        peerFailures = count(peers[peer.cStr()]);
        std::string network = networkOf(peer.cStr());
        // For a peer that is no IP address networkOf returns the same text; counting it again
        // would charge one failure twice.
        if (network != peer.cStr()) peerFailures = std::max(peerFailures, count(peers[network]));
    }
    // connectionFailures leaves out the current failure, hence the + 1; peerFailures already
    // includes it.
    return delayFor(std::max(connectionFailures + 1, peerFailures));
}

std::string LoginThrottle::networkOf(const char* peer) {
    in_addr v4;
    if (inet_pton(AF_INET, peer, &v4) == 1) {
        v4.s_addr &= htonl(0xFFFFFF00u);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return std::string(text) + "/24";
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, peer, &v6) == 1) {
        std::memset(v6.s6_addr + 8, 0, 8);
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        return std::string(text) + "/64";
    }
    return peer;
}
