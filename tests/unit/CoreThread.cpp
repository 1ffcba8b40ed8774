// The thread base class and its registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "CoreTestLog.h"
#include "core/Exception.h"
#include "core/ParkedThreads.h"
#include "core/SigpipeBlock.h"
#include "core/Thread.h"

namespace {

// What a started thread saw, kept outside the object because the object deletes itself.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    bool destroyed = false;
    bool currentWasSelf = false;
    int number = 0;
    pthread_t ranOn{};
    bool pipeBlocked = false;
};

// How a Probe's run() ends.
enum class Ending { Returns, ThrowsException, ThrowsBadAlloc, ThrowsRuntimeError };

class Probe : public Thread {
  public:
    Probe(Seen& seen, Ending ending = Ending::Returns) : seen(seen), ending(ending) {}
    ~Probe() override {
        std::lock_guard<std::mutex> lock(seen.m);
        seen.destroyed = true;
        seen.cv.notify_all();
    }
    void run() override {
        {
            std::lock_guard<std::mutex> lock(seen.m);
            seen.ran = true;
            seen.currentWasSelf = Thread::current() == this;
            seen.number = number();
            seen.ranOn = pthread_self();
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            seen.pipeBlocked = sigismember(&mask, SIGPIPE) == 1;
        }
        switch (ending) {
            case Ending::Returns:
                break;
            case Ending::ThrowsException:
                throw new Exception("Probe::run() failed");
            case Ending::ThrowsBadAlloc:
                throw std::bad_alloc();
            case Ending::ThrowsRuntimeError:
                throw std::runtime_error("Probe::run() ran into a wall");
        }
    }

  private:
    Seen& seen;
    Ending ending;
};

void awaitDestroyed(Seen& seen) {
    std::unique_lock<std::mutex> lock(seen.m);
    // The predicate also covers a Probe that was destroyed before the wait began; the time limit
    // turns a lost thread into a failure.
    ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.destroyed; }));
}

// The base destructor runs after the subclass's: wait for the count too.
void awaitCount(int count) {
    // Polls for roughly a second at least, then lets the check below report the count it found.
    for (int i = 0; i < 1000 && Thread::threadCount() != count; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Thread::threadCount(), count);
}

TEST(CoreThread, InitialThreadIsTheMainThread) {
    ASSERT_NE(Thread::mainThread(), nullptr);
    EXPECT_EQ(Thread::current(), Thread::mainThread());
    EXPECT_EQ(Thread::mainThread()->number(), static_cast<int>(getpid()));
    EXPECT_GE(Thread::threadCount(), 1);

    // Starts as a non-null dummy so that the nullptr seen later must have come from the thread.
    Thread* seenByForeign = reinterpret_cast<Thread*>(1);
    std::thread foreign([&] { seenByForeign = Thread::current(); });
    foreign.join();
    EXPECT_EQ(seenByForeign, nullptr) << "a thread the registry did not start has no object";
}

TEST(CoreThread, NumbersFollowEachOtherAndStartedThreadsDeleteThemselves) {
    int count = Thread::threadCount();
    Thread* a = new Thread();
    Thread* b = new Thread();
    EXPECT_EQ(b->number(), a->number() + 1);
    EXPECT_GT(a->number(), Thread::mainThread()->number());
    EXPECT_EQ(Thread::threadCount(), count + 2);
    // Threads that were not started stay with their creator, so they are deleted by hand.
    delete a;
    delete b;
    EXPECT_EQ(Thread::threadCount(), count);

    Seen seen;
    Probe* probe = new Probe(seen);
    // Read before start, since the object may be gone at any moment after it.
    int number = probe->number();
    ASSERT_EQ(probe->start(), 0);
    awaitDestroyed(seen);
    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(seen.currentWasSelf);
    EXPECT_EQ(seen.number, number);
    awaitCount(count);
}

// The server's own failures (heap Exceptions) and the standard library's (an allocation that failed, say)
// alike: the thread ends, its object is deleted, the line is logged, and the process goes on.
TEST(CoreThread, EscapedFailureEndsOnlyThatThread) {
    const struct {
        Ending ending;
        const char* logged;
    } cases[] = {
        {Ending::ThrowsException, "Thread::run(): uncaught exception: Probe::run() failed"},
        {Ending::ThrowsBadAlloc, "Thread::run(): uncaught exception: std::bad_alloc"},
        {Ending::ThrowsRuntimeError, "Thread::run(): uncaught exception: Probe::run() ran into a wall"},
    };
    for (const auto& c : cases) {
        coretest::startCapture();
        int count = Thread::threadCount();
        Seen seen;
        ASSERT_EQ((new Probe(seen, c.ending))->start(), 0);
        awaitDestroyed(seen);
        awaitCount(count);
        bool logged = false;
        for (const auto& line : coretest::captured()) logged |= line.level == 1 && line.text == c.logged;
        EXPECT_TRUE(logged) << c.logged;
        registerCoreLogSink(nullptr);
    }
}

TEST(CoreThread, ForkedChildRenumbersFromItsOwnPid) {
    int parentMain = Thread::mainThread()->number();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int pid = static_cast<int>(getpid());
        Thread::restartAfterFork(pid);
        // Each failed check sets its own bit, and the parent reads the sum as exit status: 5 would
        // mean checks 1 and 4 failed. Failures recorded in the child's copy of gtest would not
        // reach the parent.
        int code = 0;
        if (Thread::mainThread()->number() != pid) code |= 1;
        if (Thread::current() != Thread::mainThread()) code |= 2;
        Thread* first = new Thread();
        if (first->number() != pid + 1) code |= 4;
        // With two Threads alive a second restart changes nothing.
        Thread* main = Thread::mainThread();
        Thread::restartAfterFork(pid + 100);
        if (Thread::mainThread() != main) code |= 8;
        delete first;
        // Leaves without exit handlers or flushing stdio buffers copied from the parent, so
        // nothing is printed or cleaned up twice.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child renumbered its own copy of memory, so the parent's number must be unchanged.
    EXPECT_EQ(Thread::mainThread()->number(), parentMain);

    // The same pid again: nothing to do.
    Thread* main = Thread::mainThread();
    Thread::restartAfterFork(parentMain);
    EXPECT_EQ(Thread::mainThread(), main);
}

// A Thread started while an earlier one's POSIX thread is parked runs on that thread, also after the
// earlier one ended in a failure; it sees itself as the current Thread and its own number, and has
// the signal mask of the thread that started it, as a new thread would.
TEST(CoreThread, ParkedThreadRunsTheNextThread) {
    int count = Thread::threadCount();
    Seen first;
    ASSERT_EQ((new Probe(first, Ending::ThrowsRuntimeError))->start(), 0);
    awaitDestroyed(first);
    awaitCount(count);
    // The worker parks just after the object is gone.
    for (int i = 0; i < 1000 && parkedThreads::parkedCount() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(parkedThreads::parkedCount(), 0);
    Seen second;
    Probe* probe = new Probe(second);
    int number = probe->number();
    {
        SigpipeBlock blocked;
        ASSERT_EQ(probe->start(), 0);
    }
    awaitDestroyed(second);
    EXPECT_FALSE(first.pipeBlocked);
    EXPECT_TRUE(second.pipeBlocked);
    EXPECT_TRUE(pthread_equal(first.ranOn, second.ranOn));
    EXPECT_TRUE(second.currentWasSelf);
    EXPECT_EQ(second.number, number);
    awaitCount(count);
}

// The parked workers do not exist in a forked child: a Thread started there gets a thread of its own.
TEST(CoreThread, ForkedChildStartsThreadsDespiteTheParentsParkedOnes) {
    Seen parked;
    ASSERT_EQ((new Probe(parked))->start(), 0);
    awaitDestroyed(parked);
    for (int i = 0; i < 1000 && parkedThreads::parkedCount() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(parkedThreads::parkedCount(), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (parkedThreads::parkedCount() != 0) _exit(1);
        Seen seen;
        if ((new Probe(seen))->start() != 0) _exit(2);
        std::unique_lock<std::mutex> lock(seen.m);
        bool ran = seen.cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.destroyed; });
        _exit(ran && seen.ran ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
