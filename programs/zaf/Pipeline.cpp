/*
 * Sends commands and their data without waiting for each reply, and matches the replies to the
 * commands by order. Output gathers in one buffer that is flushed in large pieces; each command
 * sent stays in a queue until its "OK" or "ERR" line arrives. The queue's length and data bytes
 * limit how far the sender runs ahead. The first "ERR" is kept as the failure, after which new
 * commands are turned down, and drain collects the replies still due.
 */
#include "Pipeline.h"

#include "Connection.h"
#include "Format.h"
#include "Interrupt.h"

namespace zaf {

namespace {

constexpr size_t kFlushBytes = 256 * 1024;

// "OK" must stand alone or be followed by a blank, so a line such as "OKAY" does not count as a
// reply.
bool closing(const std::string& line) {
    return line == "OK" || line == "ERR" || line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0;
}

}  // namespace

Pipeline::Pipeline(Connection& connection, size_t window, long long byteWindow)
    : connection_(connection), window_(window < 1 ? 1 : window), byteWindow_(byteWindow) {}

void Pipeline::flush() {
    if (out_.empty()) return;
    for (size_t done = 0; done < out_.size();) {
        try {
            // sendSome may take part of the buffer, so the loop continues from what has gone.
            done += connection_.client().sendSome(out_.data() + done, out_.size() - done);
        } catch (const ZAFClient::Interrupted&) {
            if (interrupted_) {
                // Cut off inside a command's data: the stream is out of step, nothing more may go.
                connection_.client().close();
                throw Interrupted();
            }
            // The first Ctrl-C is only noted and sending goes on; the next one ends the upload.
            takeInterrupts();
            interrupted_ = true;
        } catch (const std::exception& e) {
            connection_.lost(e);
        }
    }
    out_.clear();
}

void Pipeline::take(const std::string& line) {
    // Copied, because the entry it comes from is popped before onReply gets the label.
    std::string label = pending_.empty() ? std::string() : pending_.front().label;
    if (!closing(line)) {
        if (onLine) onLine(label, line);
        return;
    }
    if (pending_.empty()) return;  // a closing line nobody asked for: the server's own bookkeeping
    pendingBytes_ -= pending_.front().bytes;
    pending_.pop_front();
    ++replies_;
    if (onReply) onReply(label, line);
    if (line.rfind("ERR", 0) == 0 && !failed_) {
        failed_ = true;
        // "ERR disc full" leaves "disc full"; a bare "ERR" leaves an empty text.
        failure_ = {label, line.size() > 4 ? line.substr(4) : std::string()};
    }
}

void Pipeline::poll() {
    std::string line;
    bool ended = false;
    try {
        while (!pending_.empty() && connection_.client().readLineNow(line, ended)) take(line);
    } catch (const std::exception& e) {
        connection_.lost(e);
    }
    // A closed connection is an error only while replies are still due.
    if (ended && !pending_.empty())
        throw ConnectionError("the server at " + connection_.options().address.text() +
                              " closed the connection during the upload");
}

void Pipeline::awaitInput() {
    double since = monotonicSeconds();
    for (;;) {
        try {
            if (connection_.client().waitInput(1000)) return;
        } catch (const ZAFClient::Interrupted&) {
            // The flag is shared with flush, so a Ctrl-C noted while sending makes the next one
            // here throw.
            if (interrupted_) throw Interrupted();
            takeInterrupts();
            interrupted_ = true;
        } catch (const std::exception& e) {
            connection_.lost(e);
        }
        if (onWait) onWait(monotonicSeconds() - since);
    }
}

void Pipeline::waitOne() {
    // The server cannot answer a command that is still in the buffer, so waiting without this
    // could last forever.
    flush();
    std::string line;
    size_t before = pending_.size();
    // Lines that close nothing leave the queue as it is, so reading goes on until a reply shortens
    // it.
    while (pending_.size() == before) {
        awaitInput();
        bool got;
        try {
            got = connection_.client().readLine(line);
        } catch (const std::exception& e) {
            connection_.lost(e);
        }
        if (!got)
            throw ConnectionError("the server at " + connection_.options().address.text() +
                                  " closed the connection during the upload");
        take(line);
    }
}

bool Pipeline::begin(const std::string& line, const std::string& label, long long dataBytes) {
    poll();
    // With a byteWindow of 100 and 80 pending, a command with 30 waits, as 110 is over. One with
    // 500 still goes once the queue is empty, since it could never fit.
    while (!failed_ && !pending_.empty() &&
           (pending_.size() >= window_ || pendingBytes_ + dataBytes > byteWindow_))
        waitOne();
    // The line has not been queued, so the caller must not send its data either.
    if (failed_) return false;
    out_ += line;
    out_ += '\n';
    pending_.push_back({label, dataBytes});
    pendingBytes_ += dataBytes;
    if (out_.size() >= kFlushBytes) flush();
    return true;
}

// Belongs to the command begun last. A failure seen by the poll here is reported by the next
// begin.
void Pipeline::data(const char* bytes, size_t size) {
    out_.append(bytes, size);
    if (out_.size() >= kFlushBytes) {
        flush();
        poll();
    }
}

void Pipeline::drain() {
    while (!pending_.empty()) waitOne();
    // A command may be answered before the last of its data has left the buffer, so bytes can
    // remain although no reply is due.
    flush();
}

}  // namespace zaf
