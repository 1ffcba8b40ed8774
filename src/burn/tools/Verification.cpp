/*
 * Checks a written medium by running external tools and turns their output into progress hints, a
 * verdict and exceptions. verify picks the source, verifyAgainst drops the jobs that are not
 * compared, and both it and verifyCopy end in compare. There the tray is cycled, readcd reads the
 * first sectors, and the verify tool's lines are followed until its output ends. Only a data
 * session goes on to the client's digests. The verdict is written at each stage, so that an
 * exception from the comparison or the digest check leaves it at failed.
 */
#include "burn/tools/Verification.h"

#include <cstring>

#include "burn/parse/JobOptions.h"
#include "burn/tools/DigestVerification.h"
#include "burn/tools/MediumInspection.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/File.h"
#include "spool/Session.h"
#include "tools/Process.h"
#include "tools/VerifyTool.h"

// Applies to each wait for a line and not to the whole run, so a slow readcd that keeps printing
// is not stopped.
int gReadcdTimeoutSeconds = 120;

namespace {

void saveOutput(BurnClient& client, Process& process) {
    std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
    process.setOutputLog(name->cStr());
}

}  // namespace

// Works in KiB: the blocks already written are current minus remaining, and a 2048-byte sector
// counts as 2048 / 512 / 2 = 2 KiB. The subtraction happens only when current is the larger, so
// the size never goes negative.
int verifyPercent(int megabytes, const MediumInfo& medium) {
    long long size = 0;
    if (medium.blocksCurrent > medium.blocksRemaining)
        size = static_cast<long long>(medium.blocksCurrent - medium.blocksRemaining) *
               (medium.sectorSize / 512) / 2;
    // Unknown block counts: the percentage is the megabyte count.
    if (size <= 0) size = 102400;
    // 102400 is 1024 KiB per MB times 100 percent. With 358400 blocks of 2048 bytes the size is
    // 716800 KiB, and 350 MB gives 350 * 102400 / 716800 = 50. The product is formed in long long,
    // before the division, to avoid overflow and early rounding.
    return static_cast<int>(static_cast<long long>(megabytes) * 102400 / size);
}

// The index of the entry selects the device, the speed and the output file, so writers verified
// side by side do not share a file in /tmp.
void run_readcd(BurnClient& client, WriterEntry& entry) {
    if (gConfig.getActiveBoolean("simulation")) return;
    gLog.log(2, "Server::run_readcd");
    int writer = entry.index();
    Process readcd(gConfig.getToolPath("readcd"));
    readcd.addArg(String::tmp + "dev=" + gConfig.writers[writer].writer);
    readcd.addArg("speed=%d", gConfig.getWriterInt(writer, "CD"));
    readcd.addArg("sectors=0-1");
    readcd.addArg("f=/tmp/CD-%d-S0", writer);
    readcd.logArgs();
    saveOutput(client, readcd);
    readcd.start(nullptr, false);
    try {
        // The lines themselves are dropped here; reading them serves to wait for the end of output
        // and to notice silence. An Exception thrown by readLine ends the child and is replaced by
        // the timeout message.
        while (readcd.readLine(gReadcdTimeoutSeconds) != nullptr) {
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        readcd.terminate();
        throw new Exception("readcd timeout");
    }
    if (readcd.getResult() != 0) throw new Exception("readcd failed");
}

// An open session takes precedence, and masterRawDevice is then ignored. A session without a first
// track returns quietly with the verdict untouched, whereas having neither session nor master
// device is an error.
void Verification::verify(BurnClient& client, WriterEntry& writer, const char* masterRawDevice) {
    String source;
    bool dataSession = false;
    if (client.jobSession() != nullptr) {
        File* first = client.jobSession()->firstTrack();
        if (first == nullptr) return;
        source.assign(first->path());
        dataSession = first->isDirectory();
    } else {
        if (masterRawDevice == nullptr) throw new Exception("nothing to verify against");
        source.assign(masterRawDevice);
    }
    verifyAgainst(client, writer, source.cStr(), dataSession);
}

// The early returns leave the verdict as the job set it. A file source such as "/spool/a.iso"
// passes the filter, while a track file without ".iso" in its path does not; without a session the
// source is a device and is compared whatever its name.
void Verification::verifyAgainst(BurnClient& client, WriterEntry& writer, const char* sourcePath,
                                 bool dataSession) {
    gLog.log(3, "Server::verify()");
    if (client.jobOptions().laserOff || !gConfig.laser) return;
    String source(sourcePath);
    // Audio sessions are not compared.
    if (!dataSession && client.jobSession() != nullptr && source.indexOf(".iso") < 0) return;
    // The spool copy may have changed since it arrived: the disc is also held against the client's
    // digests.
    if (compare(client, writer, sourcePath, dataSession) && dataSession) {
        // The disc equals the spool; it passes once it equals the client's files too.
        verdict = VerifyVerdict::kFailed;
        // An exception from here passes to the caller with the verdict still at failed, because
        // passed is set only on the line after.
        verifyClientDigests(client, writer, sourcePath);
        verdict = VerifyVerdict::kPassed;
    }
}

// Bypasses the ".iso" test of verifyAgainst, which would drop a raw device path whenever a session
// happens to be open. Passing false for dataSession also leaves out the digest check.
void Verification::verifyCopy(BurnClient& client, WriterEntry& writer, const char* masterRawDevice) {
    gLog.log(3, "Server::verify()");
    if (client.jobOptions().laserOff || !gConfig.laser) return;
    compare(client, writer, masterRawDevice, false);
}

bool Verification::compare(BurnClient& client, WriterEntry& entry, const char* sourcePath, bool dataSession) {
    String source(sourcePath);
    int writer = entry.index();
    entry.percent = 0;
    entry.state = kWriterVerifying;
    verdict = VerifyVerdict::kRunning;
    client.sendf("HINT", "verifying");
    if (reloadBeforeVerify) {
        // The drive must see the medium as written, not as it was before the burn.
        try {
            // A failed eject is ignored and the load is tried anyway; a failure of loadTray does
            // reach the caller.
            eject(entry);
        } catch (Exception* raw) {
            ExceptionGuard ignored(raw);
        }
        loadTray(entry);
    } else {
        reloadBeforeVerify = true;
    }
    // A failed spin-up read is only logged, since the verify tool that follows decides the result.
    try {
        run_readcd(client, entry);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(2, String::tmp + "run_readcd(): " + e->message);
    }

    Process tool(gConfig.getToolPath("verify"));
    VerifyTool::addCompareArgs(tool, gConfig.getWriterInt(writer, "CD"), source.cStr(),
                               gConfig.writers[writer].writerRawDevice.cStr());
    tool.logArgs();
    saveOutput(client, tool);
    tool.start(nullptr, false);

    int errors = 0;
    String last;
    bool cancelled = false;
    // Progress lines update the percentage and are not kept in last, so that a failure reports the
    // latest other line instead of a megabyte count.
    while (char* line = tool.readLine(0)) {
        if (*line != '\0') client.sendf("VOVedovov", "%s", line);
        int megabytes, second;
        if (VerifyTool::parseProgress(line, megabytes, second)) {
            // "350 MB, 100"
            int percent = verifyPercent(megabytes, entry.medium);
            client.sendf("HINT", "%s %d", "percentDone", percent);
            entry.percent = percent;
        } else if (VerifyTool::isErrorLine(line)) {
            // "error: block 17 differs"
            if (gConfig.logLevel <= 4) gLog.log(2, line);
            last.assign(line);
            errors++;
        } else {
            last.assign(line);
        }
        // Cancelling does not leave the loop: the remaining output is read until the tool ends,
        // and the flag keeps cancel from being sent twice.
        if (!cancelled && client.isCommandCancelled()) {
            gLog.log(5, "cancelling VOVedovov...");
            tool.cancel();
            cancelled = true;
        }
    }
    int result = tool.getResult();
    verdict = VerifyVerdict::kFailed;
    // Error lines fail a data session even if the tool exits with 0 or was cancelled. For other
    // sources they count only through the exit code below.
    if (errors > 0 && dataSession) throw new Exception("%d verify errors", errors);
    // "No medium found": the user took the medium out; nothing to compare.
    if (VerifyTool::isNoMedium(last.cStr())) cancelled = true;
    verdict = cancelled ? VerifyVerdict::kSkipped : VerifyVerdict::kPassed;
    // Must come before the exit code is looked at, so that a cancelled tool or a removed medium
    // ends as skipped and not as a failure.
    if (cancelled) return false;
    if (result != 0) {
        verdict = VerifyVerdict::kFailed;
        throw new Exception(last);
    }
    return true;
}
