// The plain tools and servers that the daemon's figures are set beside, and the process and socket
// helpers they are run with.
//
// Every helper throws std::runtime_error when it cannot set itself up; children are waited for before
// a helper returns. The servers run threads of their own until they are destroyed. Used by the
// benchmark's main thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zafbench {

// A connected pair of TCP sockets on 127.0.0.1.
struct LoopbackPair {
    int a = -1;
    int b = -1;
};
LoopbackPair loopbackPair();

// Starts argv (looked up in PATH) with the given standard input, output and error (-1: inherited)
// in directory cwd ("": this one); waitChild returns its exit status (-1 after a signal).
pid_t spawn(const std::vector<std::string>& argv, int in, int out, const std::string& cwd = "", int err = -1);
int waitChild(pid_t pid);

// A listening socket on 127.0.0.1 served by a process of its own with a thread per connection, as the
// daemon serves: Echo sends every byte back, Greeting reads the client's first line ("ZAFP"), writes
// "OK connected\n" and then reads until the peer closes. (A server thread inside this process is woken on the
// client's own CPU, which the daemon's never is, and the comparison would measure the scheduler.)
class PlainServer {
  public:
    enum class Kind { Echo, Greeting };
    explicit PlainServer(Kind kind);
    ~PlainServer();
    PlainServer(const PlainServer&) = delete;
    PlainServer& operator=(const PlainServer&) = delete;
    int port() const { return port_; }
    pid_t pid() const { return server_; }

  private:
    pid_t server_ = -1;
    int port_ = 0;
};

// tar of source through a loopback connection, unpacked into target (which exists).
void tarThroughLoopback(const std::string& source, const std::string& target);
// The daemon's upload reads: the blocks a receiver reads from the socket beside it.
constexpr size_t kUploadBlock = 131072;
// size bytes, sent from a buffer of chunk bytes again and again, through a loopback connection into
// the file at path, read in kUploadBlock blocks (socat -b 131072).
void copyThroughLoopback(const std::vector<char>& chunk, long long size, const std::string& path);
// Runs argv with standard input from the file input and standard output into the file output.
void runFileToFile(const std::vector<std::string>& argv, const std::string& input, const std::string& output);
// Runs argv in cwd with its standard output into a loopback connection whose other end is read in
// 1 MiB blocks, as a client reads an image stream; its messages go to /dev/null.
void runIntoSocketReader(const std::vector<std::string>& argv, const std::string& cwd);
// Runs argv in cwd with its standard output into the file path, then syncs the file.
void runIntoSyncedFile(const std::vector<std::string>& argv, const std::string& cwd, const std::string& path);

}  // namespace zafbench
