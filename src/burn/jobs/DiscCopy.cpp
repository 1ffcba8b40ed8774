#include "burn/jobs/DiscCopy.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "burn/hold/WriterHold.h"
#include "burn/jobs/BurnJob.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/Cdrecord.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/Verification.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

void saveOutput(BurnClient& client, Process& process) {
    Owned<String> name(client.activity().jobLogName(client, 0));
    process.setOutputLog(name->cStr());
}

int speedArg(const JobOptions& options) {
    return options.speed > 0 ? options.speed : gConfig.getActiveInt("defaultSpeed");
}

bool laserOff(const JobOptions& options) {
    return options.laserOff || !gConfig.laser;
}

// The writing state of the held writer at the start of a copy run.
WriterEntry& startWriting() {
    WriterEntry& entry = findWriter();
    entry.busySince = time(nullptr);
    entry.fifo = 100;
    entry.percent = 0;
    entry.state = kWriterWriting;
    return entry;
}

void showProgress(BurnClient& client, WriterEntry& target, int written, int total, int fifo) {
    client.sendf("HINT", "Track 01: %d of %d", written, total);
    int percent = total == 0 ? 100 : written * 100 / total;
    target.percent = percent;
    target.megabytesWritten = written;
    target.megabytesTotal = total;
    target.fifo = fifo;
    gWriterTable[client.burnJob().masterWriter].percent = percent;
}

// The target of a job that fails: its tray opened when a medium is still in it, whatever ejectOnDone
// says, and its entry freed, so that its hold asks the drive nothing more.
class TargetEjectedOnFailure {
  public:
    explicit TargetEjectedOnFailure(WriterHold& target)
        : target(target), failuresBefore(std::uncaught_exceptions()) {}
    ~TargetEjectedOnFailure() {
        if (std::uncaught_exceptions() == failuresBefore) return;
        try {
            if (noDisc(false) == 0) eject();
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

// One copy on the target, from the medium wait to the eject; tool and kind follow what was written.
void copyOnce(BurnClient& client, WriterHold& target, int copy, char& kind, time_t writerTaken) {
    const JobOptions& options = client.jobOptions();
    BurnJob& job = client.burnJob();
    WriterEntry& master = gWriterTable[job.masterWriter];
    const char* tool = "cdrecord";
    kind = 'C';
    target.waitForMedium();
    gLog.log(5, "Choosing command...");
    MediumInfo& medium = target.medium();
    if (medium.mediumType.startsWith("DVD")) {
        tool = "growisofs";
        client.sendf("HINT", "cdrecord started");
        master.state = kWriterReading;
        gLog.log(5, String::tmp + "Choosing command... " + tool);
        job.dvdSource = 0;
        target.policy().writeDvd(client);
        kind = 'D';
    } else {
        if (options.blankTOC) {
            client.sendf("HINT", "blanking TOC");
            try {
                target.policy().blank(client, "fast");
            } catch (Exception* raw) {
                // A CD-R cannot be blanked and needs not be, as for a burn.
                ExceptionGuard e(raw);
                if (medium.erasable) throw e.release();
            }
        }
        client.sendf("HINT", "cdrecord started");
        master.state = kWriterReading;
        if (gConfig.getActiveBoolean("cdrdao")) {
            tool = "cdrdao";
            run_cdrdaoCopy(client);
        } else {
            run_cdrecordCopy(client);
        }
    }
    // An audio master cannot be compared block by block; cdrdao tells whether track 1 holds data.
    if (options.verify && (std::strcmp(tool, "cdrdao") != 0 || medium.firstTrackData))
        client.verification().verifyCopy(client, gConfig.writers[job.masterWriter].writerRawDevice.cStr());
    recordCopy(client, medium, kind, "OK", writerTaken);
    eject();
    if (options.copies > 1)
        gLog.log(3, String::tmp + tool + " success" + " (copy " + (copy + 1) + ")");
    else
        gLog.log(3, String::tmp + tool + " success");
}

void copyAll(BurnClient& client, WriterHold& target, time_t writerTaken) {
    char kind = 'C';
    for (int copy = 0; copy < client.jobOptions().copies; copy++) {
        try {
            copyOnce(client, target, copy, kind, writerTaken);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            try {
                target.policy().readTOC(client);
            } catch (Exception* rawTOC) {
                ExceptionGuard ignored(rawTOC);
            }
            recordCopy(client, target.medium(), kind, e->message.cStr(), writerTaken);
            throw e.release();
        }
    }
}

}  // namespace

Cdrdao::Cdrdao(MediumInfo* medium) : Process(gConfig.getToolPath("cdrdao")), parser(medium) {}

char* Cdrdao::readLine(int timeoutSeconds) {
    char* line = Process::readLine(timeoutSeconds);
    if (line != nullptr) parser.parse(line);
    return line;
}

void run_cdrdaoCopy(BurnClient& client) {
    const JobOptions& options = client.jobOptions();
    WriterEntry& target = startWriting();
    gLog.log(4, "Server::run_cdrdaoCopy");
    Cdrdao cdrdao(&target.medium);
    cdrdao.addArg("copy");
    cdrdao.addArg("-n");
    cdrdao.addArg("--on-the-fly");
    cdrdao.addArgs(gConfig.getActiveValue("cdrdaoArgs").cStr());
    if (laserOff(options)) cdrdao.addArg("--simulate");
    cdrdao.addArg("--speed");
    cdrdao.addArg("%d", speedArg(options));
    cdrdao.addArg("-v");
    cdrdao.addArg("2");
    cdrdao.addArg("--source-device");
    cdrdao.addArg(gConfig.writers[client.burnJob().masterWriter].writer);
    cdrdao.addArg("--device");
    cdrdao.addArg(gConfig.writers[findWriterIndex()].writer);
    cdrdao.logArgs();
    saveOutput(client, cdrdao);
    cdrdao.start(nullptr, false);
    while (char* line = cdrdao.readLine(0)) {
        client.sendf("CDRECORD", "%s", line);
        if (cdrdao.parser.lineKind == CdrdaoParser::kProgressLine)
            showProgress(client, target, cdrdao.parser.writtenMB, cdrdao.parser.totalMB,
                         cdrdao.parser.buffer);
    }
    // A copy that cdrdao gave up on is no copy, whatever it printed before.
    if (cdrdao.getResult() == 0) return;
    const String& error = cdrdao.parser.lastError();
    throw new Exception("%s", error.length() > 0 ? error.cStr() : "cdrdao failed");
}

void run_cdrecordCopy(BurnClient& client) {
    const JobOptions& options = client.jobOptions();
    WriterEntry& target = startWriting();
    MediumInfo& medium = target.medium;
    gLog.log(4, "Server::run_cdrecordCopy");
    Cdrecord cdrecord(findWriterIndex(), &medium);
    cdrecord.addArgs(gConfig.getActiveValue("cdrecordArgs").cStr());
    if (gConfig.getActiveBoolean("useBurnFree") && target.burnFree) cdrecord.addArg("driveropts=burnfree");
    if (laserOff(options)) cdrecord.addArg("-dummy");
    ConfigItem& gracetime = gConfig.getItem("gracetime");
    int grace = gConfig.getActiveInt("gracetime");
    if (grace != static_cast<Integer*>(gracetime.defaultValue)->intValue())
        cdrecord.addArg("gracetime=%d", grace);
    if (!options.closeCD) cdrecord.addArg("-multi");
    cdrecord.addArg("speed=%d", speedArg(options));
    cdrecord.addArg("-v");
    cdrecord.addArg("-isosize");
    cdrecord.addArg(gConfig.writers[client.burnJob().masterWriter].writerRawDevice);
    cdrecord.logArgs();
    saveOutput(client, cdrecord);
    cdrecord.start(nullptr, false);
    CdrecordWriteParser& parser = cdrecord.parser;
    while (char* line = cdrecord.readLine(0)) {
        client.sendf("CDRECORD", "%s", line);
        if (parser.lineKind == CdrecordWriteParser::kBlocksLine) {
            sendCapacityHint(client, medium, parser);
        } else if (parser.lineKind == CdrecordWriteParser::kTrackProgressLine) {
            int written = 0, total = 0;
            parser.progressMB(written, total);
            showProgress(client, target, written, total, parser.fifo);
        } else if (std::strncmp(line, "Fixating...", 11) == 0) {
            target.fifo = 100;
            target.percent = 0;
            target.state = kWriterFixating;
        }
    }
    if (cdrecord.getResult() == 0) {
        if (medium.closed) client.sendf("HINT", "CD was closed");
        return;
    }
    const char* text = parser.firstErrorText();
    throw new Exception("%s", text != nullptr ? text : "unknown cdrecord error");
}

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
