/*
 * Matches requests to writers and moves job keys through one queue per writer. A job enters with
 * enqueueForMedium, asks getRank until it is 0, settles on one queue with takeWriter and gives the
 * writer up with remove. Ranking and taking lock separately, so takeWriter looks at the ranks
 * again and its answer is the one that counts. Index i means the same writer in the queues and in
 * gConfig.writers, which is why a changed configuration needs recreateShared.
 */
#include "burn/writers/WriterQueues.h"

#include <cstdlib>
#include <cstring>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/OnFailure.h"

std::atomic<WriterQueues*> WriterQueues::sharedQueues{nullptr};

namespace {

// The match is exact, case included; writerSupports refuses a word that gives -1.
int mediumIndex(const char* word) {
    for (int m = 0; m < kMediumCount; m++)
        if (strcmp(kMediumWords[m], word) == 0) return m;
    return -1;
}

// A writer known only as "a CD writer" or "a DVD writer": a generic speed and no specific one.
bool isGenericOnly(const WriterRecord& writer) {
    if (writer.speeds[kMediumCD] <= 0 && writer.speeds[kMediumDVD] <= 0) return false;
    for (int m = 0; m < kMediumCount; m++)
        if (m != kMediumCD && m != kMediumDVD && writer.speeds[m] > 0) return false;
    return true;
}

}  // namespace

bool writerSupports(Config& config, int writer, const char* medium, int speed) {
    if (medium == nullptr || *medium == '\0') medium = "CD-R";
    // Needed before the comparison at the end: a medium the writer lacks can have speed 0, and 0
    // >= 0 would accept it.
    if (speed == 0) speed = 1;
    int m = mediumIndex(medium);
    if (m < 0 || writer < 0 || writer >= config.writerCount) return false;
    const WriterRecord& record = config.writers[writer];
    // If writer A has only a CD speed and writer B has CD and CD-R speeds, a "CD" request is
    // refused for B and left to A. Without A in the configuration, B may take it.
    if ((m == kMediumCD || m == kMediumDVD) && !isGenericOnly(record)) {
        for (int i = 0; i < config.writerCount; i++)
            if (isGenericOnly(config.writers[i])) return false;
    }
    return record.speeds[m] >= speed;
}

int writerByName(const Config& config, const char* name) {
    if (name == nullptr || *name == '\0') return -1;
    bool number = true;
    // One character that is no digit makes the whole name a device, so "-1" is compared as a path.
    // The empty name, which would pass as a number, was turned away above.
    for (const char* c = name; *c != '\0'; c++) number = number && *c >= '0' && *c <= '9';
    for (int i = 0; i < config.writerCount; i++) {
        const WriterRecord& record = config.writers[i];
        if (number) {
            // Compares values, not text, so "03" picks writer 3; the result is still the index,
            // not that number.
            if (record.writerNo > 0 && strtol(name, nullptr, 10) == record.writerNo) return i;
        } else if (strcmp(record.writer.cStr(), name) == 0 ||
                   strcmp(record.writerRawDevice.cStr(), name) == 0) {
            return i;
        }
    }
    return -1;
}

int pickedWriter(const Config& config, const String& name) {
    if (name.length() == 0) return kAnyWriter;
    int writer = writerByName(config, name.cStr());
    if (writer < 0) throw new Exception(String::tmp + "unknown writer " + name);
    return writer;
}

WriterQueues::WriterQueues(int numOfQueues)
    : queues(new Queue[numOfQueues < 0 ? 0 : numOfQueues]), count(numOfQueues < 0 ? 0 : numOfQueues) {
    if (count > Config::kMaxWriters) count = Config::kMaxWriters;
}

WriterQueues::~WriterQueues() = default;

int WriterQueues::enqueueForMedium(int key, const char* medium, int speed, int only, int avoid) {
    std::lock_guard<std::mutex> guard(setLock);
    int entered = 0;
    {
        // A key left behind in some queues would block their heads for good once it got there.
        OnFailure leaveAll([&] {
            // Runs when an enqueue throws: if the third queue is full, the key also leaves the two
            // it had already entered.
            for (int i = 0; i < count; i++) queues[i].remove(key);
        });
        for (int i = 0; i < count && i < gConfig.writerCount; i++) {
            if (only != kAnyWriter && i != only) continue;
            // The default avoid is -1, which equals no index, so nothing is left out.
            if (i == avoid || !writerSupports(gConfig, i, medium, speed)) continue;
            queues[i].enqueue(key);
            ++entered;
        }
    }
    if (entered == 0) {
        // The message repeats the defaults of writerSupports, so an empty medium at speed 0 reads
        // "1x CD-R".
        const char* word = medium == nullptr || *medium == '\0' ? "CD-R" : medium;
        int shownSpeed = speed == 0 ? 1 : speed;
        // The bound guards the read of the writer's record; an index past the configured writers
        // gets the general message.
        if (only != kAnyWriter && only < gConfig.writerCount)
            throw new Exception(String::tmp + "Writer " + gConfig.writers[only].writerNo + " cannot write " +
                                shownSpeed + "x " + word + "!");
        throw new Exception(String::tmp + "No " + shownSpeed + "x " + word + " writer available!");
    }
    return entered;
}

int WriterQueues::getRank(int key) {
    std::lock_guard<std::mutex> guard(setLock);
    int best = Queue::kNotQueued;
    for (int i = 0; i < count; i++) {
        int rank = queues[i].getRank(key);
        gLog.logTopic("WriterQueues", "getRank queue = %d rank = %d", i, rank);
        // Relies on kNotQueued being greater than any real rank. Ranks 2, not queued and 1 give 1.
        if (rank < best) best = rank;
    }
    return best;
}

int WriterQueues::takeWriter(int key) {
    std::lock_guard<std::mutex> guard(setLock);
    int taken = -1;
    for (int i = 0; i < count; i++) {
        // With ranks 1, 0, 0 the key leaves queue 0, stays in queue 1 and leaves queue 2, because
        // taken is set by then. Holding on to both heads would block a writer the job does not
        // use.
        if (taken < 0 && queues[i].getRank(key) == 0)
            taken = i;
        else
            queues[i].remove(key);
    }
    return taken;
}

void WriterQueues::remove(int key) {
    std::lock_guard<std::mutex> guard(setLock);
    for (int i = 0; i < count; i++) queues[i].remove(key);
}

WriterQueues& WriterQueues::shared() {
    WriterQueues* queues = sharedQueues.load();
    if (queues == nullptr) throw new Exception("No writer available!");
    return *queues;
}

void WriterQueues::recreateShared() {
    int writers = gConfig.writerCount;
    // The new set is in place before the old one is deleted, so shared() does not hand out the
    // deleted one. At the first call the old pointer is null, which delete accepts.
    delete sharedQueues.exchange(new WriterQueues(writers));
    gLog.log(5, String::tmp + "numOfQueues = " + writers);
}
