// The base of every thread of the server, with the process-wide thread registry.
//
// A subclass overrides run(). The starter creates the object with new and calls start();
// from then on the thread owns it: after run() returns the object deletes itself, so the
// starter must not touch it after a successful start. When start() fails the object was not
// handed over and the starter deletes it. An Exception* or a std::exception (std::bad_alloc, ...)
// that escapes run() is logged at level 1 ("Thread::run(): uncaught exception: " + its message or
// what()) and ends only that Thread (its POSIX thread parks for the next one); anything else thrown
// ends the process. A POSIX thread runs one Thread after another: thread_local state a run() changes
// must be put back by that run (RAII), as the next Thread on it finds it.
//
// The registry counts live Thread objects and numbers them: numbering starts at the process
// id, the initial thread's stand-in (mainThread) takes that number, and each new Thread gets
// the next one. The registry is set up before main runs and may be used by other static
// constructors. A started thread whose process id differs from the process's (one pid per
// thread systems) takes its own pid as its number.
//
// Threads: every operation may be called from any thread; the counters change under the
// registry mutex.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstddef>

class Thread {
  public:
    // The stack of every started thread. The deepest users (a burn job with its tool runners, a TLS
    // handshake, a page of the web server) stay well below it; the default of the process (8 MiB
    // and more) would cost thousands of idle connections their address space.
    static constexpr size_t kStackBytes = 512 * 1024;

    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread's body; empty in the base.
    virtual void run();

    // Runs run() on a POSIX thread of its own and then deletes this object: on a parked one that ran
    // an earlier Thread (core/ParkedThreads.h), else on a new detached one; either way with the
    // caller's signal mask. Returns 0, or the pthread_create error code (the object is then still
    // the caller's).
    int start();

    // NULL while no Thread exists; else the calling thread's object (NULL for a thread the
    // registry did not start).
    static Thread* current();

    // The number shown in log lines.
    int number() const { return number_; }
    // The POSIX id of the thread running this object (the creator's until it starts).
    pthread_t threadId() const { return id; }

    // For the child after the daemon forks: when exactly one Thread exists and pid differs
    // from mainThread's number, replaces mainThread by a new one numbered pid (later Threads
    // follow it) and makes it the calling thread's object.
    static void restartAfterFork(int pid);

    static Thread* mainThread();
    // Live Thread objects, mainThread included.
    static int threadCount();

  private:
    static void* trampoline(void* self);
    static void runToEnd(Thread* self);

    pthread_t id;
    int number_;
    sigset_t startMask;
};
