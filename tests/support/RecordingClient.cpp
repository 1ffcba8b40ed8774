/*
 * Puts a scripted client in place of a connection: what the engine sends lands in lines and wire,
 * and what it reads comes from clientLines. The text senders funnel into record, which appends to
 * both under a lock, while writeGathered adds raw bytes to wire alone. Input passes through
 * nextClientLine, from which isCommandCancelled moves a line that is no cancel into pendingLines.
 * Copy jobs run on threads that are held in workers until joinWorkers.
 */
#include "RecordingClient.h"

#include <strings.h>
#include <sys/uio.h>

#include <cstdarg>
#include <cstdio>

#include "burn/tools/Cdrecord.h"
#include "burn/tools/MediumInspection.h"
#include "core/Exception.h"

namespace zaftest {

namespace {

std::string formatted(const char* format, va_list args) {
    // Longer text is cut to 8191 characters, as vsnprintf keeps the last byte for the terminator.
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

}  // namespace

RecordingClient::RecordingClient() : owner(std::this_thread::get_id()) {
    options.reset();
}

void RecordingClient::record(const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(recordLock);
    if (repliesOff) return;
    lines.push_back({tag, text});
    wire += tag + " " + text + "\n";
}

void RecordingClient::ok(const char* format, ...) {
    va_list args;
    va_start(args, format);
    record("OK", formatted(format, args));
    va_end(args);
}

void RecordingClient::err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    record("ERR", formatted(format, args));
    va_end(args);
}

void RecordingClient::sendf(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record(tag, formatted(format, args));
    va_end(args);
}

void RecordingClient::send(const char* tag, String& temporaryText) {
    String text(temporaryText);
    record(tag, text.cStr());
}

void RecordingClient::sendCode(int code, String& temporaryText, int) {
    String text(temporaryText);
    record(std::to_string(code), text.cStr());
}

bool RecordingClient::codedLinePrefix(int code, String& prefix) {
    if (repliesOff) return false;
    prefix.append(code).append(' ');
    return true;
}

long long RecordingClient::writeGathered(const iovec* parts, int count) {
    // A client that is gone takes no bytes: the result is 0 and wire stays as it was.
    if (clientGone) return 0;
    long long written = 0;
    for (int i = 0; i < count; i++) {
        wire.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
        written += static_cast<long long>(parts[i].iov_len);
    }
    return written;
}

bool RecordingClient::nextClientLine(String& line, bool& tooLong) {
    if (!onConnectionThread()) return false;
    // The end of the stream shows only once the script is used up: with one line left and
    // streamEnded set, this call hands out the line and the next one sets inputEnded.
    if (clientLines.empty()) {
        inputEnded = streamEnded;
        return false;
    }
    line.assign(clientLines.front().c_str());
    clientLines.pop_front();
    tooLong = false;
    return true;
}

void RecordingClient::keepPendingLine(const String& line, bool) {
    pendingLines.push_back(line.cStr());
}

bool RecordingClient::isCommandCancelled() {
    String line;
    bool tooLong = false;
    if (!nextClientLine(line, tooLong)) return false;
    // Six characters are compared, so "CANCEL now" and "cancelled" cancel too.
    if (line.length() >= 6 && strncasecmp(line.cStr(), "cancel", 6) == 0) return true;
    keepPendingLine(line, tooLong);
    return false;
}

bool RecordingClient::awaitClientInput(int millis) {
    if (!clientLines.empty() || streamEnded) return true;
    pauseMillis(millis);
    return !clientLines.empty() || streamEnded;
}

void RecordingClient::startCopyWorker(int key) {
    workers.emplace_back([this, key] {
        // An exception leaving a std::thread's function would end the whole test program, so a
        // thrown Exception* is caught and freed here. The done flag is set after a failure as
        // well, at the key modulo 100: key 203 sets done[3].
        try {
            runCopyJob(*this, key);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
        }
        job.done[key % 100] = true;
    });
}

void RecordingClient::joinWorkers() {
    for (std::thread& worker : workers) worker.join();
    // Joining a thread twice throws, so the list is emptied; the destructor's call after a test's
    // own then finds nothing to join.
    workers.clear();
}

namespace {

class RecordingPolicy : public CdMediumPolicy {
  public:
    bool accepts(BurnClient& client, WriterEntry& writer) const override {
        // The cast holds because RecordingClient::mediumPolicy is what hands out this policy.
        auto& recording = static_cast<RecordingClient&>(client);
        // An empty std::function throws when called, hence the test. A throw from the hook skips
        // the CD check below.
        if (recording.beforeMediumCheck) recording.beforeMediumCheck();
        return CdMediumPolicy::accepts(client, writer);
    }
    void readTOC(BurnClient& client, WriterEntry& writer) const override { readTrackTOC(client, writer); }
};

const RecordingPolicy kRecordingPolicy;

}  // namespace

const MediumPolicy& RecordingClient::mediumPolicy() const {
    return kRecordingPolicy;
}

std::vector<std::string> RecordingClient::textsOf(const std::string& tag) const {
    std::vector<std::string> texts;
    for (const Line& line : lines)
        if (line.tag == tag) texts.push_back(line.text);
    return texts;
}

std::string RecordingClient::takeWire() {
    std::string text = wire;
    wire.clear();
    lines.clear();
    return text;
}

}  // namespace zaftest
