#include "core/ParkedThreads.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace parkedThreads {

namespace {

// One parked worker, on its own stack while it waits.
struct Parked {
    pthread_cond_t wake;
    void* work = nullptr;
    Parked* newer = nullptr;
    Parked* older = nullptr;
};

pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t gForkOnce = PTHREAD_ONCE_INIT;
Parked* gNewest = nullptr;
int gParked = 0;

class PoolLock {
  public:
    PoolLock() { pthread_mutex_lock(&gMutex); }
    ~PoolLock() { pthread_mutex_unlock(&gMutex); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

void unlinkParked(Parked& p) {
    if (p.newer != nullptr) p.newer->older = p.older;
    if (p.older != nullptr) p.older->newer = p.newer;
    if (gNewest == &p) gNewest = p.older;
    p.newer = p.older = nullptr;
    gParked--;
}

// The list is whole whenever the mutex is free; a fork waits for that, and the child, where the
// parked workers do not exist, starts with none.
void registerForkHandlers() {
    pthread_atfork([] { pthread_mutex_lock(&gMutex); }, [] { pthread_mutex_unlock(&gMutex); },
                   [] {
                       gNewest = nullptr;
                       gParked = 0;
                       pthread_mutex_unlock(&gMutex);
                   });
}

// Renames the calling thread for as long as it lives (ps -L, /proc/<pid>/task/<tid>/comm).
class ParkedName {
  public:
    ParkedName() {
        if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0) prctl(PR_SET_NAME, kParkedName, 0, 0, 0);
    }
    ~ParkedName() { prctl(PR_SET_NAME, name, 0, 0, 0); }
    ParkedName(const ParkedName&) = delete;
    ParkedName& operator=(const ParkedName&) = delete;

  private:
    char name[17] = {};
};

}  // namespace

int parkedCount() {
    PoolLock lock;
    return gParked;
}

bool handOver(void* work) {
    pthread_once(&gForkOnce, registerForkHandlers);
    PoolLock lock;
    Parked* p = gNewest;
    if (p == nullptr) return false;
    unlinkParked(*p);
    p->work = work;
    pthread_cond_signal(&p->wake);
    return true;
}

void* park() {
    pthread_once(&gForkOnce, registerForkHandlers);
    ParkedName renamed;
    Parked self;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&self.wake, &attr);
    pthread_condattr_destroy(&attr);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kParkMs / 1000;
    deadline.tv_nsec += static_cast<long>(kParkMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    void* work = nullptr;
    {
        PoolLock lock;
        if (gParked < kMaxParked) {
            self.older = gNewest;
            if (gNewest != nullptr) gNewest->newer = &self;
            gNewest = &self;
            gParked++;
            while (self.work == nullptr) {
                if (pthread_cond_timedwait(&self.wake, &gMutex, &deadline) == ETIMEDOUT &&
                    self.work == nullptr) {
                    unlinkParked(self);
                    break;
                }
            }
            work = self.work;
        }
    }
    // The one who handed the work over signalled under the mutex, which this thread has held since.
    pthread_cond_destroy(&self.wake);
    return work;
}

}  // namespace parkedThreads
