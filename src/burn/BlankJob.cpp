#include "burn/BlankJob.h"

#include <cstring>
#include <ctime>

#include "burn/BurnClient.h"
#include "burn/BurnJob.h"
#include "burn/JobOptions.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterQueues.h"
#include "burn/WriterTable.h"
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

void blankMedium(BurnClient& client, const char* arguments) {
    int key = client.connectionNumber();
    BurnJob& job = client.burnJob();
    const JobOptions& options = client.jobOptions();
    WriterQueues& queues = WriterQueues::shared();
    job.start = time(nullptr);
    job.cancelled = false;
    queues.enqueueForMedium(key, options.medium.cStr(), options.speed, pickedWriter(gConfig, options.writer));
    try {
        reserveDevice(client, key);
        const char* mode = blankMode(arguments);
        waitForMedium(client);
        readATIP(client);
        client.readTOC();
        client.sendf("HINT", "cdrecord started");
        client.run_cdrecordBlank(mode);
        // Listing the modes blanks nothing, whatever cdrecord answers.
        if (std::strcmp(mode, "help") == 0) throw new Exception("unknown cdrecord error");
        findWriter().percent = 100;
        client.readTOC();
        if (gConfig.getActiveBoolean("ejectOnDone")) eject();
        gLog.log(3, "cdrecord success");
        client.ok("cdrecord success");
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        // releaseWriter ejects a medium still in the writer when ejectOnDone is on.
        releaseHeldWriterAfterFailure();
        queues.remove(key);
        job.cancelled = false;
        throw e.release();
    }
    // The client has its answer: the drive is not asked again, so that a medium put in after it stays
    // where it is.
    freeWriter();
    queues.remove(key);
    job.cancelled = false;
}
