#include "config/SettingsGate.h"

#include <condition_variable>
#include <mutex>

namespace {

// Never destroyed: a status or web thread still leaving its Use while the process exits must not
// find them gone.
std::mutex& gMutex = *new std::mutex;
std::condition_variable& gChanged = *new std::condition_variable;
int gReaders = 0;
int gWaitingWriters = 0;
bool gWriting = false;
thread_local int tDepth = 0;

// Takes the gate for work and gives it back, also when work throws.
class Writing {
  public:
    Writing() {
        std::unique_lock<std::mutex> lock(gMutex);
        if (tDepth > 0) gReaders--;
        gWaitingWriters++;
        gChanged.wait(lock, [] { return gReaders == 0 && !gWriting; });
        gWaitingWriters--;
        gWriting = true;
    }
    ~Writing() {
        std::lock_guard<std::mutex> lock(gMutex);
        gWriting = false;
        // The caller was a reader before; it is one again at once, ahead of those that waited.
        if (tDepth > 0) gReaders++;
        gChanged.notify_all();
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
};

}  // namespace

namespace SettingsGate {

Use::Use() {
    if (tDepth++ > 0) return;
    std::unique_lock<std::mutex> lock(gMutex);
    // Waiting writers go first: a steady stream of page requests must not hold a reload off.
    gChanged.wait(lock, [] { return !gWriting && gWaitingWriters == 0; });
    gReaders++;
}

Use::~Use() {
    if (--tDepth > 0) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gReaders--;
    gChanged.notify_all();
}

void replace(const std::function<void()>& work) {
    Writing writing;
    work();
}

}  // namespace SettingsGate
