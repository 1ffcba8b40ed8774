/*
 * Drives cdrecord for writing and blanking. writeWithCdrecord repeats single attempts; an attempt
 * builds the arguments, optionally connects an ImagePipe as standard input, starts the tool and
 * lets followWrite read it to the end. Cdrecord::readLine passes each line through the parser,
 * which updates the writer's MediumInfo, and the loops copy the results to the client and the
 * writer's entry. Timeouts are used as a clock: while the tool is silent in fixation or blanking,
 * they drive an estimated percentage. Failures travel as heap exceptions whose text also selects
 * the retry.
 */
#include "burn/tools/Cdrecord.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "burn/parse/JobOptions.h"
#include "burn/tools/ImagePipe.h"
#include "burn/tools/MediumInspection.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/MonotonicClock.h"
#include "core/Object.h"

// Longest silence, in seconds, accepted outside a running fixation; after it followWrite gives up
// with "cdrecord timeout".
int gCdrecordSilenceSeconds = 3600;

namespace {

// Silent seconds of a fixation after which it counts as hung.
constexpr int kMaxFixationTicks = 600;

void saveOutput(BurnClient& client, Process& process) {
    std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
    process.setOutputLog(name->cStr());
}

int speedArg(const JobOptions& options) {
    return options.speed > 0 ? options.speed : gConfig.getActiveInt("defaultSpeed");
}

// Adds the argument only when the configured value differs from the item's default, so cdrecord
// otherwise keeps its own.
void addGracetime(Process& process) {
    ConfigItem& item = gConfig.getItem("gracetime");
    int value = gConfig.getActiveInt("gracetime");
    if (value != static_cast<Integer*>(item.defaultValue)->intValue()) process.addArg("gracetime=%d", value);
}

// A timeout is known by its exact message, so nextLine has to throw the same word as
// Process::readLine. With another text the progress estimates would end as failures.
bool isTimeout(const Exception& e) {
    return std::strcmp(e.message.cStr(), "timeout") == 0;
}

// Uses the first error the parser kept, not the last; later messages are often mere consequences.
void throwFailure(const Cdrecord& cdrecord) {
    const char* text = cdrecord.parser.firstErrorText();
    throw new Exception("%s", text != nullptr ? text : "unknown cdrecord error");
}

// How long a failed cdrecord lets mkisofs show that it failed first.
constexpr int kImageFailureGraceMillis = 1000;

// cdrecord's next line, reading mkisofs' messages (pipe, may be null) while waiting for it; throws
// "timeout" as readLine does, and mkisofs' failure.
char* nextLine(Cdrecord& cdrecord, ImagePipe* pipe, int timeoutSeconds) {
    // Fixed once for the whole wait, so a talkative mkisofs cannot keep putting off cdrecord's
    // timeout.
    long long deadline = monotonicMillis() + static_cast<long long>(timeoutSeconds) * 1000;
    // poll sees only the descriptor. A line already read into the process's buffer would go
    // unnoticed there, so the buffer is asked first. Without a pipe, or once its messages have
    // ended, the plain readLine below does all the waiting.
    while (pipe != nullptr && pipe->messagesFd() >= 0 && !cdrecord.hasBufferedLine()) {
        long long left = deadline - monotonicMillis();
        if (left < 0) left = 0;
        pollfd fds[2] = {{cdrecord.stdoutFd(), POLLIN, 0}, {pipe->messagesFd(), POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left));
        // A signal only interrupts the wait; the next round computes the time still left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw new Exception("timeout");
        if (ready < 0) break;
        // Any event counts, also a hang-up, so the end of either stream wakes the loop. mkisofs'
        // messages are drained first, even when cdrecord has output too.
        if (fds[1].revents != 0) pipe->drain();
        if (fds[0].revents != 0) break;
    }
    return cdrecord.readLine(timeoutSeconds);
}

}  // namespace

Cdrecord::Cdrecord(int writer, MediumInfo* medium)
    : Process(gConfig.getToolPath("cdrecord")), parser(medium, time(nullptr)) {
    addArg(String::tmp + "dev=" + gConfig.writers[writer].writer);
}

char* Cdrecord::readLine(int timeoutSeconds) {
    char* line = Process::readLine(timeoutSeconds);
    if (line == nullptr) return nullptr;
    // A non-null answer is the reason to stop the run. The tool is terminated before the exception
    // leaves, so the handlers do not meet a cdrecord that is still writing.
    if (const char* stop = parser.parse(line, time(nullptr))) {
        terminate();
        throw new Exception("%s", stop);
    }
    return line;
}

// Adds the general options first and those of the source last, because track names must follow the
// options that apply to them. Image sources return early; what remains after them is a list of
// track files.
void addCdrecordWriteArgs(Cdrecord& cdrecord, const JobOptions& options, bool burnFree,
                          const CdrecordSource& source) {
    cdrecord.addArgs(gConfig.getActiveValue("cdrecordArgs").cStr());
    if (options.overburn) {
        cdrecord.addArgs(gConfig.getActiveValue("overburnSupportArgs").cStr());
        // The parser has to know as well, since it judges cdrecord's messages during the write.
        // Overburning also rules out the -tao below.
        cdrecord.parser.overburn = true;
    } else if (!options.dao && gConfig.getActiveBoolean("cdrecordWantsTAO")) {
        cdrecord.addArg("-tao");
    }
    if (gConfig.getActiveBoolean("useBurnFree") && burnFree) cdrecord.addArg("driveropts=burnfree");
    if (options.laserOff || !gConfig.laser) cdrecord.addArg("-dummy");
    addGracetime(cdrecord);
    if (!options.closeCD) cdrecord.addArg("-multi");
    cdrecord.addArg("speed=%d", speedArg(options));
    cdrecord.addArg("-v");
    if (source.kind == CdrecordSource::kImageFile) {
        cdrecord.addArg("-data");
        cdrecord.addArg("%s", source.imagePath.c_str());
        return;
    }
    // For example, 300 extents give tsize=300s and padsize=212s; with 512 or more no padding is
    // added.
    if (source.kind == CdrecordSource::kImageOnTheFly) {
        // cdrecord must know the size before the image exists; it pads a short image to 512 extents.
        cdrecord.addArg("tsize=%ds", source.extents);
        // Makes cdrecord wait for data on standard input before it opens the drive.
        cdrecord.addArg("-waiti");
        if (512 - source.extents > 0) cdrecord.addArg("padsize=%ds", 512 - source.extents);
        cdrecord.addArg("-data");
        cdrecord.addArg("-");
        return;
    }
    // The first track's name decides for the whole list whether it is written as audio or as data.
    // An empty list falls into the data branch.
    if (!source.tracks.empty() && source.tracks[0].find(".wav") != std::string::npos) {
        cdrecord.addArg("-pad");
        if (options.dao) cdrecord.addArg("-dao");
        if (options.useInfFiles || source.trackInfo) {
            cdrecord.addArg("-text");
            cdrecord.addArg("-useinfo");
        }
    } else {
        cdrecord.addArg("-data");
        cdrecord.addArg("padsize=64s");
    }
    for (const std::string& track : source.tracks) cdrecord.addArg("%s", track.c_str());
}

// Converts blocks to kilobytes by way of 512-byte units: a sector size of 2048 gives k = 4, so
// 1000 blocks become 4 * 1000 / 2 = 2000. The free figure first loses the overhead of the session
// and stops at 0, so the client gets no negative capacity.
void sendCapacityHint(BurnClient& client, const MediumInfo& medium, const CdrecordWriteParser& parser) {
    int overhead = parser.firstSession() ? CdrecordWriteParser::kFirstSessionOverhead
                                         : CdrecordWriteParser::kNextSessionOverhead;
    int free = medium.blocksRemaining - overhead;
    if (free < 0) free = 0;
    long long k = medium.sectorSize / 512;
    client.sendf("HINT", "capacity %lld %lld %lld", k * medium.blocksTotal / 2, k * medium.blocksCurrent / 2,
                 k * free / 2);
}

namespace {

// Reads cdrecord to its end and mirrors what it says in the entry and in hints. The entry's state
// and percent also steer the loop itself, because they choose the next timeout.
void followWrite(BurnClient& client, WriterEntry& entry, Cdrecord& cdrecord, ImagePipe* pipe) {
    MediumInfo& medium = entry.medium;
    CdrecordWriteParser& parser = cdrecord.parser;
    int ticks = 0;
    int lostDevice = 0;
    for (;;) {
        // Once the percentage reaches 100, by estimate or by cdrecord's own report, the wait
        // returns to the long silence limit.
        bool fixationRunning = entry.state == kWriterFixating && entry.percent < 100;
        char* line = nullptr;
        try {
            line = nextLine(cdrecord, pipe, fixationRunning ? 1 : gCdrecordSilenceSeconds);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            // Other failures pass through unchanged, among them the parser's stop texts that
            // writeWithCdrecord compares.
            if (!isTimeout(*e)) throw e.release();
            // Fixation prints nothing until it is done; its progress is estimated per silent second.
            if (!fixationRunning || ++ticks > kMaxFixationTicks) throw new Exception("cdrecord timeout");
            // ticks counts silent seconds, not elapsed time; a line that arrives in between adds
            // nothing.
            int percent = fixationPercent(ticks, parser.fixationSeconds);
            entry.percent = percent;
            client.sendf("HINT", "%s %d", "percentDone", percent);
            if (percent >= 100)
                gLog.log(5, String::tmp + "Fixating percent = " + percent);
            else if (gLog.topicEnabled("fixating"))
                gLog.logTopic("fixating", "percent = %d", percent);
            continue;
        }
        if (line == nullptr) break;
        client.send("CDRECORD", String::tmp + line);
        bool first = parser.firstSession();
        if (parser.lineKind == CdrecordWriteParser::kBlocksLine) {
            sendCapacityHint(client, medium, parser);
        } else if (parser.lineKind == CdrecordWriteParser::kTrackProgressLine) {
            int written = 0, total = 0;
            parser.progressMB(written, total);
            client.sendf("HINT", "Track 01: %d of %d", written, total);
            // A total of 0 counts as finished, which avoids the division.
            entry.percent = total == 0 ? 100 : 100 * written / total;
            entry.megabytesWritten = written;
            entry.megabytesTotal = total;
            entry.fifo = parser.fifo;
        } else if (std::strncmp(line, "Fixating...", 11) == 0) {
            entry.fifo = 100;
            // Needed for the estimate too: a finished track leaves 100 here, and with that value
            // fixationRunning would stay false.
            entry.percent = 0;
            entry.state = kWriterFixating;
            client.sendf("HINT", "fixating");
        } else if (std::strncmp(line, "Fixating time:", 14) == 0) {
            // cdrecord's own report replaces the estimate, however far that had come.
            entry.percent = 100;
            client.sendf("HINT", "%s %d", "percentDone", 100);
            gLog.log(5, String::tmp + "Fixating speed = " + medium.speed + (first ? ", first session" : "") +
                            (medium.erasable ? ", RW" : "") + ", estimated = " + parser.fixationSeconds);
        } else if (std::strstr(line, "No such device or address.") != nullptr &&
                   std::strstr(line, "Cannot send SCSI cmd via ioctl") != nullptr) {
            // The drive dropped off the bus: one rescan may bring it back; after that the attempt ends.
            lostDevice++;
            // Ten such lines pass without action, the eleventh triggers the rescan and the twelfth
            // ends the reading. Other lines in between do not reset the count.
            if (lostDevice == 11) rescanScsi(entry);
            if (lostDevice >= 12) break;
        }
    }
    // Also reached after the break above, so the exit status still decides how a lost drive ends.
    if (cdrecord.getResult() != 0) throwFailure(cdrecord);
    if (medium.closed) client.sendf("HINT", "CD was closed");
}

}  // namespace

// Makes one attempt with a fresh process and a fresh parser, so no error text or progress of an
// earlier attempt carries over. The MediumInfo belongs to the entry and does carry over.
void writeWithCdrecordOnce(BurnClient& client, WriterEntry& entry, const CdrecordSource& source) {
    MediumInfo& medium = entry.medium;
    entry.busySince = time(nullptr);
    entry.fifo = 100;
    entry.percent = 0;
    entry.state = kWriterWriting;
    gLog.log(4, "Server::run_cdrecord2");
    Cdrecord cdrecord(entry.index(), &medium);
    addCdrecordWriteArgs(cdrecord, client.jobOptions(), entry.burnFree, source);
    // Declared after cdrecord and therefore destroyed before it, also when an exception leaves the
    // function.
    std::unique_ptr<ImagePipe> pipe;
    if (source.kind == CdrecordSource::kImageOnTheFly) {
        pipe = std::make_unique<ImagePipe>(client, entry);
        // Standard input has to be set before start(), which launches the tool with it.
        cdrecord.setStdin(pipe->imageReader());
    }
    cdrecord.logArgs();
    saveOutput(client, cdrecord);
    cdrecord.start(nullptr, false);
    try {
        followWrite(client, entry, cdrecord, pipe.get());
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        // mkisofs failing by itself starves cdrecord: its failure is the one to report.
        if (pipe && pipe->failsWithin(kImageFailureGraceMillis))
            throw new Exception(String::tmp + pipe->failureMessage().c_str());
        // Without a pipe, or with an mkisofs that did not fail in time, cdrecord's own exception
        // goes on.
        throw e.release();
    }
    while (pipe && pipe->messagesFd() >= 0) pipe->drain();
}

// Repeats the write for two failures that a new attempt can cure, with at most three attempts in
// all. Both are recognised by message text, so rewording those messages would disable the retry.
void writeWithCdrecord(BurnClient& client, WriterEntry& writer, const CdrecordSource& source) {
    for (int attempt = 1;; attempt++) {
        try {
            writeWithCdrecordOnce(client, writer, source);
            return;
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            if (attempt < 3 && std::strstr(e->message.cStr(), "power calibration area error") != nullptr) {
                // Ejecting and loading makes the drive take up the medium anew before the next
                // calibration. This is done after attempts 1 and 2; the third failure is thrown.
                eject(writer);
                loadTray(writer);
            } else if (attempt == 1 && e->message.equals("restartWithoutMulti")) {
                // Changes the job's own options, so the next attempt omits -multi and the setting
                // remains after the write. A second request of this kind is thrown.
                client.jobOptions().closeCD = true;
            } else {
                throw e.release();
            }
        }
        gLog.log(3, String::tmp + "Server::run_cdrecord() retry " + attempt);
    }
}

// Blanks the medium in the given cdrecord mode. It needs no source or pipe, so it reads the tool
// directly and estimates progress whenever a second passes without output.
void blankWithCdrecord(BurnClient& client, WriterEntry& entry, const char* mode) {
    MediumInfo& medium = entry.medium;
    entry.fifo = 100;
    entry.percent = 0;
    entry.state = kWriterBlanking;
    gLog.log(4, "Server::run_cdrecordBlank");
    Cdrecord cdrecord(entry.index(), &medium);
    cdrecord.addArg("blank=%s", mode);
    addGracetime(cdrecord);
    cdrecord.addArg("speed=%d", speedArg(client.jobOptions()));
    cdrecord.addArg("-v");
    cdrecord.logArgs();
    saveOutput(client, cdrecord);
    cdrecord.start(nullptr, false);
    // The estimate uses elapsed time, because seconds in which lines arrive cause no timeout and
    // would be lost to a counter.
    time_t start = time(nullptr);
    for (;;) {
        char* line = nullptr;
        try {
            line = cdrecord.readLine(1);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            // A timeout is just the signal to refresh the percentage; the loop runs until
            // cdrecord's output ends.
            if (!isTimeout(*e)) throw e.release();
            // Speed and size are read from medium each time, since the parser may have updated
            // them from lines that came meanwhile.
            double percent = blankPercent(mode, medium.speed, medium.blocksTotal, time(nullptr) - start);
            client.sendf("HINT", "%s %f", "percentDone", percent);
            entry.percent = static_cast<int>(percent);
            continue;
        }
        if (line == nullptr) break;
        client.send("CDRECORD", String::tmp + line);
    }
    if (cdrecord.getResult() != 0) throwFailure(cdrecord);
    // The estimate may have stopped short of the end, so success sets the full value explicitly.
    client.sendf("HINT", "%s %f", "percentDone", 100.0);
    entry.percent = 100;
    // Set only after a zero exit status; a failed run leaves the status as it was.
    medium.status = MediumStatus::kBlank;
}
