/*
 * Runs the verify tool over a burned disc with the digest list found beside the session's entry,
 * and turns its output into hints, log lines and one outcome. Lines that aren't empty go to the
 * client first; each line is then sorted as progress, a failure, the count of equal files or,
 * failing these, the latest unrecognised text. The outcome is decided only once the output has
 * ended.
 */
#include "burn/tools/DigestVerification.h"

#include <sys/stat.h>

#include <string>

#include "burn/tools/Verification.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/FileDigests.h"
#include "tools/Process.h"
#include "tools/VerifyTool.h"

namespace {

// Failures quoted in the exception text; with five, three are named and " and 2 more" follows.
constexpr int kNamedFailures = 3;

// Cuts the entry at its last slash: "a/b/c" gives directory "a/b", and a bare "c" gives ".".
std::string digestFileOf(const char* sessionEntry) {
    std::string entry(sessionEntry);
    size_t slash = entry.rfind('/');
    std::string directory = slash == std::string::npos ? "." : entry.substr(0, slash);
    return directory + "/" + FileDigests::kFileName;
}

}  // namespace

void verifyClientDigests(BurnClient& client, WriterEntry& entry, const char* sessionEntry) {
    std::string list = digestFileOf(sessionEntry);
    struct stat st;
    if (stat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    int writer = entry.index();
    entry.percent = 0;

    Process tool(gConfig.getToolPath("verify"));
    VerifyTool::addDigestArgs(tool, gConfig.getWriterInt(writer, "CD"), list.c_str(),
                              gConfig.writers[writer].writerRawDevice.cStr());
    tool.logArgs();
    std::unique_ptr<String> logName(client.activity().jobLogName(client, 0));
    tool.setOutputLog(logName->cStr());
    tool.start(nullptr, false);

    int failures = 0;
    // -1 means no count of equal files has been read, which keeps it apart from a real count of 0.
    int equal = -1;
    String failed;
    String last;
    bool cancelled = false;
    while (char* line = tool.readLine(0)) {
        if (*line != '\0') client.sendf("VOVedovov", "%s", line);
        int megabytes, second;
        if (VerifyTool::parseProgress(line, megabytes, second)) {
            // "350 MB, 100"
            int percent = verifyPercent(megabytes, entry.medium);
            client.sendf("HINT", "%s %d", "percentDone", percent);
            entry.percent = percent;
        } else if (VerifyTool::isErrorLine(line)) {
            // "error: docs/a.txt differs from the client's file"
            gLog.log(2, line);
            if (++failures <= kNamedFailures) {
                if (failures > 1) failed.append("; ");
                failed.append(VerifyTool::digestFailure(line));
            }
        } else if (!VerifyTool::parseDigestsEqual(line, equal)) {
            last.assign(line);
        }
        // After a cancel the loop reads on until the tool's output ends; the flag keeps cancel
        // from being called again.
        if (!cancelled && client.isCommandCancelled()) {
            gLog.log(5, "cancelling VOVedovov...");
            tool.cancel();
            cancelled = true;
        }
    }
    int result = tool.getResult();
    // Tested before the failures, so a cancelled run stays quiet even if differing files were
    // already counted.
    if (VerifyTool::isNoMedium(last.cStr()) || cancelled) return;
    if (failures > kNamedFailures)
        failed.append(String::tmp + " and " + (failures - kNamedFailures) + " more");
    if (failures > 0) throw new Exception(String::tmp + "verify failed: " + failed);
    // Exit status 0 isn't enough: without the count line the run still fails, with the last
    // unrecognised line as message.
    if (result != 0 || equal < 0) throw new Exception(last);
    client.sendf("HINT", "verified: %d files equal to yours", equal);
}
