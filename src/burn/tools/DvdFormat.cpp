#include "burn/tools/DvdFormat.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "burn/tools/DvdMediumInfo.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "tools/Process.h"

namespace {

// dvd+rw-format's exit status for a medium that is no DVD±RW, DVD-RAM or BD-RE: 128 + EMEDIUMTYPE.
constexpr int kNotRewritable = 128 + 124;

}  // namespace

DvdFormatLine DvdFormatLine::parse(const char* line) {
    DvdFormatLine facts;
    double value = 0;
    if (std::sscanf(line, "* formatting %lf", &value) == 1) {
        // "* formatting 12.3%" (the terminal form redrawn with backspaces reads the same line by line)
        facts.hasPercent = true;
        facts.percent = value;
    }
    const char* error = std::strstr(line, ":-( ");
    if (error == nullptr) error = std::strstr(line, ":-[ ");
    if (error != nullptr) {
        // "* formatting 85.5|:-[ CLOSE SESSION failed with SK=5h/ASC=30h/ACQ=10h]: Wrong medium type"
        // ":-( mounted media doesn't appear to be DVD±RW, DVD-RAM or BD-RE"
        facts.hasError = true;
        facts.error.assign(error + 4);
    }
    return facts;
}

void formatDvd(BurnClient& client, WriterEntry& entry, bool force) {
    entry.fifo = 100;
    entry.percent = 0;
    entry.state = kWriterWriting;
    entry.busySince = time(nullptr);
    client.sendf("HINT", "dvd-format started");
    gLog.log(3, "ServerPro::run_DVDplusRW_format");
    Process format(gConfig.getToolPath("dvd+rw-format"));
    if (force) format.addArg("-force");
    format.addArg(entry.record().writerRawDevice);
    format.logArgs();
    std::unique_ptr<String> output(client.activity().jobLogName(client, 0));
    format.setOutputLog(output->cStr());
    format.start(nullptr, false);
    std::string lastError;
    for (;;) {
        char* line = nullptr;
        try {
            line = format.readLine(gDvdToolSilenceSeconds);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            format.terminate();
            throw new Exception("run_DVDplusRW_format timeout");
        }
        if (line == nullptr) break;
        client.send("MKISOFS", String::tmp + line);
        DvdFormatLine facts = DvdFormatLine::parse(line);
        if (facts.hasPercent) {
            client.sendf("HINT", "%s %f", "percentDone", facts.percent);
            entry.percent = static_cast<int>(facts.percent);
        }
        if (facts.hasError) lastError = facts.error;
    }
    int result = format.getResult();
    if (result == 0) return;
    gLog.log(1, String::tmp + "result of dvd+rw-format = " + result);
    // A medium left half formatted, or a drive that cannot be opened or holds nothing, fails the
    // write that would follow; its own message would hide why.
    if (result == kNotRewritable) return;
    if (!lastError.empty()) throw new Exception("dvd+rw-format [%s]", lastError.c_str());
    throw new Exception("dvd+rw-format failed");
}
