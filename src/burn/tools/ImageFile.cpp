#include "burn/tools/ImageFile.h"

#include "burn/parse/MkisofsParser.h"
#include "burn/tools/ImageStream.h"
#include "burn/tools/MkisofsArgs.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/String.h"
#include "spool/Session.h"
#include "tools/Process.h"

void run_mkisofs(BurnClient& client) {
    WriterEntry& entry = findWriter();
    client.requireOpenSession();
    entry.percent = 0;
    entry.state = kWriterCreatingImage;
    gLog.log(2, String::tmp + "Server::run_mkisofs " + client.jobSession()->getDirectory().cStr());

    Process mkisofs(gConfig.getToolPath("mkisofs"));
    if (gConfig.imageOnTheFly) mkisofs.addArg("-print-size");
    addMkisofsArgs(client, mkisofs);
    MkisofsParser parser;
    MkisofsReason reason;
    try {
        while (char* line = mkisofs.readLine(kMkisofsTimeoutSeconds)) {
            client.sendf("MKISOFS", "%s", line);
            reason.take(line);
            MkisofsLine facts = parser.parse(line);
            if (facts.hasExtentsScheduled) entry.medium.extentsScheduled = facts.extentsScheduled;
            if (facts.hasExtentsWritten) {
                entry.medium.imageKB = static_cast<int>(facts.imageKB);
                gLog.logInfo("mkisofs extentsWritten = %d MB", entry.medium.imageKB / 1024);
            }
            if (facts.hasKByte) client.sendf("HINT", "KByte %lld", facts.kbyte);
            if (facts.hasPercent) {
                client.sendf("HINT", "%s %f", "percentDone", facts.percent);
                entry.percent = static_cast<int>(facts.percent);
            }
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        mkisofs.terminate();
        throw new Exception("mkisofs timeout");
    }
    if (mkisofs.getResult() != 0) throw new Exception(String::tmp + reason.failureMessage().c_str());
}
