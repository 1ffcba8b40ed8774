/*
 * Keeps the keys packed in entries 0 to count - 1 of a fixed array, so an index is directly a
 * rank. Each operation holds the mutex for its whole pass.
 */
#include "core/Queue.h"

#include "core/Exception.h"

Queue::Queue(int capacity) : items(new int[capacity]), capacity(capacity) {}

Queue::~Queue() = default;

void Queue::enqueue(int key) {
    std::lock_guard<std::mutex> guard(lock);
    if (count == capacity) throw new Exception("too many users at the same time");
    items[count++] = key;
}

int Queue::getRank(int key) {
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; i++)
        if (items[i] == key) return i;
    return kNotQueued;
}

void Queue::remove(int key) {
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; i++) {
        if (items[i] != key) continue;
        // Removing 7 from 5, 7, 9 leaves 5, 9: the rank of 9 drops from 2 to 1.
        for (int j = i + 1; j < count; j++) items[j - 1] = items[j];
        --count;
        return;
    }
}

int Queue::size() {
    std::lock_guard<std::mutex> guard(lock);
    return count;
}
