#include "burn/parse/CdrdaoParser.h"

#include <cstdio>
#include <cstring>

#include "burn/parse/MediumInfo.h"

CdrdaoParser::CdrdaoParser(MediumInfo* medium) : medium(medium) {}

void CdrdaoParser::parse(const char* line) {
    lineKind = kOtherLine;
    int first = 0, second = 0;
    // " 1      DATA    4      00:00:00(     0)     45:49:12(206187)" (an audio track reads "AUDIO";
    // the lead-out line has no number in front)
    if (std::sscanf(line, "%d DATA %d", &first, &second) == 2) {
        if (first == 1 && medium != nullptr) medium->firstTrackData = true;
        return;
    }
    if (std::sscanf(line, "Wrote %d of %d MB", &first, &second) == 2) {
        int ring = 0, drive = 100;
        // "Wrote 17 of 18 MB (Buffers 100%  94%)." when the drive reports its buffer: the second
        // figure is the drive's, the first cdrdao's own ring buffer
        if (std::sscanf(line, "Wrote %*d of %*d MB (Buffers %d%% %d%%", &ring, &drive) != 2)
            // "Wrote 100 of 400 MB (Buffer  95%)." from a drive without READ BUFFER CAPACITY;
            // "Wrote 15 of 15 MB." for the lead-out of the raw driver gives none
            if (std::sscanf(line, "Wrote %*d of %*d MB (Buffer %d", &drive) != 1) drive = 100;
        writtenMB = first;
        totalMB = second;
        buffer = drive;
        lineKind = kProgressLine;
        return;
    }
    // "ERROR: Write data failed." ... "ERROR: Writing failed."
    if (std::strncmp(line, "ERROR: ", 7) == 0) lastErrorText.assign(line + 7);
}
