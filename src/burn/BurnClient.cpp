#include "burn/BurnClient.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/Exception.h"

void pauseMillis(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

void BurnClient::reportRank(int rank) {
    sendf("HINT", "rank %d", rank);
}

void BurnClient::sendRoundStatus() {
    if (!repliesAreOff()) sendStatusLines();
}

int BurnClient::waitRound(int millis) {
    if (repliesAreOff() || !onConnectionThread()) {
        pauseMillis(millis);
        return 0;
    }
    if (!awaitClientInput(millis)) return 0;
    if (isCommandCancelled()) return 1;
    // Input was waiting: when no line became pending, the stream ended and the client is gone.
    return hasPendingLine() ? 0 : 1;
}

void BurnClient::requireOpenSession() const {
    if (jobSession() == nullptr) throw new Exception("no open session");
}

void BurnClient::checkPath(const char* path) {
    for (const char* p = path;;) {
        const char* end = strchr(p, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') throw new Exception("file name contains /../");
        if (end == nullptr) return;
        p = end + 1;
    }
}
