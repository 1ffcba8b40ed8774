#include "burn/jobs/BlankJob.h"

#include <cstring>
#include <ctime>

#include "burn/hold/WriterHold.h"
#include "burn/jobs/BurnJob.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/WriterTools.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/String.h"

const char* blankMode(const char* arguments) {
    String words = String::tmp + " " + arguments + " ";
    if (words.indexOf(" all ") >= 0) return "all";
    if (words.indexOf(" fast ") >= 0) return "fast";
    if (words.indexOf(" session ") >= 0) return "session";
    return "help";
}

namespace {

// The job's cancel flag, cleared when the job ends, however it ends.
class CancelFlagCleared {
  public:
    explicit CancelFlagCleared(BurnJob& job) : job(job) { job.cancelled = false; }
    ~CancelFlagCleared() { job.cancelled = false; }
    CancelFlagCleared(const CancelFlagCleared&) = delete;
    CancelFlagCleared& operator=(const CancelFlagCleared&) = delete;

  private:
    BurnJob& job;
};

}  // namespace

void blankMedium(BurnClient& client, const char* arguments) {
    BurnJob& job = client.burnJob();
    const JobOptions& options = client.jobOptions();
    job.start = time(nullptr);
    CancelFlagCleared cancelFlag(job);
    // A failure releases the hold, which ejects a medium still in the writer when ejectOnDone is on.
    WriterHold hold(client, {client.connectionNumber(), options.medium.cStr(), options.speed,
                             pickedWriter(gConfig, options.writer)});
    const char* mode = blankMode(arguments);
    hold.waitForMedium(WriterHold::Wanted::kRewritable);
    WriterEntry& writer = hold.entry();
    readATIP(client, writer);
    hold.policy().readTOC(client, writer);
    client.sendf("HINT", "cdrecord started");
    hold.tools().blank(client, writer, mode);
    // Listing the modes blanks nothing, whatever cdrecord answers.
    if (std::strcmp(mode, "help") == 0) throw new Exception("unknown cdrecord error");
    writer.percent = 100;
    hold.policy().readTOC(client, writer);
    if (gConfig.getActiveBoolean("ejectOnDone")) eject(writer);
    gLog.log(3, "cdrecord success");
    client.ok("cdrecord success");
    // The client has its answer: the drive is not asked again, so that a medium put in after it stays
    // where it is.
    hold.free();
}
