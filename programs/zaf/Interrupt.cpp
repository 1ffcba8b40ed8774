/*
 * Counts signals in an atomic and mirrors them as bytes in a pipe, so code can either ask for the
 * count or poll the pipe. Without a pipe the count still works.
 */
#include "Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zaf {

namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gPending{0};

void onSignal(int) {
    // write may change errno under the interrupted code, so it is put back.
    int saved = errno;
    gPending.fetch_add(1);
    char byte = 1;
    if (gPipe[1] >= 0) (void)!write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void installInterruptHandler() {
    // Non-blocking, so a full pipe cannot hang the handler and the emptying loop ends.
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR, so waits see the signal
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int interruptDescriptor() {
    return gPipe[0];
}

bool interruptPending() {
    return gPending.load() > 0;
}

int takeInterrupts() {
    char buffer[64];
    if (gPipe[0] >= 0)
        while (read(gPipe[0], buffer, sizeof buffer) > 0) {
        }
    // Taken after the pipe is emptied: a later signal then keeps its byte.
    return gPending.exchange(0);
}

void checkInterrupt() {
    if (takeInterrupts() > 0) throw Interrupted();
}

}  // namespace zaf
