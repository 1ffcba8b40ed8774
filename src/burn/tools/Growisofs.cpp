/*
 * Drives growisofs to write or blank a DVD and turns its output into hints for the client and
 * progress in the held writer's entry. writeDvd formats the medium where needed, then calls
 * runGrowisofs, which resets the entry, builds the command, starts it and reads line by line until
 * the output ends; the exit status then decides. blankDvd follows the same path with a shorter
 * command and a simpler loop. The environment variable MKISOFS is shared by all threads and has to
 * be set before growisofs starts.
 */
#include "burn/tools/Growisofs.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "burn/parse/GrowisofsParser.h"
#include "burn/parse/JobOptions.h"
#include "burn/parse/MkisofsParser.h"
#include "burn/tools/DvdFormat.h"
#include "burn/tools/MkisofsArgs.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "tools/Process.h"

int gGrowisofsSilenceSeconds = 120;
int gGrowisofsFixationSeconds = 300;

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The session's first entry as the job read it, without trailing "/". The copy workers write beside
// the connection's thread, so none of them walks the session itself.
std::string firstTrackPath(BurnClient& client) {
    std::string path = client.burnJob().firstTrack;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool hasVideoTS(const std::string& directory) {
    return isDirectory(directory + "/VIDEO_TS") || isDirectory(directory + "/video_ts");
}

bool laserOff(const JobOptions& options) {
    return options.laserOff || !gConfig.laser;
}

// growisofs runs the mkisofs the variable names. Set only when it differs: other threads may be starting
// children from the same environment.
void setMkisofsVariable() {
    const String& mkisofs = gConfig.getToolPath("mkisofs");
    const char* current = getenv("MKISOFS");
    if (current == nullptr || std::strcmp(current, mkisofs.cStr()) != 0) setenv("MKISOFS", mkisofs.cStr(), 1);
}

void saveOutput(BurnClient& client, Process& process) {
    std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
    process.setOutputLog(name->cStr());
}

// Puts the entry back to the start of a run, so a retry does not show the failed run's percent.
// Both block figures begin at the nominal capacity; runGrowisofs lowers blocksCurrent once
// growisofs names the next session's start.
void startRun(WriterEntry& entry, int state) {
    entry.fifo = 100;
    entry.percent = 0;
    entry.state = state;
    entry.medium.blocksTotal = kDvdNominalBlocks;
    entry.medium.blocksCurrent = kDvdNominalBlocks;
    entry.busySince = time(nullptr);
}

// A directory for one blank run that no other user can have filled or replaced by a link.
class PrivateDirectory {
  public:
    // mkdtemp creates the directory for its owner alone and writes the chosen name into pattern,
    // which therefore has to be a writable array.
    PrivateDirectory() {
        char pattern[] = "/tmp/ZAFserver-blank-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw new Exception("cannot make a directory for blanking");
        path = pattern;
    }
    ~PrivateDirectory() { rmdir(path.c_str()); }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // needs it.
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    std::string path;
};

bool isWriteOnceDvd(const String& mediumType) {
    return mediumType.equals("DVD-R") || mediumType.equals("DVD+R") || mediumType.equals("DVD+R_DL");
}

}  // namespace

void addGrowisofsArgs(BurnClient& client, WriterEntry& writer, Process& growisofs, DvdSource dvdSource,
                      int masterWriter) {
    const JobOptions& options = client.jobOptions();
    const MediumInfo& medium = writer.medium;
    // Either option asks for a disc written from its beginning. -M, which appends a session,
    // remains for a data session on a medium that is not blank: a used DVD+R gets -M, with
    // blankTOC it gets -Z, and images and copies get -Z whatever the medium holds.
    bool afresh = options.blankTOC || options.format;
    growisofs.addArg(dvdSource == DvdSource::kDataSession && !afresh && medium.status != MediumStatus::kBlank
                         ? "-M"
                         : "-Z");
    // The target has to follow -M or -Z directly. An image or a copy adds its source after "="; a
    // data session names the device alone, and its files come later with the mkisofs arguments.
    const String& device = writer.record().writerRawDevice;
    if (dvdSource == DvdSource::kImage)
        growisofs.addArg("%s=%s", device.cStr(), firstTrackPath(client).c_str());
    else if (dvdSource == DvdSource::kCopy && masterWriter < 0)
        throw new Exception("Internal error: no master drive to copy");
    else if (dvdSource == DvdSource::kCopy)
        growisofs.addArg("%s=%s", device.cStr(), gConfig.writers[masterWriter].writerRawDevice.cStr());
    else
        growisofs.addArg(device);
    // The words form one argument: a DVD+R_DL written afresh gets notray,tty,4gms, a DVD-R with
    // neither option gets notray alone.
    growisofs.addArg("-use-the-force-luke=notray%s%s", afresh ? ",tty" : "",
                     medium.mediumType.equals("DVD+R_DL") ? ",4gms" : "");
    if (laserOff(options)) growisofs.addArg("-dry-run");
    if (gConfig.getActiveBoolean("overburnSupport")) growisofs.addArg("-overburn");
    if (options.speed > 0) growisofs.addArg("-speed=%d", options.speed);
    // A write-once DVD stays appendable after growisofs unless told to close it; a job that did not
    // ask for a multi-session disc must get a closed one, as its CDs are.
    if (options.closeCD && isWriteOnceDvd(medium.mediumType)) growisofs.addArg("-dvd-compat");
    // The job's wish is not enough: a VIDEO_TS directory must lie directly below the session's
    // first entry.
    if (options.dvdVideo && dvdSource == DvdSource::kDataSession && hasVideoTS(firstTrackPath(client)))
        growisofs.addArg("-dvd-video");
}

bool runGrowisofs(BurnClient& client, WriterEntry& entry, DvdSource dvdSource, int masterWriter) {
    MediumInfo& medium = entry.medium;
    startRun(entry, kWriterWriting);
    client.sendf("HINT", "growisofs started");
    std::string what = dvdSource == DvdSource::kCopy ? "copy" : firstTrackPath(client);
    gLog.log(3, String::tmp + "ServerPro::growisofs " + what.c_str());
    Process growisofs(gConfig.getToolPath("growisofs"));
    addGrowisofsArgs(client, entry, growisofs, dvdSource, masterWriter);
    // The child inherits the environment as it is when it starts, so this has to precede both
    // branches below.
    setMkisofsVariable();
    if (dvdSource == DvdSource::kDataSession) {
        // Adds the mkisofs arguments and also starts growisofs, so growisofs' own options must all
        // be in place before it.
        addMkisofsArgs(client, growisofs, &entry);
    } else {
        growisofs.logArgs();
        saveOutput(client, growisofs);
        growisofs.start(nullptr, false);
    }
    const String& device = entry.record().writerRawDevice;
    GrowisofsParser parser;
    // Why the image tool growisofs ran failed, in its own words (growisofs itself says only
    // ":-( mkisofs -print-size failed: 1").
    MkisofsReason toolReason(gConfig.imageTool);
    bool reloaded = false;
    bool fixating = false;
    bool hungInFixation = false;
    for (;;) {
        char* line = nullptr;
        try {
            // The limit applies to one silent stretch, not to the whole run.
            line = growisofs.readLine(fixating ? gGrowisofsFixationSeconds : gGrowisofsSilenceSeconds);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            growisofs.terminate();
            if (!fixating) throw new Exception("growisofs timeout");
            // A silent fixation does not throw here: the loop ends, the capacity hint still goes
            // out, and the timeout is thrown below once the result is known not to be 0.
            hungInFixation = true;
            break;
        }
        if (line == nullptr) break;
        client.send("MKISOFS", String::tmp + line);
        // In a data session the output mixes growisofs' lines with those of the image tool. Lines
        // that begin like this are growisofs' own and must not be taken for the tool's reason.
        bool ownLine = strncmp(line, ":-", 2) == 0 || strncmp(line, "Executing ", 10) == 0 ||
                       strncmp(line, "About to execute ", 17) == 0;
        if (dvdSource == DvdSource::kDataSession && !ownLine) toolReason.take(line);
        GrowisofsLine facts = parser.parse(line);
        if (facts.stop != GrowisofsLine::kGoOn) {
            // The message is made from line before growisofs is stopped, and the guard owns it
            // should terminate throw. writeDvd recognises a failure worth another run by the words
            // "unable to open", so the two must stay in step.
            Exception* failure = facts.stop == GrowisofsLine::kUnableToOpen
                                     ? new Exception("unable to open %s", device.cStr())
                                     : new Exception("%s", line);
            ExceptionGuard guard(failure);
            growisofs.terminate();
            throw guard.release();
        }
        if (facts.trayReloaded) reloaded = true;
        if (facts.fixationStarted) {
            fixating = true;
            entry.percent = 0;
            entry.state = kWriterFixating;
            client.sendf("HINT", "fixating");
        }
        if (facts.hasNextSession) {
            // nextSession counts 2048-byte blocks, 512 to a MB: 512000 means 1000 MB in use and
            // leaves 2295104 - 512000 = 1783104 blocks.
            medium.blocksCurrent = medium.blocksTotal - facts.nextSession;
            gLog.log(2, String::tmp + facts.nextSession / 512 + " MB already in use");
        }
        if (facts.hasBytes) {
            client.sendf("HINT", "%s %f", "percentDone", static_cast<double>(facts.bytesPercent));
            entry.percent = static_cast<int>(facts.bytesPercent);
            // Shifting by 20 gives whole MB, dividing by 2048 gives blocks: a bytesTotal of
            // 1073741824 is 1024 MB or 524288 blocks, so 1770816 remain.
            entry.megabytesWritten = static_cast<int>(facts.bytesDone >> 20);
            entry.megabytesTotal = static_cast<int>(facts.bytesTotal >> 20);
            medium.blocksRemaining = medium.blocksTotal - static_cast<int>(facts.bytesTotal / 2048);
        }
        if (facts.hasExtents) {
            client.sendf("HINT", "%s", "percentDone 100");
            // An extent is 2 KB: 350000 extents make 700000 KB, logged as 683 MB.
            medium.imageKB = static_cast<int>(2 * facts.extents);
            medium.blocksRemaining = medium.blocksTotal - static_cast<int>(facts.extents);
            gLog.log(2, String::tmp + "mkisofs extentsWritten = " + medium.imageKB / 1024 + " MB");
        }
        if (facts.hasKByte) client.sendf("HINT", "KByte %lld", facts.kbyte);
        if (facts.hasPercent) {
            client.sendf("HINT", "%s %f", "percentDone", facts.percent);
            entry.percent = static_cast<int>(facts.percent);
            if (dvdSource == DvdSource::kCopy)
                gWriterTable[masterWriter].percent = static_cast<int>(facts.percent);
        }
    }
    // Twice the 2048-byte blocks gives KB: 2295104 blocks go out as 4590208. The hint precedes the
    // check of the result, so a run that fails by its exit status reports it too.
    client.sendf("HINT", "capacity %lld %lld %lld", 2LL * medium.blocksTotal, 2LL * medium.blocksCurrent,
                 2LL * medium.blocksRemaining);
    gLog.log(4, String::tmp + "blocks0 = " + medium.blocksTotal + ", blocks1 = " + medium.blocksCurrent +
                    ", blocks2 = " + medium.blocksRemaining);
    int result = growisofs.getResult();
    if (result == 0) return reloaded;
    gLog.log(1, String::tmp + "result of growisofs = " + result);
    // A fixation that never ended leaves a disc that was not closed.
    if (hungInFixation) throw new Exception("growisofs timeout");
    std::string why = toolReason.text().empty() ? "" : ": " + toolReason.text();
    if (!parser.lastError().empty())
        throw new Exception("growisofs [%s]%s", parser.lastError().c_str(), why.c_str());
    throw new Exception("growisofs failed%s", why.c_str());
}

bool writeDvd(BurnClient& client, WriterEntry& writer, DvdSource dvdSource, int masterWriter) {
    const MediumInfo& medium = writer.medium;
    // Formatting happens once, ahead of the retries. The job's option forces it on whatever medium
    // is there; otherwise a blank rewritable is formatted without force, and other media go
    // straight to growisofs.
    if (client.jobOptions().format)
        formatDvd(client, writer, true);
    else if (medium.status == MediumStatus::kBlank &&
             (medium.mediumType.equals("DVD+RW") || medium.mediumType.equals("DVD-RW")))
        formatDvd(client, writer, false);
    // Runs 1 and 2 may fail to open the device and be repeated; run 3 passes that failure on, and
    // any other failure ends the loop at once.
    for (int run = 1;; run++) {
        try {
            return runGrowisofs(client, writer, dvdSource, masterWriter);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            // A drive still busy with the previous run (or its tray) often opens on the next attempt.
            if (run == 3 || !e->message.startsWith("unable to open")) throw e.release();
            gLog.log(3, String::tmp + "ServerPro::growisofs retry " + run);
        }
    }
}

void blankDvd(BurnClient& client, WriterEntry& entry, const char* mode) {
    startRun(entry, kWriterBlanking);
    client.sendf("HINT", "growisofs started");
    gLog.log(3, String::tmp + "DVDplusRW::run_cdrecordBlank " + mode);
    const String& device = entry.record().writerRawDevice;
    Process growisofs(gConfig.getToolPath("growisofs"));
    growisofs.addArg("-Z");
    // Declared at this level so that the directory outlasts the reading loop; it stays null in
    // mode "all", which needs no files.
    std::unique_ptr<PrivateDirectory> empty;
    if (std::strcmp(mode, "all") == 0) {
        growisofs.addArg("%s=/dev/zero", device.cStr());
    } else {
        empty.reset(new PrivateDirectory);
        growisofs.addArg(device);
        growisofs.addArg("%s", empty->path.c_str());
    }
    growisofs.addArg("-use-the-force-luke");
    if (laserOff(client.jobOptions())) growisofs.addArg("-dry-run");
    if (client.jobOptions().speed > 0) growisofs.addArg("-speed=%d", client.jobOptions().speed);
    setMkisofsVariable();
    growisofs.logArgs();
    saveOutput(client, growisofs);
    growisofs.start(nullptr, false);
    for (;;) {
        char* line = nullptr;
        try {
            line = growisofs.readLine(gGrowisofsSilenceSeconds);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            growisofs.terminate();
            // growisofs has been stopped by now, so the directory is not removed under a running
            // one.
            throw new Exception("growisofs timeout");
        }
        if (line == nullptr) break;
        client.send("MKISOFS", String::tmp + line);
        GrowisofsLine facts = GrowisofsParser().parse(line);
        if (!facts.hasBytes) continue;
        client.sendf("HINT", "%s %f", "percentDone", static_cast<double>(facts.bytesPercent));
        entry.percent = static_cast<int>(facts.bytesPercent);
    }
    int result = growisofs.getResult();
    if (result == 0) return;
    gLog.log(1, String::tmp + "result of growisofs = " + result);
    throw new Exception("growisofs failed");
}
