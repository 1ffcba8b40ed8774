// A waiting queue of job keys in arrival order: the rank of a key is its index, 0 is the head.
//
// The spool store keeps one for the connections waiting to open a session; WriterQueues keeps one
// per writer. A job key is an int (see WriterQueues.h for how burn jobs make theirs); a key may be
// queued more than once, and every operation works on its first occurrence.
//
// Threads: any thread may call any operation; the object's mutex guards the keys. A failed
// enqueue leaves the queue as it was.
#pragma once

#include <memory>
#include <mutex>

class Queue {
  public:
    static constexpr int kDefaultCapacity = 1000;
    // What getRank answers for a key that is not queued.
    static constexpr int kNotQueued = 1000;

    explicit Queue(int capacity = kDefaultCapacity);
    virtual ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends key; a full queue throws "too many users at the same time".
    virtual void enqueue(int key);
    // Index of the first occurrence of key, or kNotQueued.
    virtual int getRank(int key);
    // Removes the first occurrence of key; the keys behind it move up in order. A key that is not
    // queued is ignored.
    virtual void remove(int key);

    int size();

  private:
    std::mutex lock;
    std::unique_ptr<int[]> items;
    int count = 0;
    int capacity;
};
