/*
 * Runs one copy tool per call and turns its output into client messages and writer table entries.
 * Both copies go the same way: mark the target as writing, build the arguments, set the output
 * log, start the tool, then read lines until the output ends. The tool object's parser classifies
 * a line before the loop sees it, so the loop acts on lineKind and the parser's figures. The exit
 * status alone decides between success and an exception.
 */
#include "burn/tools/CdCopy.h"

#include <cstring>
#include <ctime>

#include "burn/parse/JobOptions.h"
#include "burn/tools/Cdrecord.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

// Both callers set the log after the arguments are complete and before start(). The name is a heap
// String that this function frees.
void saveOutput(BurnClient& client, Process& process) {
    std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
    process.setOutputLog(name->cStr());
}

// A speed of 0 means the client set none, and the configured default applies.
int speedArg(const JobOptions& options) {
    return options.speed > 0 ? options.speed : gConfig.getActiveInt("defaultSpeed");
}

// Either side can switch the laser off; a job cannot switch it on against the configuration.
bool laserOff(const JobOptions& options) {
    return options.laserOff || !gConfig.laser;
}

// The writing state of the target at the start of a copy run.
void startWriting(WriterEntry& entry) {
    // Percent and fifo are set afresh here, so the entry does not show the figures of an earlier
    // run.
    entry.busySince = time(nullptr);
    entry.fifo = 100;
    entry.percent = 0;
    entry.state = kWriterWriting;
}

// Reports a copy's progress to the client, the target's entry and the master's, since both drives
// are busy with it. A total of 0 counts as 100 percent, which avoids the division; 350 of 700
// gives 50.
void showProgress(BurnClient& client, WriterEntry& target, int written, int total, int fifo) {
    client.sendf("HINT", "Track 01: %d of %d", written, total);
    int percent = total == 0 ? 100 : written * 100 / total;
    target.percent = percent;
    target.megabytesWritten = written;
    target.megabytesTotal = total;
    target.fifo = fifo;
    gWriterTable[client.burnJob().masterWriter].percent = percent;
}

}  // namespace

Cdrdao::Cdrdao(MediumInfo* medium) : Process(gConfig.getToolPath("cdrdao")), parser(medium) {}

char* Cdrdao::readLine(int timeoutSeconds) {
    char* line = Process::readLine(timeoutSeconds);
    // Parsed before the line is handed back, so lineKind and the megabyte figures belong to the
    // line the caller holds.
    if (line != nullptr) parser.parse(line);
    return line;
}

void run_cdrdaoCopy(BurnClient& client, WriterEntry& target) {
    const JobOptions& options = client.jobOptions();
    startWriting(target);
    gLog.log(4, "Server::run_cdrdaoCopy");
    Cdrdao cdrdao(&target.medium);
    cdrdao.addArg("copy");
    // Skips cdrdao's pause before writing.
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
    cdrdao.addArg(target.record().writer);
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
    // The parser's text goes through "%s", so a percent sign in the tool's message is not taken
    // for a format.
    const String& error = cdrdao.parser.lastError();
    throw new Exception("%s", error.length() > 0 ? error.cStr() : "cdrdao failed");
}

void run_cdrecordCopy(BurnClient& client, WriterEntry& target) {
    const JobOptions& options = client.jobOptions();
    startWriting(target);
    MediumInfo& medium = target.medium;
    gLog.log(4, "Server::run_cdrecordCopy");
    Cdrecord cdrecord(target.index(), &medium);
    cdrecord.addArgs(gConfig.getActiveValue("cdrecordArgs").cStr());
    // Needs both the configuration's consent and a target drive marked as capable.
    if (gConfig.getActiveBoolean("useBurnFree") && target.burnFree) cdrecord.addArg("driveropts=burnfree");
    if (laserOff(options)) cdrecord.addArg("-dummy");
    ConfigItem& gracetime = gConfig.getItem("gracetime");
    int grace = gConfig.getActiveInt("gracetime");
    // The argument is passed only when the configured value differs from the item's default;
    // otherwise cdrecord keeps its own.
    if (grace != static_cast<Integer*>(gracetime.defaultValue)->intValue())
        cdrecord.addArg("gracetime=%d", grace);
    // Leaves the disc open for a further session.
    if (!options.closeCD) cdrecord.addArg("-multi");
    cdrecord.addArg("speed=%d", speedArg(options));
    cdrecord.addArg("-v");
    cdrecord.addArg("-isosize");
    // The master's raw device stands where a track file would; -isosize before it makes cdrecord
    // take the length from the ISO 9660 file system found there.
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
            // The target's figures start over for the fixation; the master's percent keeps its
            // last value.
            target.fifo = 100;
            target.percent = 0;
            target.state = kWriterFixating;
        }
    }
    // The closing hint waits for a zero exit status, so a failed run does not announce a closed
    // disc.
    if (cdrecord.getResult() == 0) {
        if (medium.closed) client.sendf("HINT", "CD was closed");
        return;
    }
    const char* text = parser.firstErrorText();
    throw new Exception("%s", text != nullptr ? text : "unknown cdrecord error");
}
