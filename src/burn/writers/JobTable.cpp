/*
 * Keeps a record per job, from add() through end() and some time beyond, and answers listing,
 * lookup and cancel requests from them. A null client marks a record as ended. Writers, ranks and
 * progress are not stored but read from the writer table and queues at each request, so one
 * running job can give several views. Methods that touch the records take the table's lock;
 * recordOf, prune and viewsOf need their caller to hold it already.
 */
#include "burn/writers/JobTable.h"

#include <algorithm>

#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Queue.h"

namespace {

// The state of a held writer as one word (the status lines' "creating image" has a blank).
const char* heldStateWord(int state) {
    switch (state) {
        case kWriterReserved:
            return "reserved";
        case kWriterBlanking:
            return "blanking";
        case kWriterCreatingImage:
            return "imaging";
        case kWriterWriting:
            return "writing";
        case kWriterFixating:
            return "fixating";
        case kWriterVerifying:
            return "verifying";
        case kWriterReading:
            return "reading";
        // Also covers a state that changed after viewsOf tested the entry, since state is loaded
        // again for the word.
        default:
            return "reserved";
    }
}

const char* outcomeWord(JobOutcome outcome) {
    // Without a default label a compiler can point out an enumerator that has no word; the return
    // below serves values outside the enumeration.
    switch (outcome) {
        case JobOutcome::kRunning:
            return "running";
        case JobOutcome::kSucceeded:
            return "done";
        case JobOutcome::kFailed:
            return "failed";
        case JobOutcome::kCancelled:
            return "cancelled";
    }
    return "running";
}

// The writer queue keys a job of this kind uses (WriterQueues.h).
std::vector<int> keysOf(JobKind kind, int connection) {
    std::vector<int> keys;
    if (kind == JobKind::kBurn) {
        // One key for each possible thread, however many really burn: connection 7 gives 700 to
        // 709. Other kinds queue under 7 itself, and a copy under -7 as well.
        for (int k = 0; k < BurnJob::kMaxParallel; k++) keys.push_back(connection * 100 + k);
    } else {
        keys.push_back(connection);
        if (kind == JobKind::kCopy) keys.push_back(-connection);
    }
    return keys;
}

}  // namespace

const char* jobKindWord(JobKind kind) {
    switch (kind) {
        case JobKind::kBurn:
            return "burn";
        case JobKind::kBlank:
            return "blank";
        case JobKind::kCopy:
            return "copy";
        case JobKind::kImport:
            return "import";
    }
    return "burn";
}

const char* verifyVerdictWord(VerifyVerdict verdict) {
    switch (verdict) {
        case VerifyVerdict::kNotAsked:
            return "none";
        case VerifyVerdict::kNotReached:
            return "not-reached";
        case VerifyVerdict::kRunning:
            return "running";
        case VerifyVerdict::kPassed:
            return "passed";
        case VerifyVerdict::kFailed:
            return "failed";
        case VerifyVerdict::kSkipped:
            return "skipped";
    }
    return "none";
}

JobTable& JobTable::shared() {
    static JobTable table;
    return table;
}

// The returned id is the handle for the other calls. Client and cancelFlag are kept as pointers,
// so both must stay valid until end() is called with that id.
int JobTable::add(BurnClient& client, JobKind kind, const std::string& owner, const std::string& medium,
                  bool verify, std::atomic<bool>& cancelFlag) {
    std::lock_guard<std::mutex> guard(lock);
    prune(time(nullptr));
    Record record;
    record.id = nextId++;
    record.kind = kind;
    record.connection = client.connectionNumber();
    record.owner = owner;
    record.medium = medium.empty() ? "CD-R" : medium;
    record.verify = verify;
    record.client = &client;
    record.cancelFlag = &cancelFlag;
    record.verdict = verify ? VerifyVerdict::kNotReached : VerifyVerdict::kNotAsked;
    records.push_back(record);
    return record.id;
}

// The pointer holds only while the lock does, since add() and prune() change the container it
// points into.
JobTable::Record* JobTable::recordOf(int id) {
    for (Record& record : records)
        if (record.id == id) return &record;
    return nullptr;
}

void JobTable::end(int id, JobOutcome outcome, const std::string& text, VerifyVerdict verify) {
    std::lock_guard<std::mutex> guard(lock);
    Record* record = recordOf(id);
    if (record == nullptr) return;
    // Both pointers go together under the lock, so cancel() cannot store into the flag of a job
    // that is over.
    record->client = nullptr;
    record->cancelFlag = nullptr;
    // A failure after an accepted cancel counts as cancelled, but a job that succeeded all the
    // same stays done.
    record->outcome =
        record->cancelAsked && outcome == JobOutcome::kFailed ? JobOutcome::kCancelled : outcome;
    record->result = text;
    record->verdict = verify;
    record->ended = time(nullptr);
}

// Replaces the result of a job that end() has already closed; a running job is left alone. Passing
// kRunning means that the outcome stays and only the text changes.
void JobTable::setResult(int id, JobOutcome outcome, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    Record* record = recordOf(id);
    if (record == nullptr || record->client != nullptr) return;
    if (outcome != JobOutcome::kRunning)
        record->outcome =
            record->cancelAsked && outcome == JobOutcome::kFailed ? JobOutcome::kCancelled : outcome;
    record->result = text;
    if (record->outcome != JobOutcome::kFailed || record->lastWriter < 0) return;
    WriterEntry& writer = gWriterTable[record->lastWriter];
    // Only a free writer gets the text, so a job that has taken the drive since does not find
    // another's error on it.
    if (writer.isFree()) writer.setLastError(text);
}

void JobTable::heldWriter(const BurnClient& client, int writer) {
    std::lock_guard<std::mutex> guard(lock);
    // Matches by client, so ended records, whose client is null, keep their last writer. With
    // several writers the latest call wins.
    for (Record& record : records)
        if (record.client == &client) record.lastWriter = writer;
}

void JobTable::prune(time_t now) {
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [now](const Record& r) {
                                     // Running jobs are never dropped, and a job that ended
                                     // exactly kKeepEndedSeconds ago still stays. remove_if keeps
                                     // the order of the rest, which list() builds on.
                                     return r.client == nullptr && now - r.ended > kKeepEndedSeconds;
                                 }),
                  records.end());
}

// Appends at least one view for a record, which find() relies on. An ended job gives exactly one;
// a running job gives one for each writer held, then one for each queue it waits in, or else a
// single "starting".
void JobTable::viewsOf(const Record& record, std::vector<JobView>& out) {
    JobView base;
    base.id = record.id;
    base.kind = record.kind;
    base.owner = record.owner;
    base.medium = record.medium;
    base.verify = record.verdict;
    if (record.client == nullptr) {
        base.state = outcomeWord(record.outcome);
        base.outcome = record.outcome;
        base.result = record.result;
        base.ended = record.ended;
        base.percent = 100;
        out.push_back(base);
        return;
    }
    // list() passes a vector that already holds other jobs' views, so only growth beyond this size
    // shows that this job added one.
    size_t before = out.size();
    int writers = std::min(gConfig.writerCount, kWriterTableSize);
    for (int w = 0; w < writers; w++) {
        WriterEntry& entry = gWriterTable[w];
        if (entry.client.load() != record.client || entry.isFree()) continue;
        JobView held = base;
        held.writerNo = gConfig.writers[w].writerNo;
        held.state = heldStateWord(entry.state.load());
        held.percent = entry.percent.load();
        out.push_back(held);
    }
    WriterQueues* queues = nullptr;
    try {
        queues = &WriterQueues::shared();
    } catch (Exception* raw) {
        // No writer queues while the configuration is in its error state: nothing waits.
        ExceptionGuard ignored(raw);
    }
    if (queues != nullptr) {
        std::vector<int> keys = keysOf(record.kind, record.connection);
        for (int w = 0; w < queues->numOfQueues() && w < writers; w++) {
            // A job's keys in one queue become one line with the best rank: ranks 3 and 1 give 1.
            // This needs kNotQueued to be larger than any real rank.
            int best = Queue::kNotQueued;
            for (int key : keys) best = std::min(best, queues->queue(w).getRank(key));
            // Rank 0 is the writer it holds (listed above) or the one it is about to take.
            if (best == Queue::kNotQueued || (best == 0 && gWriterTable[w].client.load() == record.client))
                continue;
            JobView queued = base;
            queued.writerNo = gConfig.writers[w].writerNo;
            queued.rank = best;
            queued.state = "queued";
            out.push_back(queued);
        }
    }
    if (out.size() == before) {
        // Between its queues and its writer, or before it entered them.
        base.state = "starting";
        out.push_back(base);
    }
}

std::vector<JobView> JobTable::list(time_t now) {
    std::lock_guard<std::mutex> guard(lock);
    prune(now);
    std::vector<JobView> running;
    std::vector<JobView> ended;
    for (const Record& record : records) viewsOf(record, record.client != nullptr ? running : ended);
    // Orders by writer, then by rank; the stable sort leaves ties in the order in which the jobs
    // were added.
    std::stable_sort(running.begin(), running.end(), [](const JobView& a, const JobView& b) {
        if (a.writerNo != b.writerNo) return a.writerNo < b.writerNo;
        return a.rank < b.rank;
    });
    // Latest added first, not latest ended: jobs 4, 5 and 6 come out as 6, 5, 4 even when 4 ended
    // last.
    std::reverse(ended.begin(), ended.end());
    running.insert(running.end(), ended.begin(), ended.end());
    return running;
}

bool JobTable::find(int id, time_t now, JobView& out) {
    std::lock_guard<std::mutex> guard(lock);
    prune(now);
    Record* record = recordOf(id);
    if (record == nullptr) return false;
    std::vector<JobView> views;
    viewsOf(*record, views);
    // For a job on several writers this is the first view only, a held writer before a queued one.
    out = views.front();
    return true;
}

// Ownership is tested before the state, so another user gets kNotOwner for an ended job too.
// Nothing is pruned here: an expired record answers kEnded until add(), list() or find() drops it.
JobTable::Cancel JobTable::cancel(int id, const std::string& asker, bool administrator) {
    std::lock_guard<std::mutex> guard(lock);
    Record* record = recordOf(id);
    if (record == nullptr) return Cancel::kUnknown;
    if (!administrator && asker != record->owner) return Cancel::kNotOwner;
    if (record->client == nullptr) return Cancel::kEnded;
    int writers = std::min(gConfig.writerCount, kWriterTableSize);
    for (int w = 0; w < writers; w++) {
        WriterEntry& entry = gWriterTable[w];
        // Relies on the order of the state values: anything above reserved counts as work under
        // way. One such writer refuses the cancel for the whole job, even if its other writers are
        // only reserved.
        if (entry.client.load() == record->client && entry.state.load() > kWriterReserved)
            return Cancel::kWriting;
    }
    // cancelAsked lets end() tell a cancel from a failure, while the flag is what the job itself
    // sees. The flag pointer is set here because it is cleared only together with client, tested
    // above.
    record->cancelAsked = true;
    record->cancelFlag->store(true);
    return Cancel::kDone;
}
