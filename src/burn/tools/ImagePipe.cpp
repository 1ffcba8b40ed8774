/*
 * Starts mkisofs with its image on a pipe, raises its priority and watches its messages while
 * another process reads the image. drain and failsWithin share the flag ended, set when the
 * messages end and mkisofs is reaped.
 */
#include "burn/tools/ImagePipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>

#include <cerrno>

#include "burn/tools/ImageStream.h"
#include "burn/tools/MkisofsArgs.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/MonotonicClock.h"
#include "core/String.h"

void raiseScheduler(int pid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(pid, SCHED_RR, &param) == 0) return;
    // Without the right to do it itself, the server asks its helper, which may hold it.
    Process helper(gConfig.getToolPath("setScheduler"));
    helper.addArg("%d", pid);
    helper.addArg("RR");
    helper.addArg("%d", priority);
    if (helper.run() != 0) gLog.log(2, String::tmp + "Cannot set mkisofs scheduler to RR " + priority);
}

ImagePipe::ImagePipe(BurnClient& client, WriterEntry& writer)
    : mkisofs(gConfig.getToolPath("mkisofs")), reason(gConfig.imageTool) {
    addMkisofsArgs(client, mkisofs, &writer);
    // The pid exists only after addMkisofsArgs has started the process.
    raiseScheduler(mkisofs.getPid(), kPriority);
}

int ImagePipe::imageReader() {
    // The duplicate closes on exec, so children started meanwhile do not inherit it.
    int fd = fcntl(mkisofs.stdoutFd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw new Exception("inPipe failed");
    return fd;
}

void ImagePipe::drain() {
    if (ended) return;
    // Reads at least one line, which may wait; buffered lines must be taken too, as poll cannot
    // see them.
    do {
        char* line = mkisofs.readLine(kMkisofsTimeoutSeconds);
        if (line == nullptr) {
            ended = true;
            result = mkisofs.getResult();
            if (result != 0) throw new Exception(String::tmp + reason.failureMessage().c_str());
            return;
        }
        reason.take(line);
    } while (mkisofs.hasBufferedLine());
}

bool ImagePipe::failsWithin(int millis) {
    // A fixed deadline: with 2000 ms, a message after 1500 leaves 500, not another 2000.
    long long deadline = monotonicMillis() + millis;
    while (!ended) {
        long long left = deadline - monotonicMillis();
        if (left <= 0) break;
        pollfd p{mkisofs.stderrFd(), POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        try {
            drain();
        } catch (Exception* raw) {
            ExceptionGuard failed(raw);
            return true;
        }
    }
    if (!ended) mkisofs.terminate();
    return false;
}
