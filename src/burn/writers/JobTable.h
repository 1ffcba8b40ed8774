// The jobs of the server as a print queue shows them: every burn, blank, disc copy and disc import
// gets an id when it is queued, which its client is told and which other connections name it by to
// list it, follow it and cancel it. A job that has ended keeps its result (the final reply's text and
// the verify verdict) for kKeepEndedSeconds, so that a client that left it running (offline, or gone
// while writing) can read it again.
//
// Where a job stands is not copied into the table: a listing reads it from the writer queues (the
// rank of the job's keys in each writer's queue) and from the writer table (the entry whose client is
// the job's), so it is never stale.
//
// One object, shared(), serves the server; it outlives every connection. Threads: any thread may
// call the operations; the table's mutex guards the records and is taken before a queue's mutex,
// never after. A running record points to its client and its cancel flag; both are dropped, under
// the mutex, when the job ends (end()), which the job's own thread does before its client goes away.
#pragma once

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class BurnClient;

enum class JobKind { kBurn, kBlank, kCopy, kImport };
enum class JobOutcome { kRunning, kSucceeded, kFailed, kCancelled };
// What verification said about a job: not asked for, not reached (the job ended before it),
// running, passed, failed, or skipped (the client cancelled it or took the medium out).
enum class VerifyVerdict { kNotAsked, kNotReached, kRunning, kPassed, kFailed, kSkipped };

const char* jobKindWord(JobKind kind);
const char* verifyVerdictWord(VerifyVerdict verdict);

// One line of a listing: a job in one writer's queue or on one writer, or an ended job.
struct JobView {
    int id = 0;
    JobKind kind = JobKind::kBurn;
    int writerNo = 0;    // the writer's number as the status page shows it; 0 for an ended job
    int rank = -1;       // the jobs ahead of it in that writer's queue; -1 once it holds the writer
    std::string state;   // "queued", a writer state word ("reserved", "writing", ...), or the outcome
    std::string owner;   // the account, or "anonymous@" + the client's address
    std::string medium;  // the medium word asked for ("CD-R" when none was)
    int percent = 0;     // progress of the writer's current step
    // Once ended:
    JobOutcome outcome = JobOutcome::kRunning;
    std::string result;  // the text of the job's final reply
    VerifyVerdict verify = VerifyVerdict::kNotAsked;
    time_t ended = 0;
};

class JobTable {
  public:
    static constexpr int kKeepEndedSeconds = 3600;

    static JobTable& shared();

    // Enters a job of client (its connection number makes its writer keys, see WriterQueues.h) and
    // returns its id (1, 2, ...). cancelFlag is what the job's waits look at (BurnJob::cancelled).
    int add(BurnClient& client, JobKind kind, const std::string& owner, const std::string& medium,
            bool verify, std::atomic<bool>& cancelFlag);
    // Ends job id: drops its client and cancel flag and keeps outcome, text and verdict.
    void end(int id, JobOutcome outcome, const std::string& text, VerifyVerdict verify);
    // Replaces the text (and, unless kRunning, the outcome) of an ended job: for a failure whose
    // message is known only once it reaches the client. A failure's text becomes the last error of
    // the writer the job held last, when that writer is free by then (the status page shows it).
    void setResult(int id, JobOutcome outcome, const std::string& text);
    // Notes that the running job of client holds writer (an index of the writer table).
    void heldWriter(const BurnClient& client, int writer);

    // The running jobs, one line per writer queue they wait in or writer they hold (by writer, then
    // rank), then the ended ones still kept (newest first). Drops records older than kept.
    std::vector<JobView> list(time_t now);
    // One job: where it stands (its first line of list) or its result. False for an unknown id.
    bool find(int id, time_t now, JobView& out);

    enum class Cancel { kDone, kUnknown, kEnded, kNotOwner, kWriting };
    // Cancels job id for asker (an owner as add took it), or for anyone when administrator: sets the
    // job's cancel flag, which ends its wait for a writer or for a medium. A job that is writing
    // (blanking, imaging, writing, fixating, verifying or reading on a writer) cannot be stopped.
    Cancel cancel(int id, const std::string& asker, bool administrator);

  private:
    struct Record {
        int id = 0;
        JobKind kind = JobKind::kBurn;
        int connection = 0;
        std::string owner;
        std::string medium;
        bool verify = false;
        BurnClient* client = nullptr;  // null once ended
        int lastWriter = -1;           // the writer table index it held last
        std::atomic<bool>* cancelFlag = nullptr;
        bool cancelAsked = false;
        JobOutcome outcome = JobOutcome::kRunning;
        std::string result;
        VerifyVerdict verdict = VerifyVerdict::kNotAsked;
        time_t ended = 0;
    };
    void prune(time_t now);
    void viewsOf(const Record& record, std::vector<JobView>& out);
    Record* recordOf(int id);

    std::mutex lock;
    std::vector<Record> records;
    int nextId = 1;
};
