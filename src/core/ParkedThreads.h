// The POSIX threads that ran a Thread to its end and now wait a while for the next one. A burst of
// connections then does not pay, per connection, a clone, a fresh stack with its guard page, and
// the stack's release at the end (an madvise and an unmap, each a TLB shootdown across the CPUs).
//
// A worker parks after each Thread it ran, for at most kParkMs; one handed no work by then ends,
// and so does one that finds kMaxParked others parked already. The most recently parked worker
// (the warmest stack) is handed out first. While parked a worker's name (/proc/<pid>/task/<tid>/comm,
// ps -L) is kParkedName; at work it is the process's name again. A forked child starts with no
// parked workers (they do not exist there).
//
// Threads: any thread may call handOver(); park() only on a worker the pool's owner (Thread)
// started. Nothing throws.
#pragma once

namespace parkedThreads {

constexpr int kParkMs = 1000;
constexpr int kMaxParked = 1024;
constexpr const char* kParkedName = "parked";

// Workers parked now.
int parkedCount();

// Gives work to a parked worker and wakes it: false (and nothing done) when none is parked.
bool handOver(void* work);

// On a worker whose work is done: waits for the next work and returns it, or returns nullptr when
// the worker is to end (its time was up, or the park was full).
void* park();

}  // namespace parkedThreads
