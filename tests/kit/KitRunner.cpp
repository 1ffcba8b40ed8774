/*
 * Runs the kit's tools as child processes for a test and returns their exit code and output, with
 * helpers that split that output into lines and read disc images in blocks of 2048 bytes. Most
 * runs go through run, which hands over a complete input; runFed spawns the child itself so that a
 * callback can write while the child reads. control and status are built on run. The runs of one
 * Kit share its directory through ZAFKIT_STATE, so a later call can depend on what an earlier one
 * left there.
 */
#include "KitRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kittest {

namespace {

// The result is a full path and becomes argv[0], so a tool started through the links directory
// sees the name it was called by.
std::string program(const std::string& tool) {
    return tool == "zafkit" ? std::string(ZAFKIT_PROGRAM) : std::string(ZAFKIT_LINKS) + "/" + tool;
}

// Owns one file descriptor and closes it once. reset() leaves -1 behind, so the destructor does
// nothing after an early close; copying is forbidden because a second owner could close a number
// already in use for something else.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// A started child that is waited for, and killed first when the test leaves early.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        // The check matters: wait() leaves -1 in pid_, and kill(-1, SIGKILL) would hit every
        // process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        // A signal arriving in the test process can interrupt the wait, which then simply starts
        // again.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_;
};

// Keeps options already set and adds the exit code after a colon: detect_leaks=0 becomes
// detect_leaks=0:exitcode=86. An unset or empty variable gives just exitcode=86.
std::string withSanitizerExit(const char* name) {
    const char* current = std::getenv(name);
    return std::string(name) + "=" + (current && *current ? std::string(current) + ":" : "") + "exitcode=86";
}

}  // namespace

Result Kit::run(const std::string& tool, const std::vector<std::string>& args, const std::string& stdinFile,
                const std::vector<std::string>& env) const {
    std::vector<std::string> argv = {program(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    zaftest::ChildOptions options;
    if (!stdinFile.empty()) options.input = zaftest::readFile(stdinFile);
    options.environment = {"ZAFKIT_STATE=" + dir()};
    options.environment.insert(options.environment.end(), env.begin(), env.end());
    zaftest::ChildResult child = zaftest::runChild(argv, options);
    // A child ended by a signal has a negative exit code here. It becomes 128 + the signal, as in
    // Child::wait(), so signal 9 gives 137 either way.
    return {child.exitCode >= 0 ? child.exitCode : 128 + child.signal, child.out, child.err};
}

Result Kit::runFed(const std::string& tool, const std::vector<std::string>& args,
                   const std::function<void(int fd)>& feed) const {
    // A kit that ends before the feed does must fail the feed's writes, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // Close-on-exec keeps the child from inheriting the write end; holding it, the child would
    // never see the end of its own input. The copy made on descriptor 0 does not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Descriptor readEnd(ends[0]), writeEnd(ends[1]);
    // Output goes to files, not pipes, so the child cannot block on a full pipe while the test is
    // busy in `feed`. Each run on the same Kit overwrites both files.
    const std::string outPath = path("fed.out"), errPath = path("fed.err");
    std::vector<std::string> argv = {program(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    // These pointers refer to the strings in argv, which must stay unchanged until the spawn; the
    // same holds for envp and environment.
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> environment = zaftest::environmentWith(
        {"ZAFKIT_STATE=" + dir(), withSanitizerExit("ASAN_OPTIONS"), withSanitizerExit("UBSAN_OPTIONS")});
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot run " + argv[0]);
    // Declared after the descriptors and so destroyed before them: if `feed` throws, the child is
    // killed first and the pipe closed afterwards.
    Child child(pid);
    // While the test held a read end itself, writes to a child that had ended would not fail but
    // fill the pipe and block.
    readEnd.reset();
    feed(writeEnd.get());
    // Must come before the wait, since a child that reads to the end of its input would otherwise
    // never finish.
    writeEnd.reset();
    int rc = child.wait();
    return {rc, zaftest::readFile(outPath), zaftest::readFile(errPath)};
}

Result Kit::control(const std::vector<std::string>& args) const {
    Result r = run("zafkit", args);
    EXPECT_EQ(r.rc, 0) << "zafkit failed: " << r.err;
    return r;
}

std::string Kit::status(const std::string& drive, const std::string& key) const {
    Result r = run("zafkit", {"status", drive, "--machine"});
    std::istringstream in(r.out);
    // The dot and the equals sign are part of the prefix, so asking for "track" does not match
    // "tracks". A missing key gives "", the same as an empty value.
    std::string line, want = drive + "." + key + "=";
    while (std::getline(in, line))
        if (line.compare(0, want.size(), want) == 0) return line.substr(want.size());
    return "";
}

std::vector<std::string> serverLines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    // `len` is the cursor: how much of `line` counts at the moment. Backspaces lower it and leave
    // the text alone.
    size_t len = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            out.push_back(line.substr(0, len));
            line.clear();
            len = 0;
            // One LF after a line end is swallowed, so "a\r\nb" gives a and b with no empty line
            // between them.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\b') {
            // For "10%", three backspaces and "20%", this stores 10%, moves the cursor back to 0,
            // and lets 20% become the next line.
            out.push_back(line.substr(0, len));
            while (i < text.size() && text[i] == '\b') {
                if (len > 0) --len;
                ++i;
            }
            // The inner loop has stopped on the first other character; this makes up for the outer
            // loop's own step, which would skip it.
            --i;
        } else {
            // The first character after backspaces cuts off the old text behind the cursor, so a
            // shorter redraw leaves no remains.
            if (line.size() > len) line.resize(len);
            line += c;
            ++len;
        }
    }
    if (len > 0) out.push_back(line.substr(0, len));
    return out;
}

std::string fixtures() {
    return ZAFKIT_FIXTURES;
}

std::string makeIso(const Kit& kit, const std::string& name, const std::vector<std::string>& extra,
                    const std::string& tree) {
    std::string out = kit.path(name);
    std::vector<std::string> argv = {"genisoimage", "-quiet", "-R"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-o", out, tree});
    zaftest::ChildResult child = zaftest::runChild(argv);
    EXPECT_EQ(child.exitCode, 0) << "genisoimage failed for " << name << ": " << child.err;
    return out;
}

// Block 16 starts at byte 32768. Reading past the end returns just the bytes that were there, and
// a file that cannot be opened gives an empty string.
std::string blocks(const std::string& path, long lba, long count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(lba * 2048);
    std::string b(size_t(count) * 2048, '\0');
    in.read(b.data(), std::streamsize(b.size()));
    b.resize(size_t(in.gcount()));
    return b;
}

std::vector<std::string> isoRootNames(const std::string& device, long pvdLba) {
    std::string pvd = blocks(device, pvdLba, 1);
    std::vector<std::string> names;
    if (pvd.size() < 2048 || pvd.compare(1, 5, "CD001") != 0) return names;
    // Goes through unsigned char so that bytes from 0x80 up do not turn negative: 00 08 00 00
    // gives 2048.
    auto le32 = [](const std::string& s, size_t at) {
        return long(static_cast<unsigned char>(s[at])) | long(static_cast<unsigned char>(s[at + 1])) << 8 |
               long(static_cast<unsigned char>(s[at + 2])) << 16 |
               long(static_cast<unsigned char>(s[at + 3])) << 24;
    };
    // The root directory's own record sits at byte 156 of the descriptor, with its first block at
    // offset 2 and its length in bytes at offset 10.
    long extent = le32(pvd, 156 + 2), length = le32(pvd, 156 + 10);
    // Rounds up to whole blocks, so a length of 2049 reads two.
    std::string dir = blocks(device, extent, (length + 2047) / 2048);
    for (size_t i = 0; i < dir.size();) {
        unsigned len = static_cast<unsigned char>(dir[i]);
        // A zero length means no record starts here; going on would leave `i` where it is forever.
        if (len == 0) break;
        unsigned nameLen = static_cast<unsigned char>(dir[i + 32]);
        std::string n = dir.substr(i + 33, nameLen);
        // The one-byte names 0 and 1 are the directory itself and its parent. The version is cut
        // off, so A.TXT;1 becomes A.TXT, and a name without one stays whole.
        if (n != std::string(1, '\0') && n != std::string(1, '\1')) names.push_back(n.substr(0, n.find(';')));
        i += len;
    }
    return names;
}

}  // namespace kittest
