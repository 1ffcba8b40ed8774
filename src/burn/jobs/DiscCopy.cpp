#include "burn/jobs/DiscCopy.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "burn/hold/WriterHold.h"
#include "burn/jobs/BurnJob.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/Verification.h"
#include "burn/tools/WriterTools.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

// The target of a job that fails: its tray opened when a medium is still in it, whatever ejectOnDone
// says, and its entry freed, so that its hold asks the drive nothing more.
class TargetEjectedOnFailure {
  public:
    explicit TargetEjectedOnFailure(WriterHold& target)
        : target(target), failuresBefore(std::uncaught_exceptions()) {}
    ~TargetEjectedOnFailure() {
        if (std::uncaught_exceptions() == failuresBefore) return;
        try {
            if (noDisc(target.entry(), false) == 0) eject(target.entry());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            gLog.log(1, String::tmp + "Server::burnCopy: " + e->message);
        }
        target.free();
    }
    TargetEjectedOnFailure(const TargetEjectedOnFailure&) = delete;
    TargetEjectedOnFailure& operator=(const TargetEjectedOnFailure&) = delete;

  private:
    WriterHold& target;
    int failuresBefore;
};

// The job's master drive and cancel flag, forgotten when the job ends, however it ends.
class CopyJobEnded {
  public:
    explicit CopyJobEnded(BurnJob& job) : job(job) {
        job.cancelled = false;
        job.masterWriter = -1;
    }
    ~CopyJobEnded() {
        job.masterWriter = -1;
        job.cancelled = false;
    }
    CopyJobEnded(const CopyJobEnded&) = delete;
    CopyJobEnded& operator=(const CopyJobEnded&) = delete;

  private:
    BurnJob& job;
};

// One copy on the target, from the medium wait to the eject, with the tools for its medium; tool and
// kind follow what was written.
void copyOnce(BurnClient& client, WriterHold& target, int copy, CopyKind& kind, time_t writerTaken) {
    const JobOptions& options = client.jobOptions();
    BurnJob& job = client.burnJob();
    kind = CopyKind::kDiscCopy;
    target.waitForMedium();
    gLog.log(5, "Choosing command...");
    MediumInfo& medium = target.medium();
    const char* tool = target.tools().copyDisc(client, target.entry());
    // A failed copy is logged as a CD copy.
    kind = target.tools().copyKind(CopyKind::kDiscCopy);
    // An audio master cannot be compared block by block; cdrdao tells whether track 1 holds data.
    if (options.verify && (std::strcmp(tool, "cdrdao") != 0 || medium.firstTrackData))
        client.verification().verifyCopy(client, target.entry(),
                                         gConfig.writers[job.masterWriter].writerRawDevice.cStr());
    recordCopy(client, target.entry(), kind, "OK", writerTaken);
    eject(target.entry());
    if (options.copies > 1)
        gLog.log(3, String::tmp + tool + " success" + " (copy " + (copy + 1) + ")");
    else
        gLog.log(3, String::tmp + tool + " success");
}

void copyAll(BurnClient& client, WriterHold& target, time_t writerTaken) {
    CopyKind kind = CopyKind::kDiscCopy;
    for (int copy = 0; copy < client.jobOptions().copies; copy++) {
        try {
            copyOnce(client, target, copy, kind, writerTaken);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            try {
                target.policy().readTOC(client, target.entry());
            } catch (Exception* rawTOC) {
                ExceptionGuard ignored(rawTOC);
            }
            recordCopy(client, target.entry(), kind, e->message.cStr(), writerTaken);
            throw e.release();
        }
    }
}

}  // namespace

void burnCopy(BurnClient& client) {
    BurnJob& job = client.burnJob();
    const JobOptions& options = client.jobOptions();
    int key = client.connectionNumber();
    job.start = time(nullptr);
    {
        CopyJobEnded ended(job);
        // The master never goes into a picked writer, which the copies then could not get.
        int picked = pickedWriter(gConfig, options.writer);
        WriterHold master(client, {-key, "CD", 1, kAnyWriter, picked});
        master.holdAsSource();
        job.masterWriter = master.index();
        ejectSource(master.index());
        WriterHold target(client, {key, options.medium.cStr(), options.speed, picked});
        TargetEjectedOnFailure ejectedOnFailure(target);
        time_t taken = time(nullptr);
        target.entry().busySince = taken;
        const WriterRecord& record = master.record();
        client.sendf("INFO", "Please insert the master CD into the drive No. %d (%s)!", record.writerNo,
                     record.writerType.cStr());
        copyAll(client, target, taken);
        ejectSource(master.index());
        // Both drives are free, and both keys out of the queues, before the client hears of the end, so
        // its next job may take them.
        target.free();
        master.free();
    }
    client.ok("cdrecord success");
}
