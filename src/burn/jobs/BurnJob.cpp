#include "burn/jobs/BurnJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "burn/hold/WriterHold.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/MkisofsArgs.h"
#include "burn/tools/Verification.h"
#include "burn/tools/WriterTools.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Object.h"
#include "spool/File.h"
#include "spool/Session.h"

int gWorkerPollMillis = 1000;

std::mutex& copiesLock() {
    static std::mutex lock;
    return lock;
}

void recordCopy(BurnClient& client, WriterEntry& writer, CopyKind kind, const char* result,
                time_t writerTaken) {
    static std::mutex activityLock;
    std::lock_guard<std::mutex> lock(activityLock);
    // A log that cannot be written must not turn a burnt disc into a failure, nor hide the failure of one.
    try {
        const MediumInfo& medium = writer.medium;
        BurnRecord record;
        record.sessionStart = client.burnJob().start;
        record.sessionEnd = time(nullptr);
        record.writerTaken = writerTaken;
        record.sectorsWritten = medium.blocksCurrent > medium.blocksRemaining
                                    ? medium.blocksCurrent - medium.blocksRemaining
                                    : medium.extentsScheduled;
        record.sectorSize = medium.sectorSize;
        record.manufacturerIndex = medium.manufacturerIndex;
        record.erasable = medium.erasable;
        record.blocksTotal = medium.blocksTotal;
        record.blocksCurrent = medium.blocksCurrent;
        record.blocksRemaining = medium.blocksRemaining;
        record.speed = medium.speed;
        char text[2] = {copyKindLetter(kind), '\0'};
        bool ok = strcmp(result, "OK") == 0;
        (ok ? writer.copiesOK : writer.copiesFailed)++;
        if (!ok) writer.setLastError(result);
        writer.bytesWritten += record.sectorsWritten * (record.sectorSize > 0 ? record.sectorSize : 2048LL);
        client.activity().logSession(client, text, result, record);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "cannot record the burn: " + e->message);
    }
}

namespace {

int writersFor(const JobOptions& options) {
    int count = 0;
    for (int w = 0; w < gConfig.writerCount; w++)
        if (writerSupports(gConfig, w, options.medium.cStr(), options.speed)) count++;
    return count;
}

// One copy on the held writer, from the medium wait to the eject, with the tools for its medium; tool
// and kind follow them.
void burnOneCopy(BurnClient& client, WriterHold& hold, CopyKind& kind, const char*& tool,
                 time_t writerTaken) {
    BurnJob& job = client.burnJob();
    JobOptions& options = client.jobOptions();
    hold.waitForMedium();
    const WriterTools& tools = hold.tools();
    tool = tools.sessionTool();
    tools.writeSession(client, hold.entry());
    // A failed write is logged with the letter of the last copy written.
    kind = tools.copyKind(job.kind);
    if (options.verify)
        client.verification().verifyAgainst(client, hold.entry(), job.firstTrack.c_str(),
                                            job.kind == CopyKind::kSession);
    recordCopy(client, hold.entry(), kind, "OK", writerTaken);
    if (gConfig.getActiveBoolean("ejectOnDone")) eject(hold.entry());
    if (options.copies > 1) {
        int done;
        {
            std::lock_guard<std::mutex> lock(copiesLock());
            done = ++job.copiesDone;
        }
        client.sendCode(101, String::tmp + tool + " success" + " (copy " + done + ")", 3);
    } else {
        gLog.log(3, String::tmp + tool + " success");
    }
}

// The copy loop: copies are taken one at a time until none is left, so a fast writer burns more.
void burnCopies(BurnClient& client, WriterHold& hold, time_t writerTaken) {
    BurnJob& job = client.burnJob();
    CopyKind kind = job.kind;
    const char* tool = "cdrecord";
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(copiesLock());
            if (job.copiesLeft == 0) return;
            job.copiesLeft--;
        }
        try {
            burnOneCopy(client, hold, kind, tool, writerTaken);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            try {
                hold.policy().readTOC(client, hold.entry());
            } catch (Exception* rawTOC) {
                ExceptionGuard ignored(rawTOC);
            }
            recordCopy(client, hold.entry(), kind, e->message.cStr(), writerTaken);
            gLog.log(1, String::tmp + "copy failed: " + e->message);
            {
                std::lock_guard<std::mutex> lock(copiesLock());
                job.failures.push_back(e->message.cStr());
            }
            throw e.release();
        }
    }
}

// Waits until every worker set its done flag. Meanwhile the connection's thread keeps reading the
// client, so that a cancel (or the client leaving) still ends the workers' waits for a writer or a
// medium; writing is never stopped by it.
void waitForWorkers(BurnClient& client, BurnJob& job, int parallel) {
    for (;;) {
        bool all = true;
        for (int k = 1; k < parallel; k++) all = all && job.done[k];
        if (all) return;
        if (job.cancelled)
            pauseMillis(gWorkerPollMillis);
        else
            client.waitRound(gWorkerPollMillis);
    }
}

// Ends a job's share of the workers: once the connection's thread leaves the job, by its end or by a
// failure of any kind on the way, every worker has finished, so none outlives the connection it
// reports to. On a failure the workers are asked to stop waiting and are waited for without reading
// the client.
class WorkersOutlived {
  public:
    WorkersOutlived(BurnJob& job, int parallel)
        : job(job), parallel(parallel), failuresBefore(std::uncaught_exceptions()) {}
    ~WorkersOutlived() {
        if (std::uncaught_exceptions() > failuresBefore) {
            job.cancelled = true;
            for (int k = 1; k < parallel; k++)
                while (!job.done[k]) pauseMillis(gWorkerPollMillis);
        }
        job.parallel = 0;
        job.cancelled = false;
    }
    WorkersOutlived(const WorkersOutlived&) = delete;
    WorkersOutlived& operator=(const WorkersOutlived&) = delete;

  private:
    BurnJob& job;
    int parallel;
    int failuresBefore;
};

}  // namespace

void runCopyJob(BurnClient& client, int key) {
    const JobOptions& options = client.jobOptions();
    WriterHold hold(client,
                    {key, options.medium.cStr(), options.speed, pickedWriter(gConfig, options.writer)});
    time_t taken = time(nullptr);
    hold.entry().busySince = taken;
    // Audio tracks and track files carry no volume label of the server's.
    if (client.burnJob().kind == CopyKind::kSession) hold.entry().setVolume(options.volumeID.cStr());
    burnCopies(client, hold, taken);
    hold.release();
}

void burnSession(BurnClient& client) {
    client.requireOpenSession();
    BurnJob& job = client.burnJob();
    const JobOptions& options = client.jobOptions();
    time_t now = time(nullptr);
    job.start = now;
    readSessionContent(client);
    {
        std::lock_guard<std::mutex> lock(copiesLock());
        job.copiesDone = 0;
        job.copiesLeft = options.copies;
        job.failures.clear();
    }
    // Fixed here, on the connection's thread, so that the copies' image makers only read it.
    jobVolumeID(client, now);
    int parallel = std::min({writersFor(options), options.copies, BurnJob::kMaxParallel});
    job.parallel = parallel;
    job.cancelled = false;
    int base = client.connectionNumber() * 100;
    for (int k = 1; k < parallel; k++) {
        job.done[k] = false;
        client.startCopyWorker(base + k);
    }
    std::unique_ptr<Exception> own;
    {
        WorkersOutlived workers(job, parallel);
        try {
            runCopyJob(client, base);
        } catch (Exception* raw) {
            own.reset(raw);
        }
        waitForWorkers(client, job, parallel);
    }
    if (own) throw own.release();
    std::vector<std::string> failures;
    {
        std::lock_guard<std::mutex> lock(copiesLock());
        failures.swap(job.failures);
    }
    if (!failures.empty()) {
        for (const std::string& failure : failures) client.sendf("INFO", "copy failed: %s", failure.c_str());
        throw new Exception("%d of %d copies failed", static_cast<int>(failures.size()), options.copies);
    }
    client.ok("cdrecord success");
}
