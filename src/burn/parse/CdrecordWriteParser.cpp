#include "burn/parse/CdrecordWriteParser.h"

#include <cstdio>
#include <cstring>

#include "burn/parse/MediumInfo.h"

namespace {

bool contains(const char* line, const char* text) {
    return std::strstr(line, text) != nullptr;
}

}  // namespace

CdrecordWriteParser::CdrecordWriteParser(MediumInfo* medium, time_t now)
    : writeStart(now), writeEnd(now), scsi(medium), medium(medium) {}

bool CdrecordWriteParser::firstSession() const {
    return medium != nullptr && medium->blocksCurrent == medium->blocksTotal;
}

const char* CdrecordWriteParser::firstErrorText() const {
    if (const String* text = scsi.firstErrorText()) return text->cStr();
    return mayNotFit ? "may not fit" : nullptr;
}

const char* CdrecordWriteParser::parse(const char* line, time_t now) {
    lineKind = kOtherLine;
    int a = 0, b = 0, c = 0, d = 0;
    // "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 14587" (the figures themselves
    // are the medium query's)
    if (std::sscanf(line, "Blocks total: %d Blocks current: %d Blocks remaining: %d", &a, &b, &c) == 3) {
        scsi.parse(line);
        lineKind = kBlocksLine;
        return nullptr;
    }
    // "wodim: Cannot read first writable address"
    if (contains(line, "Cannot read first writable address")) return "can't read first writable address";
    // "Fixating..."
    if (std::strncmp(line, "Fixating...", 11) == 0) {
        fixating = true;
        return nullptr;
    }
    // "Last chance to quit, starting real write in    0 seconds. Operation starts."
    if (contains(line, "Last chance to quit")) {
        if (mayNotFit) return "may not fit";
        // A session left open needs room for the lead-in and lead-out of one more session; without
        // it the disc could never be read, so the run is restarted to close the disc.
        if (medium != nullptr && !medium->closed && medium->blocksRemaining < kFirstSessionOverhead)
            return "restartWithoutMulti";
        return nullptr;
    }
    // "wodim: WARNING: Data may not fit on current disk."
    if (contains(line, "may not fit on current disk")) {
        mayNotFit = !overburn;
        return nullptr;
    }
    // "Re-load disk and hit <CR>"
    if (contains(line, "Re-load disk and hit <CR>")) return "Hardware error. Try again!";
    // "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session."
    if (std::sscanf(line, "Starting to write CD/DVD at speed %d", &a) == 1) {
        if (medium != nullptr) startingToWrite(line, a, now);
        return nullptr;
    }
    // "Track 01: data   674 MB        " / "Track 02: audio    42 MB        "
    if (std::sscanf(line, "Track %d: audio %d", &a, &b) == 2 ||
        std::sscanf(line, "Track %d: data %d", &a, &b) == 2) {
        totalMB += b;
        return nullptr;
    }
    // "Track 01:    2 of  674 MB written (fifo 100%) [buf  98%]  10.4x." ("Track 01:    0 of  674 MB
    // written." before the fifo is running)
    int n = std::sscanf(line, "Track %d: %d of %d MB written (fifo %d", &a, &b, &c, &d);
    if (n >= 3) {
        lineKind = kTrackProgressLine;
        if (b == c) {
            doneMB += b;
            currentMB = 0;
        } else {
            currentMB = b;
        }
        fifo = n == 4 ? d : 100;
        return nullptr;
    }
    // "wodim: Trying to use high speed medium on low speed writer."
    if (contains(line, "Trying to use high speed medium on low speed writer."))
        return "Trying to use high speed medium on low speed writer.";
    scsi.parse(line);
    return nullptr;
}

void CdrecordWriteParser::startingToWrite(const char* line, int speed, time_t now) {
    if (speed <= 0) speed = 1;
    medium->speed = speed;
    if (contains(line, "multi session")) medium->closed = false;
    if (contains(line, "single session")) medium->closed = true;
    writeStart = now;
    int overhead = firstSession() ? kFirstSessionOverhead : kNextSessionOverhead;
    writeEnd = now + 9 + (medium->blocksCurrent - medium->blocksRemaining + overhead) / 75 / speed;
    fixationSeconds = (overhead / 75 / speed) * (medium->erasable ? 220 : 140) / 100;
}

int fixationPercent(int ticks, int fixationSeconds) {
    if (fixationSeconds <= 0) fixationSeconds = 240;
    int percent = 100 * ticks / fixationSeconds;
    return percent > 100 ? 100 : percent;
}

double blankPercent(const char* mode, int speed, int blocksTotal, long elapsedSeconds) {
    if (speed <= 0) speed = 1;
    long expected = 4800;
    if (std::strstr(mode, "fast") != nullptr)
        expected = 240 / speed + 9;
    else if (blocksTotal > 0)
        expected = blocksTotal / 75 / speed + 9;
    expected = expected * 12 / 10;
    double percent = elapsedSeconds * 100.0 / static_cast<double>(expected);
    return percent >= 100.0 ? 99.0 : percent;
}
