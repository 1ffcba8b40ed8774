// Commands sent ahead of their replies, within a window.
//
// The server reads command lines in order, answers each with exactly one closing "OK"/"ERR" line and
// takes the announced bytes of an upload off the stream even when it refuses the command. So zaf may
// send the next command before the reply of the previous one has come, and the n-th closing line always
// belongs to the n-th command sent. The Pipeline keeps the commands in flight in order (at most `window`
// of them, and no new one while more than `byteWindow` bytes of data are unanswered), gathers lines and
// data into large writes, takes the replies as they arrive without waiting for them, and matches each to
// its command.
//
// After the first "ERR" the pipeline counts as failed: the caller sends nothing more (begin() refuses)
// and drain() collects the replies still due, so the connection stays in step for the clean-up.
// Lines before a closing line (INFO, HINT, coded replies) go to onLine with the command's label.
// A lost connection throws ConnectionError. Main thread only.
//
// A server may hold an upload for long (it stores nothing while one of its writers writes a disc):
// while a reply is awaited and nothing comes, onWait hears every second how long it has been. A
// Ctrl-C during such a wait, or while the server takes no more bytes, is taken and remembered
// (interrupted()), so that the caller stops sending and what was begun, and the replies still due,
// keep the connection in step; a second one throws Interrupted (after a write cut off inside a
// command's data with the connection closed).
#pragma once

#include <deque>
#include <functional>
#include <string>

namespace zaf {

class Connection;

class Pipeline {
  public:
    struct Failure {
        std::string label;  // what the command was about ("docs/a.txt")
        std::string text;   // the server's text
    };

    explicit Pipeline(Connection& connection, size_t window = 64, long long byteWindow = 16LL << 20);

    // Starts a command: its line (without "\n") and the number of data bytes that follow (data() calls).
    // False, sending nothing, once a command has failed.
    bool begin(const std::string& line, const std::string& label, long long dataBytes = 0);
    // Data of the command begun last.
    void data(const char* bytes, size_t size);
    // A command without data.
    bool send(const std::string& line, const std::string& label) { return begin(line, label, 0); }

    // Takes the replies that have arrived, without waiting.
    void poll();
    // Sends what is buffered and waits for every outstanding reply.
    void drain();

    bool failed() const { return failed_; }
    bool interrupted() const { return interrupted_; }
    const Failure& failure() const { return failure_; }
    size_t outstanding() const { return pending_.size(); }
    long long replies() const { return replies_; }

    std::function<void(const std::string& label, const std::string& line)> onLine;
    // Called with each closing line ("OK ..." or "ERR ...") and its command's label.
    std::function<void(const std::string& label, const std::string& line)> onReply;
    // Called about once a second while a reply is awaited and nothing arrives.
    std::function<void(double seconds)> onWait;

  private:
    struct Pending {
        std::string label;
        long long bytes;
    };
    void flush();
    void take(const std::string& line);
    void waitOne();
    void awaitInput();

    Connection& connection_;
    size_t window_;
    long long byteWindow_;
    std::deque<Pending> pending_;
    long long pendingBytes_ = 0;
    std::string out_;
    bool failed_ = false;
    bool interrupted_ = false;
    Failure failure_;
    long long replies_ = 0;
};

}  // namespace zaf
