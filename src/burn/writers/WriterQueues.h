// The waiting queues of the writers: one Queue per configured writer, and the rule which writers
// can serve a request.
//
// Job keys: a burn job's writer request is the connection number * 100 + the copy's index (0 for
// the connection's own thread, 1, 2, ... for its copy workers); a blank job and a disc import use
// the connection number; the source drive of a disc copy uses minus the connection number (a
// "reader" request). A key enters the queue of every writer that can serve it, waits until it
// stands first in one of them, takes that writer (leaving the other queues) and stays at its head
// until the job removes it, which lets the next key of that queue move up.
//
// One object, shared(), serves the server. recreateShared() builds it anew after every
// configuration load that did not end in the error state; that happens at start-up and while no
// protocol connection exists, so no job holds a reference across it.
//
// Threads: any thread may call the operations. Each takes the set's own mutex and then the
// queues' mutexes, always in that order. A failing enqueueForMedium leaves the key in no queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/Queue.h"
#include "core/String.h"

class Config;

// True when the writer (an index into config's writer records) can write medium at speed. An empty
// medium counts as "CD-R", a speed of 0 as 1. The generic words "CD" and "DVD" are refused for a
// writer that knows its specific media while some writer knows only the generic word, so that
// generic requests go to the writers that cannot take any other.
bool writerSupports(Config& config, int writer, const char* medium, int speed);

// The writer (an index into config's writer records) that name picks: a decimal number is the
// writer's number as the status page shows it (a writer numbered 0 or less takes no part and is
// never picked), anything else its device, as cdrecord's "dev=" takes it or as its raw device path.
// -1 when no writer answers to name.
int writerByName(const Config& config, const char* name);
// The writer a job's writer option picks, for enqueueForMedium: kAnyWriter for an empty option.
// Throws "unknown writer " + name when no writer answers to it.
int pickedWriter(const Config& config, const String& name);
inline constexpr int kAnyWriter = -1;

class WriterQueues : public Queue {
  public:
    // numOfQueues empty queues (at most Config::kMaxWriters), one per configured writer.
    explicit WriterQueues(int numOfQueues);
    ~WriterQueues() override;

    // Enters key into the queue of every writer of gConfig that supports the medium at that speed
    // and returns how many; only into writer only's queue unless only is kAnyWriter, and never into
    // writer avoid's. Throws "No " + speed + "x " + medium + " writer available!" when no writer may
    // take it ("Writer " + number + " cannot write " + speed + "x " + medium + "!" when only names
    // one), and "too many users at the same time" when one of the queues is full.
    int enqueueForMedium(int key, const char* medium, int speed, int only = kAnyWriter,
                         int avoid = kAnyWriter);
    // The best rank of key over all writer queues, Queue::kNotQueued when it waits nowhere. Each
    // queue's rank goes to the debug topic "WriterQueues".
    int getRank(int key) override;
    // The lowest writer index at whose head key stands; key leaves every other queue and stays at
    // that head. -1, with key removed everywhere, when it stands first nowhere.
    int takeWriter(int key);
    // Removes key from every writer queue.
    void remove(int key) override;

    int numOfQueues() const { return count; }
    Queue& queue(int writer) { return queues[writer]; }

    // The server's object. Throws "No writer available!" while none was built (the configuration
    // is in its error state).
    static WriterQueues& shared();
    // Replaces the server's object by one with a queue per writer of gConfig; logs
    // "numOfQueues = " + n at level 5.
    static void recreateShared();

  private:
    std::mutex setLock;
    std::unique_ptr<Queue[]> queues;
    int count;
    static std::atomic<WriterQueues*> sharedQueues;
};
