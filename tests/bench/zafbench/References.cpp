#include "References.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zafbench {

namespace {

int listenLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind lets the kernel pick a free one; getsockname then
    // reads it back for the caller.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on the loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool writeAllTo(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false return instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Owns fd and closes it on every way out.
void serve(int fd, PlainServer::Kind kind) {
    char buffer[16384];
    if (kind == PlainServer::Kind::Greeting) {
        // The client's protocol line ("ZAFP") first, as the daemon reads it before greeting.
        for (bool lineEnded = false; !lineEnded;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                return;
            }
            // A line may arrive in pieces: "ZA" and then "FP\n" takes two reads. Bytes behind the
            // newline in the same read are dropped with it.
            lineEnded = memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr;
        }
        writeAllTo(fd, "OK connected\n", 13);
    }
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (kind == PlainServer::Kind::Echo && !writeAllTo(fd, buffer, static_cast<size_t>(n))) break;
    }
    close(fd);
}

int openFile(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
    return fd;
}

void expectSuccess(pid_t pid, const std::string& what) {
    if (waitChild(pid) != 0) throw std::runtime_error(what + " failed");
}

}  // namespace

LoopbackPair loopbackPair() {
    int port = 0;
    int listener = listenLoopback(port);
    LoopbackPair pair;
    pair.a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // connect completes through the listen backlog, so one thread can connect first and accept
    // afterwards.
    if (pair.a < 0 || connect(pair.a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(listener);
        throw std::runtime_error("cannot connect on the loopback");
    }
    pair.b = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (pair.b < 0) throw std::runtime_error("cannot accept on the loopback");
    return pair;
}

pid_t spawn(const std::vector<std::string>& argv, int in, int out, const std::string& cwd, int err) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so the stream survives execvp while the original
        // descriptor is closed by it.
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execvp(args[0], args.data());
        // A failed chdir or exec shows up as status 127 from waitChild, not as an exception here.
        // _exit keeps the child from running the parent's exit handlers or flushing its copied
        // stdio buffers.
        _exit(127);
    }
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PlainServer::PlainServer(Kind kind) {
    // Listening starts before the fork, so the parent knows the port and clients can connect at
    // once, even before the child first accepts.
    int listener = listenLoopback(port_);
    server_ = fork();
    if (server_ < 0) {
        close(listener);
        throw std::runtime_error("fork failed");
    }
    if (server_ == 0) {
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // The child never leaves this loop except by _exit. A client that gave up before being
            // accepted (ECONNABORTED) must not end the server.
            if (fd >= 0)
                std::thread(serve, fd, kind).detach();
            else if (errno != EINTR && errno != ECONNABORTED)
                _exit(1);
        }
    }
    close(listener);
}

PlainServer::~PlainServer() {
    // SIGKILL ends the accept loop and all connection threads together; waitpid then reaps the
    // child so no zombie stays.
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
}

void tarThroughLoopback(const std::string& source, const std::string& target) {
    LoopbackPair pair = loopbackPair();
    pid_t packer = spawn({"tar", "-C", source, "-cf", "-", "."}, -1, pair.a);
    pid_t unpacker = spawn({"tar", "-C", target, "-xf", "-"}, pair.b, -1);
    // If the parent kept pair.a, the unpacker would never see the end of the archive; if it kept
    // pair.b, the packer could block forever after the unpacker died.
    close(pair.a);
    close(pair.b);
    expectSuccess(packer, "tar -c");
    expectSuccess(unpacker, "tar -x");
}

void copyThroughLoopback(const std::vector<char>& chunk, long long size, const std::string& path) {
    LoopbackPair pair = loopbackPair();
    int file = openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    // Reading needs its own thread: a single one would block in send as soon as the socket buffers
    // were full.
    std::thread sink([&] {
        std::vector<char> buffer(kUploadBlock);
        for (;;) {
            ssize_t n = read(pair.b, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (write(file, buffer.data(), static_cast<size_t>(n)) != n) break;
        }
    });
    for (long long left = size; left > 0;) {
        // The last piece may be shorter: 300000 bytes from a chunk of 131072 go out as 131072,
        // 131072 and 37856.
        size_t n = left < static_cast<long long>(chunk.size()) ? static_cast<size_t>(left) : chunk.size();
        if (!writeAllTo(pair.a, chunk.data(), n)) break;
        left -= static_cast<long long>(n);
    }
    // Ends the stream so that the sink's read returns 0; without it join would not return. The
    // descriptors are closed only after the join, since the sink still uses them.
    shutdown(pair.a, SHUT_WR);
    sink.join();
    close(file);
    close(pair.a);
    close(pair.b);
}

void runFileToFile(const std::vector<std::string>& argv, const std::string& input,
                   const std::string& output) {
    int in = openFile(input, O_RDONLY);
    int out = openFile(output, O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawn(argv, in, out);
    close(in);
    close(out);
    expectSuccess(pid, argv[0]);
}

void runIntoSocketReader(const std::vector<std::string>& argv, const std::string& cwd) {
    LoopbackPair pair = loopbackPair();
    int devNull = openFile("/dev/null", O_WRONLY);
    pid_t maker = spawn(argv, -1, pair.a, cwd, devNull);
    close(pair.a);
    close(devNull);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = read(pair.b, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(pair.b);
    // Waited for only after the stream is drained, as a child with more output than the socket
    // buffers hold could not exit before.
    expectSuccess(maker, argv[0]);
}

void runIntoSyncedFile(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::string& path) {
    int out = openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    int devNull = openFile("/dev/null", O_WRONLY);
    pid_t maker = spawn(argv, -1, out, cwd, devNull);
    close(devNull);
    int status = waitChild(maker);
    // The parent's descriptor refers to the same open file, so syncing after the child's exit
    // covers everything it wrote. Both results are kept until out is closed, then checked.
    bool synced = fsync(out) == 0;
    close(out);
    if (status != 0 || !synced) throw std::runtime_error(argv[0] + " into " + path + " failed");
}

}  // namespace zafbench
