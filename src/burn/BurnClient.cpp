/*
 * Lets a waiting burn job pause in rounds while it watches for a cancel, reports its progress to
 * the client, and checks sessions and paths by throwing.
 */
#include "burn/BurnClient.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "burn/BurnJob.h"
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

// Returns 1 once the job is cancelled, otherwise 0. Client input can end the wait before millis is
// over; elsewhere the flag is read again only after the full pause.
int BurnClient::waitRound(int millis) {
    std::atomic<bool>& cancelled = burnJob().cancelled;
    if (cancelled) return 1;
    if (repliesAreOff() || !onConnectionThread()) {
        pauseMillis(millis);
        return cancelled ? 1 : 0;
    }
    // A client that went away cannot insert a medium or take a result: its waiting job ends.
    bool cancel = clientInputEnded();
    if (!cancel && awaitClientInput(millis)) cancel = isCommandCancelled() || clientInputEnded();
    if (!cancel) return 0;
    cancelled = true;
    return 1;
}

void BurnClient::requireOpenSession() const {
    if (jobSession() == nullptr) throw new Exception("no open session");
}

// Compares whole components between slashes: "a/../b" throws at its second component, while "a..b"
// and "..." pass.
void BurnClient::checkPath(const char* path) {
    for (const char* p = path;;) {
        const char* end = strchr(p, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') throw new Exception("file name contains /../");
        if (end == nullptr) return;
        p = end + 1;
    }
}
