/*
 * Runs zaf as a child process, either to its end or in the background, and makes and compares the
 * file trees that the tests burn or upload. A background run goes through two pipes: standard
 * output is gathered in out_ while waitForLine and wait run, and standard error stays in its pipe
 * until errors() takes it. Once wait has reaped the child, done_ guards the pid against further
 * use. The tree helpers describe directories and extracted images in the same sorted form, so that
 * a test can compare them with one equality check.
 */
#include "ZafRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

namespace zaftest {

namespace fs = std::filesystem;

// A bare name without "=" stands for a variable to be dropped from the inherited environment.
// extra goes last, so that a ZAF_PASSWORD=... from a test comes after the bare name.
std::vector<std::string> zafEnvironment(const std::string& home, const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"HOME=" + home,     "ZAF_KNOWN_SERVERS=" + home + "/known_servers",
                                    "ZAF_SERVER",       "ZAF_PASSWORD",
                                    "ZAF_NEW_PASSWORD", "XDG_CONFIG_HOME"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

ChildResult runZaf(const DaemonSandbox& sandbox, const std::string& home,
                   const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
    // The server option goes before args, so args may begin with other global options or with the
    // subcommand.
    std::vector<std::string> argv = {binary("zaf"), "--server",
                                     "127.0.0.1:" + std::to_string(sandbox.port())};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, {.environment = zafEnvironment(home, extraEnvironment)});
}

ZafProcess::ZafProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int out[2], err[2];
    // With O_CLOEXEC the pipe's own descriptors close at exec and zaf keeps just the copies on 1
    // and 2, since dup2 does not pass the flag on.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env = environmentWith(environment);
    // These arrays point into the strings of argv and env, which therefore have to live until
    // execve. They are built before the fork so that the child makes nothing but plain system
    // calls.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(args[0], args.data(), envp.data());
        // _exit leaves out the exit handlers and buffered output that the child has inherited from
        // the test. execve does not search PATH, so argv[0] must be a path; if it cannot be run,
        // the status is 127.
        _exit(127);
    }
    // The parent must give up its write ends, or reading would not reach the end of the stream
    // after zaf has ended.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ZafProcess::~ZafProcess() {
    // A test that stops at a failed assertion leaves zaf running; it is killed and then reaped by
    // wait.
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(5000);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

// Appends at most one buffer of standard output to out_. False can mean time-out, end of stream or
// error, so a caller that needs the reason has to find it out itself.
bool ZafProcess::readSome(int timeoutMs) {
    pollfd p{outFd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(outFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string ZafProcess::waitForLine(const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end;
        // scanned_ is the start of the first line not yet looked at. With "a\nb\nc" in out_, a
        // search for "b" moves it from 0 to 2 to 4 and returns "b"; the unfinished "c" waits for
        // its newline. A later call goes on from there and does not find the same line twice.
        while ((end = out_.find('\n', scanned_)) != std::string::npos) {
            std::string line = out_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(text) != std::string::npos) return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        if (!readSome(static_cast<int>(left.count())) && std::chrono::steady_clock::now() >= deadline)
            return "";
        pollfd p{outFd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) return "";
    }
}

void ZafProcess::signal(int number) {
    // After the child has been reaped its pid may belong to another process, so nothing is sent
    // then.
    if (pid_ > 0 && !done_) kill(pid_, number);
}

int ZafProcess::wait(int timeoutMs) {
    if (done_) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            done_ = true;
            // What zaf wrote before it ended is still in the pipe; reading it here brings output()
            // up to the end.
            while (readSome(0)) {
            }
            // -1 stands for death by a signal, so the 130 expected after Ctrl-C means that zaf
            // caught the signal and exited by itself.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // Waits without WNOHANG, since SIGKILL cannot be caught, and so leaves no zombie.
            waitpid(pid_, &status, 0);
            done_ = true;
            status_ = -1;
            return status_;
        }
        // Taking output while waiting keeps zaf from blocking on a full standard output pipe.
        readSome(50);
    }
}

std::string ZafProcess::errors() {
    std::string text;
    char buffer[4096];
    pollfd p{errFd_, POLLIN, 0};
    // Takes what is there without waiting. The text is consumed, so a second call returns just
    // what has come since.
    while (poll(&p, 1, 0) > 0) {
        ssize_t n = read(errFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Tests rely on these names and sizes, such as "a.txt 12" and the count of 5 files, so a change
// here must be carried over to them.
std::string makeTree(const std::string& parent) {
    std::string root = parent + "/tree";
    fs::create_directories(root + "/docs/sub");
    fs::create_directories(root + "/empty");
    writeFile(root + "/a.txt", "hello, disc\n");
    writeFile(root + "/docs/notes.txt", std::string(5000, 'n'));
    writeFile(root + "/docs/sub/name with blank.txt", "blank\n");
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 251);
    writeFile(root + "/docs/data.bin", binary);
    std::string big;
    big.reserve(3000000);
    // i * 31 alone repeats after 256 bytes and would make the sectors alike. i / 4096 shifts the
    // pattern by one per 4096 bytes: block 0 starts with 0, block 1 with 1. Data from a
    // neighbouring block therefore shows up in a comparison.
    for (int i = 0; i < 3000000; ++i) big += static_cast<char>((i * 31 + i / 4096) % 256);
    writeFile(root + "/big.bin", big);
    return root;
}

std::vector<std::string> treeListing(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory())
            out.push_back(rel + "/");
        else
            out.push_back(rel + " " + std::to_string(e.file_size()));
    }
    // The iterator's order is unspecified; sorting makes two listings comparable and puts "docs/"
    // before "docs/data.bin 70000".
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> imageListing(const std::string& image, const std::string& scratch) {
    // Whatever is in scratch is deleted, because files of an earlier extraction would turn up in
    // the listing. The new files stay there for the caller.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    ChildResult r = runChild({"bsdtar", "-x", "-f", image, "-C", scratch});
    if (r.exitCode != 0) throw std::runtime_error("bsdtar failed: " + r.err);
    return treeListing(scratch);
}

bool sameTrees(const std::string& a, const std::string& b) {
    // diff exits with 1 for a difference and 2 for trouble such as a missing directory; both give
    // false.
    return runChild({"diff", "-r", a, b}).exitCode == 0;
}

// Counts directories directly in the spool and skips plain files. A missing spool directory throws
// instead of passing for an empty one.
std::vector<std::string> spoolSessions(const DaemonSandbox& sandbox) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sandbox.path("spool")))
        if (e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zaftest
