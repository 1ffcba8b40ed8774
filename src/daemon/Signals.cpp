#include "daemon/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "burn/writers/ActivityLog.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

int gPipe[2] = {-1, -1};

void noteSignal(int signalNumber) {
    // write may change errno, and the interrupted code may be about to read its own value.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Only a full pipe refuses the byte, and a pipe full of unhandled signals wakes the loop anyway.
    ssize_t ignored = write(gPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

const char* faultLine(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV:
            return "sigSegvHandler: preparing for termination\n";
        case SIGBUS:
            return "sigBusHandler: preparing for termination\n";
        case SIGABRT:
            return "sigAbrtHandler: preparing for termination\n";
        default:
            return "sigFpeHandler: preparing for termination\n";
    }
}

void onFault(int signalNumber) {
    // Uses bare write on the descriptor instead of gLog.log, because the fault may have struck
    // while a lock was held or the heap was inconsistent.
    int fd = gLog.descriptor();
    if (fd >= 0) {
        const char* line = faultLine(signalNumber);
        ssize_t ignored = write(fd, line, strlen(line));
        (void)ignored;
    }
    // The handler was installed to run once: the default action now ends the process by this signal,
    // whether the fault repeats on return or is raised here.
    raise(signalNumber);
}

void install(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
    // The pipe must exist before the handlers that write to it, and a repeated call keeps the
    // first one. O_NONBLOCK keeps a handler from hanging on a full pipe and lets the draining read
    // end on an empty one; O_CLOEXEC keeps both ends out of executed programs.
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw new Exception("Cannot make the signal pipe: %s", strerror(errno));
    // SA_RESTART spares interrupted reads and writes on other threads, but poll still fails with
    // EINTR, which the accept loop treats as a signal to handle.
    for (int signalNumber : {SIGHUP, SIGPIPE, SIGTERM}) install(signalNumber, noteSignal, SA_RESTART);
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) install(signalNumber, onFault, SA_RESETHAND);
}

int signalDescriptor() {
    return gPipe[0];
}

void handlePendingSignals() {
    if (gPipe[0] < 0) return;
    unsigned char pending[64];
    ssize_t count;
    while ((count = read(gPipe[0], pending, sizeof pending)) > 0) {
        for (ssize_t i = 0; i < count; i++) {
            switch (pending[i]) {
                case SIGHUP:
                    gLog.log(1, "sigHupHandler: reopening the log file");
                    try {
                        gLog.reopen();
                    } catch (Exception* raw) {
                        ExceptionGuard e(raw);
                        gLog.log(1, String::tmp + "Exception: " + e->message);
                    }
                    // The connects log is kept open as well: a rotated one is let go here too.
                    ActivityLog::openConnectsLog();
                    break;
                case SIGPIPE:
                    gLog.log(5, "sigPipeHandler: broken pipe");
                    break;
                case SIGTERM:
                    gLog.log(1, "sigTermHandler: preparing for termination");
                    exit(0);
            }
        }
    }
}
