// One external program run as a child process, with its output read line by line.
//
//     Process p(gConfig.getToolPath("cdrecord").cStr());
//     p.addArg("dev=%s", device);
//     p.addArgs(gConfig.getActiveValue("cdrecordArgs").cStr());
//     p.setOutputLog(jobLogName(0));
//     p.logArgs();
//     p.start(nullptr, false);
//     while (char* line = p.readLine(120)) parse(line);
//     int rc = p.getResult();
//
// The child gets an argument vector and the server's environment; no shell ever sees the
// arguments. Its standard input is a fresh pipe (or a descriptor handed over with setStdin), its
// standard output a pipe, and its standard error either the same pipe or a pipe of its own. The
// child inherits no other descriptor of the server: connections and other children's pipes
// stay out of it, so a child never keeps another conversation or pipe open.
//
// Results (getResult): 0-255 the exit status; 1000 + n killed by signal n (1009 for SIGKILL);
// 128 the program could not be executed; 129 the working directory could not be entered;
// 256 the wait failed; 257 reported stopped; -1 before start.
//
// The object owns its arguments, pipes, line reader and output file. Its destructor never
// leaves a child behind: a child still running is killed with SIGKILL and reaped. A child
// running under another user id (the root gate) cannot be signalled; then the destructor
// and terminate() wait until it ends by itself, and cancel() leaves it the marker file
// "/tmp/ZAFcancel-" + pid.
//
// Threads: a Process belongs to the thread that runs the job; several Processes may run at
// once in different threads. Failures throw heap Exception*s (messages below); a failed start
// leaves the object unstarted, with any pipes it opened closed by the destructor.
#pragma once

#include <cstdio>

class String;
class LineReader;

class Process {
  public:
    static constexpr int kMaxArgs = 256;  // argv entries, the closing NULL included
    static constexpr const char* kCancelMarkerPrefix = "/tmp/ZAFcancel-";
    // How long terminate() lets a child react to SIGTERM before it sends SIGKILL.
    static constexpr int kTerminateGraceMillis = 10000;

    // argv[0] = a copy of program: a path, or a plain name looked up through PATH.
    explicit Process(const char* program);
    explicit Process(const String& program);
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // One argument, printf-style; cut at 1023 characters. A 255th argument (argv[0]
    // included) throws "Process::addArg: to many args" and adds nothing.
    void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One argument, the text unchanged. A temporary is deleted, also when the add throws.
    void addArg(String& argument);
    void addArg(const String& argument);
    // Every word of line (split at blanks and tabs, no quoting) as one argument each.
    void addArgs(const char* line);

    // The child's standard input becomes fd instead of a fresh pipe; start closes fd in the
    // server. Until then the object owns it.
    void setStdin(int fd);

    // Where readLine echoes each line. With a path and a log level above 9: into that file
    // (parent directories made with mode 0700, truncated, each line flushed). Otherwise (no
    // path, a lower level, or the file cannot be opened): into the log at level 5 as
    // "S" + pid in five digits + " " + line. Without a call nothing is echoed.
    void setOutputLog(const char* path);
    void setOutputLog(String& path);  // a temporary is deleted

    // Writes the command line to the log at level 4, one line per element.
    void logArgs();

    // Starts the child in directory (NULL: the server's). With separateStderr, standard error
    // has a pipe of its own and readLine reads it, leaving standard output to stdoutFd();
    // without, both go into one pipe that readLine reads. Throws "outPipe failed",
    // "inPipe failed", "errPipe failed", "fork failed" or "Process::start: already started";
    // with start-up tracing (debug topic "Process::start") also logDir's lookup errors.
    void start(const char* directory, bool separateStderr);

    // The next output line (the reader's buffer, valid until the next read), or NULL at end
    // of output or once the result is known. timeoutSeconds > 0 limits each wait and throws
    // "timeout" when nothing came; the child keeps running. Subclasses parse here.
    virtual char* readLine(int timeoutSeconds);

    // start(NULL, false), readLine(0) until NULL, getResult().
    int run();

    // Waits for the child (once) and returns the result code; discards the line reader first.
    int getResult();

    // SIGTERM, then waits for the child; one that still runs after the grace time (default
    // kTerminateGraceMillis) gets SIGKILL. Nothing when not started or already ended.
    void terminate();
    void setTerminateGraceMillis(int millis) { terminateGraceMillis = millis; }

    // SIGTERM without waiting; when the signal cannot be delivered, creates the empty marker
    // file kCancelMarkerPrefix + pid for the child to notice.
    void cancel();

    // Raw access for bulk data. -1 where the pipe is not open.
    int stdoutFd() const { return stdoutPipe[0]; }
    int stderrFd() const { return stderrPipe[0]; }
    int stdinFd() const { return stdinPipe[1]; }
    void closeStdin();
    // Gives the read end of standard output to the caller, who closes it (another child's standard
    // input through setStdin); stdoutFd() is -1 afterwards. Only for a child started with
    // separateStderr, whose line reader reads standard error.
    int takeStdout();
    // True when readLine has a complete line (or a full buffer) and will not block.
    bool hasBufferedLine();
    // One non-blocking read of standard output: the count, 0 at its end, -1 (errno EAGAIN)
    // when nothing is waiting.
    int readStdoutNonBlocking(char* buffer, int size);
    // One non-blocking write to standard input: the count, or -1 (errno EAGAIN when full).
    int writeStdinNonBlocking(const char* data, int size);
    // Blocks until standard output is readable or standard input writable (or a signal).
    void waitForIO();

    int getPid() const { return pid; }
    int argCount() const { return argc; }
    const char* arg(int index) const { return index >= 0 && index < argc ? argv[index] : nullptr; }

  private:
    void appendArg(const char* text);
    // Reaps the child; with block false only when it has ended. True once the result is known.
    bool reap(bool block);
    void echo(const char* line);
    static void closeFd(int& fd);

    int argc = 1;
    char* argv[kMaxArgs] = {};
    int pid = -1;
    int result = -1;
    int stdinPipe[2] = {-1, -1};
    int stdoutPipe[2] = {-1, -1};
    int stderrPipe[2] = {-1, -1};
    int givenStdin = -1;
    // The pipe ends switched to non-blocking already (a decoder's pipes are used thousands of times).
    bool stdoutNonBlocking = false;
    bool stdinNonBlocking = false;
    LineReader* reader = nullptr;
    FILE* outputLog = nullptr;
    bool echoToLog = false;
    int terminateGraceMillis = kTerminateGraceMillis;
};
