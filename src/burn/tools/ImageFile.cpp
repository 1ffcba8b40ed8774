/*
 * Runs mkisofs for the open session and follows its messages until they end, passing them to the
 * client and keeping size and percent in the writer's entry. With images on the fly it asks for
 * the size alone, which may come among the messages or on a standard output of its own;
 * readPrintedSize covers the second case after the message loop.
 */
#include "burn/tools/ImageFile.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

namespace {

// The size -print-size writes on standard output when that has a pipe of its own ("1649", from
// genisoimage and xorrisofs alike): the extents, or -1 when the output is no bare number.
long long readPrintedSize(Process& mkisofs) {
    int fd = mkisofs.stdoutFd();
    if (fd < 0) return -1;
    std::string text;
    char buffer[256];
    // The cap keeps unexpected long output from filling memory; a size needs a few digits.
    while (text.size() < 4096) {
        struct pollfd wait = {fd, POLLIN, 0};
        int ready = poll(&wait, 1, kMkisofsTimeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        // Both an expired wait and a failed poll end here; run_mkisofs stops mkisofs and reports
        // "mkisofs timeout".
        if (ready <= 0) throw new Exception("timeout");
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The line end is stripped first because a bare number is expected: "1649\n" is passed as
    // "1649".
    return MkisofsParser::printedSize(text.c_str());
}

}  // namespace

void run_mkisofs(BurnClient& client, WriterEntry& entry) {
    client.requireOpenSession();
    entry.percent = 0;
    entry.state = kWriterCreatingImage;
    gLog.log(2, String::tmp + "Server::run_mkisofs " + client.jobSession()->getDirectory().cStr());

    Process mkisofs(gConfig.getToolPath("mkisofs"));
    bool printSize = gConfig.imageOnTheFly;
    // Has to come before addMkisofsArgs, which also starts the process.
    if (printSize) mkisofs.addArg("-print-size");
    addMkisofsArgs(client, mkisofs, &entry);
    MkisofsParser parser(gConfig.imageTool);
    MkisofsReason reason(gConfig.imageTool);
    try {
        while (char* line = mkisofs.readLine(kMkisofsTimeoutSeconds)) {
            client.sendf("MKISOFS", "%s", line);
            reason.take(line);
            MkisofsLine facts = parser.parse(line);
            // xorrisofs tells the size only as -print-size's bare number; in a merged output it
            // comes among the messages.
            long long printed = printSize ? MkisofsParser::printedSize(line) : -1;
            // Keeps the value within int and skips 0 and the -1 that stands for no size.
            if (printed > 0 && printed <= 0x7fffffff)
                entry.medium.extentsScheduled = static_cast<int>(printed);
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
        if (printSize) {
            // Read after the messages have ended: the number is short enough to wait in the pipe
            // without blocking mkisofs.
            long long printed = readPrintedSize(mkisofs);
            if (printed > 0 && printed <= 0x7fffffff)
                entry.medium.extentsScheduled = static_cast<int>(printed);
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        mkisofs.terminate();
        throw new Exception("mkisofs timeout");
    }
    if (mkisofs.getResult() != 0) throw new Exception(String::tmp + reason.failureMessage().c_str());
}
