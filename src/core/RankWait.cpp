/*
 * Polls a key's place in the queue once per round until it is low enough or the client cancels.
 * The queue is only read here; talking to the client and sleeping are left to the waiter.
 */
#include "core/RankWait.h"

#include "core/Log.h"
#include "core/Queue.h"
#include "core/String.h"

int gRankPollMillis = 1000;

int waitForService(RankWaiter& waiter, Queue& queue, int wantedRank, int key) {
    gLog.log(2, String::tmp + "Server::waitForService " + wantedRank);
    int rank = queue.getRank(key);
    // One above the real rank, so that the first round already counts as an improvement and
    // reports.
    int previous = rank + 1;
    int cancelled = 0;
    while (rank > wantedRank) {
        if (rank < previous) {
            gLog.log(3, String::tmp + "Server::waitForService" + " until " + (wantedRank + 1) + " now " +
                            (rank + 1));
            waiter.reportRank(rank - wantedRank);
        }
        waiter.sendRoundStatus();
        cancelled = waiter.waitRound(gRankPollMillis);
        previous = rank;
        rank = queue.getRank(key);
        if (rank <= wantedRank) break;
        if (cancelled != 0) {
            gLog.log(2, "Server::waitForService cancelled");
            return cancelled;
        }
    }
    // A cancel seen in the same round that reached the rank still wins, so the caller gets
    // non-zero.
    if (cancelled != 0)
        gLog.log(2, "Server::waitForService cancelled");
    else
        gLog.log(2, String::tmp + "Server::waitForService " + rank + " <= " + wantedRank);
    return cancelled;
}
