/*
 * Runs dvd+rw-mediainfo on the writer's raw device and reduces its report to a medium type and a
 * blank flag. The parser gathers facts across lines, so each run needs a fresh one. They reach the
 * writer's entry only after the output ends, so a timeout leaves the entry's medium as it was.
 */
#include "burn/tools/DvdMediumInfo.h"

#include <cstring>

#include "burn/parse/JobOptions.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Object.h"
#include "tools/Process.h"

// Passed to readLine for each line, here and in formatDvd, so it bounds the silence between lines,
// not the whole run.
int gDvdToolSilenceSeconds = 120;

namespace {

bool contains(const char* line, const char* text) {
    return std::strstr(line, text) != nullptr;
}

}  // namespace

// Nothing resets blank once it is set. Only the first "Track State:" line can set it: on a disc
// whose first track is complete, a later blank track doesn't count.
void DvdMediumInfoParser::parse(const char* line) {
    if (contains(line, "non-DVD media mounted")) {
        // ":-( non-DVD media mounted, exiting..."
        mediumType = "CD-R";
    } else if (contains(line, "Mounted Media:")) {
        // " Mounted Media:         1Ah, DVD+RW", " Mounted Media:         14h, DVD-RW Sequential"
        static const char* const words[][2] = {
            {"1Ah, DVD+RW", "DVD+RW"}, {"1Bh, DVD+R", "DVD+R"}, {"2Bh, DVD+R D", "DVD+R_DL"},
            {"DVD-RAM", "DVD-RAM"},    {"DVD-RW", "DVD-RW"},    {"DVD-R", "DVD-R"},
        };
        // The first match wins, so order matters: "14h, DVD-RW Sequential" also contains "DVD-R"
        // and must meet "DVD-RW" first. An unlisted type leaves mediumType unchanged.
        for (const auto& word : words) {
            if (!contains(line, word[0])) continue;
            mediumType = word[1];
            break;
        }
    } else if (contains(line, "Disc status:")) {
        // " Disc status:           blank"
        if (contains(line, "blank")) blank = true;
    } else if (contains(line, "Track State:")) {
        // " Track State:           blank", " Track State:           invisible incremental"
        if (++trackStates == 1 && contains(line, "blank")) blank = true;
    }
}

void readDvdMediumInfo(BurnClient& client, WriterEntry& entry) {
    if (gConfig.getActiveBoolean("simulation")) {
        const String& medium = client.jobOptions().medium;
        // A job that names no medium keeps the type already in the entry.
        if (medium.length() > 0) entry.medium.mediumType.assign(medium);
        return;
    }
    gLog.log(3, "ServerPro::run_DVDplusRW_mediainfo");
    Process mediainfo(gConfig.getToolPath("dvd+rw-mediainfo"));
    mediainfo.addArg(entry.record().writerRawDevice);
    std::unique_ptr<String> output(client.activity().jobLogName(client, 0));
    mediainfo.setOutputLog(output->cStr());
    mediainfo.logArgs();
    mediainfo.start(nullptr, false);
    DvdMediumInfoParser parser;
    for (;;) {
        char* line = nullptr;
        try {
            line = mediainfo.readLine(gDvdToolSilenceSeconds);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            mediainfo.terminate();
            throw new Exception("run_DVDplusRW_mediainfo timeout");
        }
        if (line == nullptr) break;
        client.send("MKISOFS", String::tmp + line);
        parser.parse(line);
    }
    // Without a recognised type the entry keeps its earlier one, while the status is overwritten
    // on every completed run.
    if (parser.mediumType != nullptr) entry.medium.mediumType.assign(parser.mediumType);
    entry.medium.status = mediumStatusOf(parser.blank);
    int result = mediainfo.getResult();
    // A nonzero result is only logged; the facts stored above stay.
    if (result != 0) gLog.log(1, String::tmp + "result of dvd+rw-mediainfo = " + result);
}
