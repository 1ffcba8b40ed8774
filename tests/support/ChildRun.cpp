/*
 * Starts a program with its three standard streams on pipes and gathers what it prints and how it
 * ended. runChild() has environmentWith() build the child's environment, forks, then serves the
 * pipes from one poll loop until output and error reach end of file, and only then reaps the
 * child. The text helpers at the end search such captured output.
 */
#include "ChildRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zaftest {

namespace {

constexpr const char* kSanitizerExit = "exitcode=86";

// Keeps the options already set and appends the exit code, as the later of two values for one
// option counts: "detect_leaks=0" becomes "detect_leaks=0:exitcode=86".
std::string withSanitizerExit(const char* name) {
    const char* current = std::getenv(name);
    std::string value = current && *current ? std::string(current) + ":" : std::string();
    return std::string(name) + "=" + value + kSanitizerExit;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    for (const std::string& entry : entries) {
        std::string name = entry.substr(0, entry.find('='));
        // Every old entry of that name goes first, so the last of several entries for one name
        // wins. For a bare name, find() gives npos and substr() the whole entry.
        std::erase_if(environment,
                      [&](const std::string& old) { return old.substr(0, old.find('=')) == name; });
        if (entry.find('=') != std::string::npos) environment.push_back(entry);
    }
    return environment;
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    // Close-on-exec keeps the child from holding the write end of its own standard input, which
    // would hide the end of file from it; the copies made by dup2 lack the flag and survive exec.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> entries = {withSanitizerExit("ASAN_OPTIONS"),
                                        withSanitizerExit("UBSAN_OPTIONS")};
    // The caller's entries come last, so an ASAN_OPTIONS among them replaces the one built here,
    // exit code included.
    entries.insert(entries.end(), options.environment.begin(), options.environment.end());
    // Everything the child needs is made before fork: between fork and exec it only calls
    // async-signal-safe functions, since another thread of the test may hold the allocator's lock.
    std::vector<std::string> environment = environmentWith(entries);
    // These pointers refer into the strings' own buffers, so environment and argv must stay
    // unchanged until the exec.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string cannotRun = "cannot run " + argv.at(0) + "\n";

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(args[0], args.data(), envp.data());
        ssize_t ignored = write(2, cannotRun.data(), cannotRun.size());
        (void)ignored;
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held these write ends open, its reads would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (options.started) options.started(pid);

    ChildResult result;
    size_t written = 0;
    int inFd = in[1];
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    int open = 2;
    // poll skips negative descriptors, so setting fd to -1 retires a pipe. A descendant that
    // inherited an output pipe keeps the loop going after the child itself has ended.
    while (open > 0 || fds[2].fd >= 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[2].fd, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write, as when the child no longer reads, drops the rest of the input.
            if (n < 0 || written == options.input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) result.push_back(line);
    return result;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool hasLineEndingIn(const std::vector<std::string>& lines, const std::string& tail) {
    // The size test keeps the subtraction from wrapping on lines shorter than tail.
    for (const std::string& line : lines)
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

}  // namespace zaftest
