#include "core/Thread.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <exception>

#include "core/CoreLog.h"
#include "core/Exception.h"
#include "core/ParkedThreads.h"

namespace {

// Constant-initialised so that Threads made by other static constructors find them ready.
pthread_mutex_t gRegistryMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t gRegistryOnce = PTHREAD_ONCE_INIT;
pthread_key_t gSelfKey;
std::atomic<int> gThreadCount{0};
int gNextNumber = 0;
std::atomic<Thread*> gMainThread{nullptr};

void createRegistry() {
    // No key destructor is given: trampoline deletes the object itself.
    pthread_key_create(&gSelfKey, nullptr);
    gNextNumber = static_cast<int>(getpid());
}

void ensureRegistry() {
    pthread_once(&gRegistryOnce, createRegistry);
}

class RegistryLock {
  public:
    RegistryLock() { pthread_mutex_lock(&gRegistryMutex); }
    ~RegistryLock() { pthread_mutex_unlock(&gRegistryMutex); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void makeMainThread() {
    Thread* main = new Thread();
    gMainThread.store(main);
    pthread_setspecific(gSelfKey, main);
}

// The initial thread's stand-in exists before main runs.
struct RegistryStart {
    RegistryStart() {
        ensureRegistry();
        if (!gMainThread.load()) makeMainThread();
    }
} gRegistryStart;

}  // namespace

Thread::Thread() {
    ensureRegistry();
    RegistryLock lock;
    gThreadCount.fetch_add(1);
    id = pthread_self();
    number_ = gNextNumber++;
    sigemptyset(&startMask);
}

Thread::~Thread() {
    RegistryLock lock;
    gThreadCount.fetch_sub(1);
}

void Thread::run() {}

int Thread::start() {
    // A parked thread takes the starter's signal mask, as a new one inherits it.
    pthread_sigmask(SIG_SETMASK, nullptr, &startMask);
    if (parkedThreads::handOver(this)) return 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, trampoline, this);
    pthread_attr_destroy(&attr);
    return rc;
}

void* Thread::trampoline(void* arg) {
    // One Thread after another, as long as new ones come while this worker is parked.
    for (void* work = arg; work != nullptr; work = parkedThreads::park())
        runToEnd(static_cast<Thread*>(work));
    return nullptr;
}

void Thread::runToEnd(Thread* self) {
    pthread_sigmask(SIG_SETMASK, &self->startMask, nullptr);
    pthread_setspecific(gSelfKey, self);
    self->id = pthread_self();
    Thread* main = gMainThread.load();
    int pid = static_cast<int>(getpid());
    if (main && pid != main->number_) self->number_ = pid;
    try {
        self->run();
    } catch (Exception* raw) {
        // An escaped failure would end the whole server; this thread alone ends instead.
        ExceptionGuard e(raw);
        String text = String::tmp + "Thread::run(): uncaught exception: " + e->message;
        coreLog(1, text.cStr());
    } catch (const std::exception& failure) {
        // The standard library's failures (std::bad_alloc above all) likewise end this thread only;
        // the objects of its work were unwound on the way here.
        String text = String::tmp + "Thread::run(): uncaught exception: " + failure.what();
        coreLog(1, text.cStr());
    }
    // A destructor that logs still finds its own number.
    delete self;
    pthread_setspecific(gSelfKey, nullptr);
}

Thread* Thread::current() {
    if (gThreadCount.load() == 0) return nullptr;
    ensureRegistry();
    return static_cast<Thread*>(pthread_getspecific(gSelfKey));
}

void Thread::restartAfterFork(int pid) {
    ensureRegistry();
    Thread* main = gMainThread.load();
    {
        RegistryLock lock;
        if (gThreadCount.load() != 1 || !main || main->number_ == pid) return;
    }
    // Outside the lock, because the destructor locks the same non-recursive mutex.
    delete main;
    {
        RegistryLock lock;
        gNextNumber = pid;
    }
    makeMainThread();
}

Thread* Thread::mainThread() {
    return gMainThread.load();
}

int Thread::threadCount() {
    return gThreadCount.load();
}
