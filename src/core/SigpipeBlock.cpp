#include "core/SigpipeBlock.h"

#include <pthread.h>

#include <ctime>

SigpipeBlock::SigpipeBlock() {
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
}

SigpipeBlock::~SigpipeBlock() {
    sigset_t pending;
    // One that was blocked before this block began is the outer holder's to deal with.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) && !sigismember(&saved, SIGPIPE)) {
        timespec none = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
