// The client of the burning engine: what a burn, an image or a medium query needs of the connection
// that asked for it. The protocol connection (Server) implements it; tests use a recording double.
//
// Threads: the connection's own thread and the copy workers of its job call the operations. Lines may
// be sent from any of them (the connection decides what reaches the client from other threads);
// client input is read only on the connection's own thread: isCommandCancelled and awaitClientInput
// do nothing elsewhere, and waitRound elsewhere only passes the time and reports the job's cancel flag. The
// client outlives every job it runs; the writer table's pointer to it is cleared when the job releases its
// writer.
//
// The interface lies on the writers' floor of burn/ so that every floor above may use it; the
// operations it defines itself (the wait rounds, the session and path checks, pauseMillis) are in
// hold/BurnClientRounds.cpp, beside the waits they serve, since they use the cancel filter.
//
// Failures: the reply operations never throw; requireOpenSession and checkPath throw heap Exceptions
// with their fixed messages; mediumPolicy and sendStatusLines never throw.
#pragma once

#include <string>

#include "core/RankWait.h"

class ActivityLog;
class MediumPolicy;
class Session;
class String;
class Verification;
struct BurnJob;
struct iovec;
struct JobOptions;

class BurnClient : public RankWaiter {
  public:
    // Replies and hints. ok/err close the open command; sendf/send send a tagged line ("CDRECORD" and
    // "MKISOFS" lines only when the client asked for them); sendCode sends code + " " + text and logs
    // it when level is below 10. send and sendCode delete a temporary text.
    virtual void ok(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void err(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void sendf(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void send(const char* tag, String& temporaryText) = 0;
    virtual void sendCode(int code, String& temporaryText, int level) = 0;
    // For gathering many coded lines and their raw bytes into one writeGathered: appends to prefix
    // what sendCode(code, text, 10) would write before text (it then writes text and "\n"); false
    // when sendCode would write nothing, now, from the calling thread.
    virtual bool codedLinePrefix(int code, String& prefix) = 0;
    // Lines and the raw bytes after them (the sector lines and sectors of an image stream), the parts
    // in order and whole under the connection's output lock, as one gathered write from where they
    // lie. Returns how many bytes went out; fewer than the parts hold when the client is gone.
    virtual long long writeGathered(const iovec* parts, int count) = 0;
    // While replies are off (a job burning offline) nothing is sent and no client input is read.
    virtual bool repliesAreOff() const = 0;
    virtual void setRepliesOff(bool off) = 0;

    // Client input. isCommandCancelled: true when the client sent "cancel" (first six bytes, any
    // case); another line joins the lines pending for the command loop, in order; never waits.
    // awaitClientInput waits up to millis for input and tells whether some is waiting, pending lines
    // or not: every line that arrives during a wait is looked at. hasPendingLine: some line read while
    // looking for "cancel" waits for the command loop. clientInputEnded: the client's stream ended
    // (the client went away) while it was being looked at.
    virtual bool isCommandCancelled() = 0;
    virtual bool awaitClientInput(int millis) = 0;
    virtual bool hasPendingLine() const = 0;
    virtual bool clientInputEnded() const = 0;
    // The next line the client sent, when one is waiting (never waits; the connection's own thread
    // only): true with line set (tooLong: it was cut off and dropped); false when none is waiting or
    // the stream ended (clientInputEnded tells which). keepPendingLine queues a line for the command
    // loop behind those pending.
    virtual bool nextClientLine(String& line, bool& tooLong) = 0;
    virtual void keepPendingLine(const String& line, bool tooLong) = 0;
    // True on the connection's own thread.
    virtual bool onConnectionThread() const = 0;

    // The job: its options, the open session (NULL when none) and the activity logs.
    virtual JobOptions& jobOptions() = 0;
    virtual const JobOptions& jobOptions() const = 0;
    virtual Session* jobSession() const = 0;
    virtual ActivityLog& activity() = 0;
    // The connection's burn job (its counters, done flags and cancel flag) and its verification
    // state (reloadBeforeVerify), both kept for the connection's life.
    virtual BurnJob& burnJob() = 0;
    virtual Verification& verification() = 0;
    // Starts a copy worker thread that runs runCopyJob(*this, key) and then sets the job's done flag
    // key % 100; when no thread can be started the flag is set at once and the failure logged.
    virtual void startCopyWorker(int key) = 0;

    // Who is asking: the logged-in user, the account, the client's own user ID, the peer's address,
    // and the bytes the connection announced for upload so far.
    virtual const String& userName() const = 0;
    virtual const String& accountName() const = 0;
    virtual const String& clientUserName() const = 0;
    virtual const String& peerAddress() const = 0;
    virtual long long bytesAnnounced() const = 0;
    // Who a job of the client belongs to, as the job list and the writers' holders name it: the
    // logged-in account, or "anonymous@" + the peer's address.
    virtual std::string ownerName() const = 0;

    // What differs along the connection's class chain: the medium policy of its class (the tools and
    // checks it brings to the media it writes, tools/MediumPolicy.h), the same object for the connection's
    // life, and the writer status lines of one round of a wait.
    virtual const MediumPolicy& mediumPolicy() const = 0;
    virtual void sendStatusLines() = 0;

    // The rank wait of a job: "HINT rank n", the status lines unless replies are off, and one round
    // that reads the client on the connection's own thread only. A round cancels on a "cancel" line
    // and on the end of the client's stream, and sets the job's cancel flag then; the accept commands
    // and the lines addressed to one writer are handled by filterCancel (CancelFilter.h); any other line
    // stays pending. A cancel flag set already cancels every round, on any thread of the job. A thread
    // whose writer's mailbox holds a line uses that line first; a "cancel" there ends only its wait.
    void reportRank(int rank) override;
    void sendRoundStatus() override;
    int waitRound(int millis) override;
    // Reads one waiting line of the client and deals with it as a wait does: true when it cancels.
    bool filterCancel();

    // Throws "no open session" without one.
    void requireOpenSession() const;
    // Throws "file name contains /../" when a component of path is "..".
    static void checkPath(const char* path);
};

// Lets millis pass on the calling thread.
void pauseMillis(int millis);
