#include "core/SigpipeBlock.h"

#include <pthread.h>

#include <ctime>

namespace {

// Blocks alive on this thread; only the outermost one changes the signal mask.
thread_local int gDepth = 0;

}  // namespace

SigpipeBlock::SigpipeBlock() {
    if (gDepth++ > 0) return;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
}

SigpipeBlock::~SigpipeBlock() {
    if (--gDepth > 0) return;
    sigset_t pending;
    // One that was blocked before this block began is the outer holder's to deal with.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) && !sigismember(&saved, SIGPIPE)) {
        timespec none = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
