#include "burn/tools/MediumInspection.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "burn/parse/CdrecordParser.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/Cdrecord.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "tools/Process.h"
#include "tools/RootGate.h"
#include "tools/VerifyTool.h"

int gMediumSecondMillis = 1000;
// A help page of the server's own web interface, beside the configuration error pages.
const char* const kTrayHelpLink = "/config/error/tray.html";

namespace {

void sleepSeconds(int seconds) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long long>(seconds) * gMediumSecondMillis));
}

// A cdrecord run on a writer: "dev=" + its device first, the given arguments after it. Its lines
// pass the writing parser, so a line that dooms any cdrecord run (a drive too slow for the medium, a
// hardware error) stops the query too and is thrown.
class CdrecordRun {
  public:
    CdrecordRun(int writer, MediumInfo* medium) : process(writer, medium) {}
    // Output into the connection's next tool output file.
    void saveOutput(BurnClient& client) {
        std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
        process.setOutputLog(name->cStr());
    }
    void start() {
        process.logArgs();
        process.start(nullptr, false);
    }
    // The next line after the parser saw it; null at the end of the output.
    char* next() { return process.readLine(kQueryTimeoutSeconds); }
    int finish() {
        while (next() != nullptr) {
        }
        return process.getResult();
    }
    int run() {
        start();
        return finish();
    }
    const CdrecordParser& facts() const { return process.parser.trace(); }

    Cdrecord process;
};

// The inquiry with its SCSI trace ("-inq -V"), recording only the command facts.
class Inquiry : public CdrecordRun {
  public:
    explicit Inquiry(int writer) : CdrecordRun(writer, nullptr) {
        process.addArg("-inq");
        process.addArg("-V");
    }
};

}  // namespace

int noDisc(WriterEntry& writer, bool openTray) {
    for (int attempt = 0; attempt < 20; attempt++) {
        Inquiry inquiry(writer.index());
        int rc = inquiry.run();
        const CdrecordParser* facts = &inquiry.facts();
        if (facts->hasNoSuchDevice()) {
            rescanScsi(writer);
            eject(writer);
            continue;
        }
        gLog.logTopic("Server::noDisc()", "1 %d", rc);
        if (rc == 0 && facts->testUnitReadyOK()) return 0;
        gLog.logTopic("Server::noDisc()", "2");
        if (facts->mediumNotPresent() && facts->trayClosed()) {
            // A tray that was closed a moment ago gets a second look before it is opened.
            if (attempt == 0) {
                gLog.logTopic("Server::noDisc()", "5");
                sleepSeconds(1);
                continue;
            }
            if (openTray) eject(writer);
        }
        gLog.logTopic("Server::noDisc()", "3");
        if (facts->becomingReady()) {
            gLog.logTopic("Server::noDisc()", "4");
            sleepSeconds(2);
            continue;
        }
        return 1;
    }
    return 1;
}

void eject(WriterEntry& writer) {
    try {
        Inquiry inquiry(writer.index());
        inquiry.run();
        const CdrecordParser* facts = &inquiry.facts();
        // An open, empty tray stays as it is: the user is about to put a medium in.
        if (facts->noMediumTrayOpen()) return;
    } catch (Exception* raw) {
        ExceptionGuard ignored(raw);
    }
    CdrecordRun run(writer.index(), nullptr);
    run.process.addArg("-eject");
    if (run.run() != 0)
        throw new Exception(String::tmp + "Cannot open tray", String::tmp + " " + kTrayHelpLink);
}

void loadTray(WriterEntry& writer) {
    CdrecordRun run(writer.index(), nullptr);
    run.process.addArg("-load");
    run.run();
}

void ejectSource(int masterWriter) {
    try {
        CdrecordRun run(masterWriter, nullptr);
        run.process.addArg("-eject");
        run.run();
    } catch (Exception* raw) {
        ExceptionGuard ignored(raw);
        gLog.log(3, String::tmp + "ejectSource: " + ignored->message);
    }
}

void rescanScsi(WriterEntry& writer) {
    // Only drives reached through SCSI emulation vanish from the bus and come back by a rescan.
    if (std::strstr(writer.record().writerRawDevice.cStr(), "scd0") == nullptr) return;
    gLog.log(3, "running ZAZizedOrez -scsi...");
    String gate(gConfig.getActiveValue("rootGatePath"));
    RootGate::rescanScsi(gate.cStr());
    for (int i = 0; i < 30; i++) {
        Inquiry inquiry(writer.index());
        if (inquiry.run() == 0) break;
        sleepSeconds(1);
    }
    gLog.log(5, "running ZAZizedOrez -scsi... done");
}

void readATIP(BurnClient& client, WriterEntry& writer) {
    gLog.log(5, "Server::readATIP()");
    CdrecordRun run(writer.index(), &writer.medium);
    run.process.addArg("-atip");
    run.saveOutput(client);
    run.run();
}

void readCdrecordTOC(BurnClient& client, WriterEntry& entry) {
    gLog.log(5, "Server::readTOC() start");
    CdrecordRun run(entry.index(), &entry.medium);
    run.process.addArg("-toc");
    run.saveOutput(client);
    run.start();
    bool blank = true;
    while (char* line = run.next()) {
        bool burnFree = false;
        if (CdrecordParser::isTrackLine(line))
            blank = false;
        else if (CdrecordParser::parseDriverFlags(line, burnFree))
            entry.burnFree = burnFree;
    }
    run.process.getResult();
    entry.medium.status = mediumStatusOf(blank);
    gLog.log(5, String::tmp + "Server::readTOC() isBlank = " + (blank ? 1 : 0));
}

void readTrackTOC(BurnClient& client, WriterEntry& entry) {
    gLog.log(5, "ServerPro::readTOC() start");
    CdrecordRun run(entry.index(), &entry.medium);
    run.process.addArg("-toc");
    run.saveOutput(client);
    run.start();
    bool blank = true;
    entry.medium.msinfoStart = -1;
    while (char* line = run.next()) {
        bool burnFree = false;
        int start = 0;
        if (CdrecordParser::isTrackLine(line)) {
            blank = false;
            // The last numbered track wins: it starts the last session.
            if (CdrecordParser::parseTrackStart(line, start)) entry.medium.msinfoStart = start;
        } else if (CdrecordParser::parseDriverFlags(line, burnFree)) {
            entry.burnFree = burnFree;
        }
    }
    run.process.getResult();
    // The DVD tools tell blank DVDs apart themselves; cdrecord's listing of one says little.
    if (!entry.medium.mediumType.startsWith("DVD")) entry.medium.status = mediumStatusOf(blank);
    gLog.log(5, String::tmp + "ServerPro::readTOC() isBlank = " +
                    (entry.medium.status == MediumStatus::kBlank ? 1 : 0));
}

void readMsinfo(BurnClient& client, WriterEntry& entry) {
    CdrecordRun run(entry.index(), nullptr);
    run.process.addArg("-msinfo");
    run.saveOutput(client);
    run.start();
    int start = 0, next = 0;
    bool found = false;
    // "0,12345" is the only line on standard output; a warning on the merged error stream may come
    // first, so the first line of that form counts rather than the first line.
    while (char* line = run.next())
        if (!found) found = CdrecordParser::parseMsinfo(line, start, next);
    run.process.getResult();
    if (found && start > next) throw new Exception("invalid session offset");
    if (!found) start = next = 0;
    entry.medium.msinfoStart = start;
    entry.medium.msinfoNext = next;
    client.sendf("HINT", "msinfo %d %d", 2 * start, 2 * next);
}

bool isMediumAcceptable(BurnClient& client, WriterEntry& entry, const MediumPolicy& policy) {
    gLog.log(5, "Server::isMediumOK()");
    if (!client.jobOptions().rejectWithoutUserID) return true;
    try {
        policy.readTOC(client, entry);
    } catch (Exception* raw) {
        ExceptionGuard ignored(raw);
    }
    if (entry.medium.status == MediumStatus::kBlank) return true;
    gLog.log(5, "not empty -> eject");
    client.sendf("HINT", "not empty -> eject");
    eject(entry);
    return false;
}

void readISOHeader(BurnClient& client, WriterEntry& entry) {
    gLog.log(5, "Server::readISOHeader() start");
    Process verify(gConfig.getToolPath("verify"));
    VerifyTool::addHeaderArgs(verify, entry.medium.msinfoStart, entry.record().writerRawDevice.cStr());
    std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
    verify.setOutputLog(name->cStr());
    verify.logArgs();
    verify.start(nullptr, false);
    String preparer;
    while (char* line = verify.readLine(kQueryTimeoutSeconds))
        if (VerifyTool::parsePreparer(line, preparer)) entry.medium.preparerId.assign(preparer);
    verify.getResult();
    gLog.log(5, "Server::readISOHeader() end");
}

String* getSupportedMedia() {
    static const int dvdMedia[] = {kMediumDVDR,      kMediumDVDRW,  kMediumDVDPlusR,
                                   kMediumDVDPlusRW, kMediumDVDRAM, kMediumDVDPlusRDL};
    String list;
    for (int w = 0; w < gConfig.writerCount; w++) {
        for (int medium : dvdMedia) {
            if (gConfig.writers[w].speeds[medium] == 0) continue;
            String word = String::tmp + kMediumWords[medium] + ", ";
            if (list.indexOf(word.cStr()) < 0) list.append(word);
        }
    }
    // Without the separator after the last word.
    String* result = list.length() > 2 ? list.substring(0, list.length() - 2) : new String();
    gLog.log(5, String::tmp + "getSupportedMedia(): <" + *result + ">");
    return result;
}
