// A client of the burning engine for tests: it records every line the engine sends, with its tag, and
// the bytes a connection would have put on the wire, and it answers client input from a script.
//
// Its medium policy is the CD server's with the full server's table of contents (readTrackTOC): the
// medium check is isMediumAcceptable, the preparer text a copy, no DVD writing; sendStatusLines
// only counts. Client input is read
// on the thread that made the object only, as a connection reads its socket. Lines may be sent from
// several threads at once (a job's copy workers); the recorded lines are read once they are done.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn/jobs/BurnJob.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/Verification.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "core/String.h"

namespace zaftest {

class RecordingClient : public BurnClient {
  public:
    struct Line {
        std::string tag;  // "HINT", "INFO", "CDRECORD", ..., "OK", "ERR", or the reply code
        std::string text;
    };

    RecordingClient();

    void ok(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void err(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void sendf(const char* tag, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void send(const char* tag, String& temporaryText) override;
    void sendCode(int code, String& temporaryText, int level) override;
    // A gathered coded line is recorded when it reaches the wire through writeGathered.
    bool codedLinePrefix(int code, String& prefix) override;
    long long writeGathered(const iovec* parts, int count) override;
    bool repliesAreOff() const override { return repliesOff; }
    void setRepliesOff(bool off) override { repliesOff = off; }

    // The next scripted line; "cancel" (any case) cancels, another one joins the pending lines.
    bool isCommandCancelled() override;
    // Lets the time pass; true when a scripted line or the end of the stream waits.
    bool awaitClientInput(int millis) override;
    bool hasPendingLine() const override { return !pendingLines.empty(); }
    bool clientInputEnded() const override { return inputEnded; }
    // The next scripted line; none (and at the end of the script the stream's end) on other threads.
    bool nextClientLine(String& line, bool& tooLong) override;
    void keepPendingLine(const String& line, bool tooLong) override;
    bool onConnectionThread() const override { return std::this_thread::get_id() == owner; }

    int connectionNumber() const override { return connectionNo; }
    JobOptions& jobOptions() override { return options; }
    const JobOptions& jobOptions() const override { return options; }
    Session* jobSession() const override { return session; }
    ActivityLog& activity() override { return activityLog; }
    BurnJob& burnJob() override { return job; }
    Verification& verification() override { return verifier; }
    // Runs runCopyJob on a std::thread, joined by joinWorkers (and the destructor).
    void startCopyWorker(int key) override;
    void joinWorkers();
    ~RecordingClient() override { joinWorkers(); }
    const String& userName() const override { return user; }
    const String& accountName() const override { return accountId; }
    const String& clientUserName() const override { return clientUserId; }
    const String& peerAddress() const override { return peerName; }
    long long bytesAnnounced() const override { return transferred; }
    // As the connection names it: the account once logged in (user then holds the hash).
    std::string ownerName() const override {
        return user.equals("unknown") ? std::string("anonymous@") + peerName.cStr() : accountId.cStr();
    }

    // The CD server's policy, but with the full server's table of contents (readTrackTOC), and the
    // medium check runs beforeMediumCheck first.
    const MediumPolicy& mediumPolicy() const override;
    void sendStatusLines() override { statusRounds++; }

    // The text of every recorded line with this tag, in order.
    std::vector<std::string> textsOf(const std::string& tag) const;
    // The wire as text so far, and the recorded lines forgotten.
    std::string takeWire();

    std::vector<Line> lines;
    std::string wire;  // each line + "\n", raw bytes as they were written
    std::deque<std::string> clientLines;
    bool streamEnded = false;  // the client went away once clientLines are used up
    bool clientGone = false;   // raw writes reach nobody
    std::deque<std::string> pendingLines;
    bool inputEnded = false;
    bool repliesOff = false;
    std::atomic<int> statusRounds{0};
    // Runs at the start of every medium check, on the thread that checks (may throw, as a fault).
    std::function<void()> beforeMediumCheck;

    JobOptions options;
    Session* session = nullptr;
    ActivityLog activityLog;
    BurnJob job;
    Verification verifier;
    String user = "unknown", accountId = "unknown", clientUserId = "unknown", peerName = "unknown";
    int connectionNo = 0;  // protocol connections count from 1
    long long transferred = 0;

  private:
    void record(const std::string& tag, const std::string& text);
    std::thread::id owner;
    std::mutex recordLock;
    std::vector<std::thread> workers;
};

}  // namespace zaftest
