/*
 * Runs one external program through fork and execvp and turns its output into lines. Arguments
 * gather in argv until start opens the pipes, forks and gives one read end to a LineReader;
 * readLine pulls lines from it and echo copies them to a file or the log. The result field steers
 * the rest: it stays -1 until reap has collected the child, and once it is set no more signals are
 * sent and no more waits are made. getResult and terminate discard the reader, so output has to be
 * read before either is called.
 */
#include "tools/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "core/MonotonicClock.h"
#include "core/String.h"
#include "tools/LineReader.h"

namespace {

// Between fork and exec only async-signal-safe calls are allowed (another thread of the
// server may hold the allocator's lock), so the child formats and writes by hand.

int formatDecimal(char* out, int value) {
    char digits[16];
    int n = 0;
    // Negating as unsigned keeps the smallest int defined: -2147483648 becomes 2147483648u, which
    // an int could not hold.
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        // Digits come out lowest first, so 405 is stored as 5, 0, 4 and the copy below runs
        // backwards.
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    int length = 0;
    if (value < 0) out[length++] = '-';
    while (n > 0) out[length++] = digits[--n];
    out[length] = 0;
    return length;
}

// Each mark is a line of its own in the trace file, so the last one shows how far the child came
// before exec. A negative descriptor, when tracing is off or the file could not be opened, makes
// it do nothing.
void childMark(int traceFd, char mark) {
    if (traceFd < 0) return;
    char text[2] = {mark, '\n'};
    ssize_t ignored = write(traceFd, text, 2);
    (void)ignored;
}

// Creates "<logDir>/childs/<pid>" with its missing directories (mode 0700) in the child.
int childOpenTrace(char* path, int prefixLength) {
    formatDecimal(path + prefixLength, getpid());
    // Starts behind the first character so that a leading slash is not cut down to an empty path.
    // Failures of mkdir are ignored because the directories mostly exist already; a real problem
    // shows up as -1 from open.
    for (char* p = path + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(path, 0700);
        *p = '/';
    }
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Moves fd out of the way of the standard descriptors (the server may run with 0-2 closed,
// so a pipe may have got one of them).
int childLift(int fd) {
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void closeAllFrom3() {
    // The server's sockets and other children's pipes must not reach the tool. Marked
    // close-on-exec rather than closed, so the trace file stays usable until exec.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Reached when the kernel refuses the call above. A limit of -1 means unlimited, so the cap
    // keeps the loop finite; fcntl on a number that is not open merely fails.
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

Process::Process(const char* program) {
    argv[0] = strdup(program ? program : "<null>");
}

Process::Process(const String& program) : Process(program.cStr()) {}

Process::~Process() {
    // A result of -1 with a valid pid means the child has not been reaped yet. getResult then
    // waits, so no zombie is left.
    if (pid > 0 && result == -1) {
        kill(pid, SIGKILL);
        getResult();
    }
    // Logging may throw, and an exception leaving a destructor would end the whole server.
    try {
        gLog.logTopic("Process", "~Process() %s %d result = %d", argv[0], pid, result);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
    }
    if (outputLog) fclose(outputLog);
    delete reader;
    for (int i = 0; i < argc; i++) free(argv[i]);
    closeFd(givenStdin);
    for (int* p : {stdinPipe, stdoutPipe, stderrPipe}) {
        closeFd(p[0]);
        closeFd(p[1]);
    }
}

// Resetting the number to -1 makes a second close harmless; otherwise it could hit a descriptor
// that another thread has been given in the meantime.
void Process::closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void Process::appendArg(const char* text) {
    // Checked before the copy is made, so a throw leaks nothing. With 256 entries the last
    // argument goes to index 254 and argv[255] remains for the NULL that execvp needs.
    if (argc >= kMaxArgs - 1) throw new Exception("Process::addArg: to many args");
    argv[argc++] = strdup(text);
    argv[argc] = nullptr;
}

void Process::addArg(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    appendArg(text);
}

void Process::addArg(String& argument) {
    std::unique_ptr<String> temporary(argument.isTemporary() ? &argument : nullptr);
    appendArg(argument.cStr());
}

void Process::addArg(const String& argument) {
    appendArg(argument.cStr());
}

void Process::addArgs(const char* line) {
    if (!line) return;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t') p++;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        // Trailing blanks leave start at the terminator, so no empty argument is added: "-v  dev=1
        // " gives exactly two.
        if (p > start) {
            String word;
            word.append(start, static_cast<int>(p - start));
            appendArg(word.cStr());
        }
    }
}

void Process::setStdin(int fd) {
    // Handing over the same descriptor twice must not close it.
    if (givenStdin >= 0 && givenStdin != fd) close(givenStdin);
    givenStdin = fd;
}

void Process::setOutputLog(const char* path) {
    if (outputLog) fclose(outputLog);
    outputLog = nullptr;
    // Set before the early return and the fopen, so every path that ends without a file falls back
    // to the log.
    echoToLog = true;
    if (!path || gLog.level() <= 9) return;
    makeParentDirectories(path);
    // The "e" makes the file close-on-exec, so programs started later do not inherit it.
    outputLog = fopen(path, "we");
    if (outputLog) echoToLog = false;
}

void Process::setOutputLog(String& path) {
    std::unique_ptr<String> temporary(path.isTemporary() ? &path : nullptr);
    setOutputLog(path.cStr());
}

void Process::logArgs() {
    gLog.log(4, String::tmp + "Process: \"" + argv[0] + "\"");
    for (int i = 1; i < argc; i++) {
        String& line = String::tmp + "      ";
        if (i < 10) line.append(' ');
        gLog.log(4, line + i + ": \"" + argv[i] + "\"");
    }
}

void Process::start(const char* directory, bool separateStderr) {
    if (pid > 0) throw new Exception("Process::start: already started");
    // Close-on-exec everywhere: a child forked meanwhile by another thread must not keep
    // these pipes open (its copy would hide the end of our child's output).
    if (givenStdin < 0 && pipe2(stdinPipe, O_CLOEXEC) != 0) throw new Exception("outPipe failed");
    if (pipe2(stdoutPipe, O_CLOEXEC) != 0) throw new Exception("inPipe failed");
    if (separateStderr && pipe2(stderrPipe, O_CLOEXEC) != 0) throw new Exception("errPipe failed");

    bool tracing = gLog.topicEnabled("Process::start");
    // Room for 1023 characters of directory, 8 for "/childs/" and the digits of the pid. The
    // prefix is built before the fork because the child may not allocate or take the log's locks.
    char tracePath[1100];
    int tracePrefix = 0;
    if (tracing) {
        String logDir = gLog.directory();
        tracePrefix = snprintf(tracePath, 1024, "%.1023s", logDir.cStr());
        if (tracePrefix > 1023) tracePrefix = 1023;
        tracePrefix += snprintf(tracePath + tracePrefix, 16, "/childs/");
    }

    int child = fork();
    if (child < 0) throw new Exception("fork failed");
    if (child == 0) {
        int traceFd = tracing ? childOpenTrace(tracePath, tracePrefix) : -1;
        childMark(traceFd, '1');
        // All three are lifted before the first dup2. Had stdoutPipe[1] been descriptor 0,
        // dup2(in, 0) would replace it before it reached 1. The copies made by dup2 lack the
        // close-on-exec flag, so 0 to 2 survive the exec.
        int in = childLift(givenStdin >= 0 ? givenStdin : stdinPipe[0]);
        int out = childLift(stdoutPipe[1]);
        int err = separateStderr ? childLift(stderrPipe[1]) : out;
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(128);
        childMark(traceFd, '2');
        closeAllFrom3();
        // Numbers up to 2 are skipped because they are now the child's standard streams, even if a
        // pipe end had that number before.
        for (int fd : {in, out, err, givenStdin, stdinPipe[0], stdinPipe[1], stdoutPipe[0], stdoutPipe[1],
                       stderrPipe[0], stderrPipe[1]})
            if (fd > 2) close(fd);
        childMark(traceFd, '3');
        // Comes before the exec, so a relative program path containing a slash is looked up from
        // the new directory.
        if (directory && chdir(directory) != 0) _exit(129);
        childMark(traceFd, '4');
        // The server's blocked signals and SIGPIPE handling are its own, not the tool's.
        sigset_t none;
        // Exec resets signal handlers by itself, but a blocked mask and an ignored SIGPIPE would
        // be inherited.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv);
        // Reached only when execvp failed, so mark 5 in the trace means the program could not be
        // executed.
        childMark(traceFd, '5');
        if (traceFd >= 0) close(traceFd);
        _exit(128);
    }

    pid = child;
    gLog.logTopic("Process", "start() %s %d", argv[0], pid);
    // The server must drop the child's ends. If it kept the write end of the output open, the
    // reader would never see the end of the output.
    closeFd(stdinPipe[0]);
    closeFd(givenStdin);
    closeFd(stdoutPipe[1]);
    closeFd(stderrPipe[1]);
    reader = new LineReader(separateStderr ? stderrPipe[0] : stdoutPipe[0]);
}

void Process::echo(const char* line) {
    if (outputLog) {
        fputs(line, outputLog);
        fputc('\n', outputLog);
        fflush(outputLog);
    } else if (echoToLog) {
        // Leaves room for a full line behind the prefix; pid 42 gives "S00042 ".
        char text[LineReader::kSize + 16];
        snprintf(text, sizeof text, "S%05d %s", pid, line);
        gLog.log(5, text);
    }
}

char* Process::readLine(int timeoutSeconds) {
    if (!reader) return nullptr;
    char* line = reader->readLine(timeoutSeconds);
    if (line) echo(line);
    return line;
}

// Reads to the end before waiting, since a child blocked on a full output pipe would never exit.
// readLine is virtual, so a subclass parses its lines here too.
int Process::run() {
    start(nullptr, false);
    while (readLine(0)) {
    }
    return getResult();
}

// WNOHANG makes waitpid return 0 while the child still runs, the only case that yields false. The
// status is stored once, because a reaped child cannot be waited for again: exit status 3 gives 3,
// death by SIGTERM (15) gives 1015.
bool Process::reap(bool block) {
    if (pid <= 0) return true;
    if (result != -1) return true;
    int status = 0;
    int rc;
    do {
        rc = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return false;
    if (rc < 0)
        result = 256;
    else if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result = 1000 + WTERMSIG(status);
    else
        result = 257;
    gLog.logTopic("Process", "getResult() %d %d", pid, result);
    return true;
}

int Process::getResult() {
    delete reader;
    reader = nullptr;
    reap(true);
    return result;
}

void Process::terminate() {
    if (pid <= 0 || result != -1) return;
    kill(pid, SIGTERM);
    delete reader;
    reader = nullptr;
    // A monotonic clock keeps the grace time right when the system time is changed.
    long long deadline = monotonicMillis() + terminateGraceMillis;
    int pause = 1;
    while (!reap(false)) {
        if (monotonicMillis() >= deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // With no descriptors poll is just a sleep. The pause doubles from 1 ms up to 128 ms, so a
        // quick exit is noticed at once and a slow one costs few wakeups.
        poll(nullptr, 0, pause);
        if (pause < 100) pause *= 2;
    }
    // Returns at once if the loop has reaped the child; after SIGKILL this is the wait that
    // collects it.
    getResult();
}

void Process::cancel() {
    if (pid <= 0 || result != -1) return;
    gLog.log(5, String::tmp + "kill " + pid);
    int rc = kill(pid, SIGTERM);
    // Saved right away because the logging below may overwrite errno.
    int error = errno;
    gLog.log(5, String::tmp + "kill " + pid + " = " + rc);
    if (rc == 0) return;
    char text[256];
    gLog.log(5, String::tmp + "kill " + error + " " + strerror_r(error, text, sizeof text));
    char marker[64];
    snprintf(marker, sizeof marker, "%s%d", kCancelMarkerPrefix, pid);
    // /tmp is shared: never follow a planted link, never truncate what is there.
    int fd = open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// Closing the write end is how the child sees the end of its input.
void Process::closeStdin() {
    closeFd(stdinPipe[1]);
}

int Process::takeStdout() {
    int fd = stdoutPipe[0];
    // Giving up the number keeps the destructor from closing a descriptor the caller now owns.
    stdoutPipe[0] = -1;
    return fd;
}

bool Process::hasBufferedLine() {
    return reader && reader->hasLine();
}

int Process::readStdoutNonBlocking(char* buffer, int size) {
    if (stdoutPipe[0] < 0) {
        errno = EBADF;
        return -1;
    }
    // The flag saves the fcntl calls on later reads; the mode stays with the pipe.
    if (!stdoutNonBlocking) setNonBlocking(stdoutPipe[0]);
    stdoutNonBlocking = true;
    ssize_t n;
    do {
        n = read(stdoutPipe[0], buffer, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// May take fewer bytes than offered, so the caller advances by the count and calls again, as
// RootGate::authenticate does.
int Process::writeStdinNonBlocking(const char* data, int size) {
    if (stdinPipe[1] < 0) {
        errno = EBADF;
        return -1;
    }
    if (!stdinNonBlocking) setNonBlocking(stdinPipe[1]);
    stdinNonBlocking = true;
    ssize_t n;
    do {
        n = write(stdinPipe[1], data, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// Closed ends are left out, and with both closed it returns at once. Standard input counts as
// writable whenever the pipe has room, so a caller with nothing left to write should call
// closeStdin first, or this will not block.
void Process::waitForIO() {
    pollfd fds[2];
    int n = 0;
    if (stdoutPipe[0] >= 0) fds[n++] = {stdoutPipe[0], POLLIN, 0};
    if (stdinPipe[1] >= 0) fds[n++] = {stdinPipe[1], POLLOUT, 0};
    if (n > 0) poll(fds, n, -1);
}
