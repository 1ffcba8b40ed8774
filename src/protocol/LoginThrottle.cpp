/*
 * Turns a failed login into a pause in milliseconds, using the larger of the caller's count for
 * the connection and the count kept here for its peer. The shared table is touched only under
 * peersLock; the delay is computed after that lock is released, and waiting is left to the caller.
 */
#include "protocol/LoginThrottle.h"

#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "core/String.h"

namespace {

// Enough for every peer of a busy server; a flood of addresses only empties the table.
constexpr size_t kMaxPeers = 10000;

struct Failures {
    int count = 0;
    time_t last = 0;
};

std::mutex peersLock;
std::map<std::string, Failures> peers;

// One failure gives 100 ms, two give 200, seven 6400; the eighth reaches 12800 and is capped at
// 10000. The loop stops there, so a large count cannot overflow.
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
        Failures& f = peers[peer.cStr()];
        if (now - f.last > kForgetSeconds) f.count = 0;
        f.count++;
        f.last = now;
        peerFailures = f.count;
    }
    int failures = connectionFailures + 1 > peerFailures ? connectionFailures + 1 : peerFailures;
    return delayFor(failures);
}
