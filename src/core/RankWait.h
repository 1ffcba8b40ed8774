// The wait of a client for its turn in a Queue: the spool's session wait and the writer queues' wait
// for a writer both run it, each through its client's own RankWaiter.
//
// Threads: waitForService runs on the thread that waits (a connection's thread or one of its copy
// workers); the RankWaiter decides what that thread may read and send. Nothing here throws; the
// queue and the waiter's operations may.
#pragma once

class Queue;

// What the rank wait needs of the waiting client.
class RankWaiter {
  public:
    virtual ~RankWaiter() = default;

    // The number of the client's connection (the key of its session wait).
    virtual int connectionNumber() const = 0;
    // Tells the client how many keys still stand before it (the "HINT rank" line).
    virtual void reportRank(int rank) = 0;
    // The status lines sent once per round; nothing while the client's replies are off.
    virtual void sendRoundStatus() = 0;
    // Lets millis pass; non-zero when the client cancelled meanwhile.
    virtual int waitRound(int millis) = 0;
};

// The length of one round of the rank wait (tests shorten it).
extern int gRankPollMillis;  // 1000

// Waits until queue.getRank(key) <= wantedRank. Reports the rank whenever it improves and sends the
// round's status lines every round. Returns 0 when the rank is reached, non-zero when the client
// cancelled; the key stays queued either way.
int waitForService(RankWaiter& waiter, Queue& queue, int wantedRank, int key);
