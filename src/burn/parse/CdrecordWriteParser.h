// The facts a write or blank run of cdrecord prints besides the SCSI trace and medium figures that
// CdrecordParser already reads: track sizes and progress, the fifo level, the announced speed with
// the estimated end of writing and length of the fixation, the start of the fixation, and the lines
// that must end the run ("Last chance to quit" on a disc that cannot take another session, a
// hardware error, a drive too slow for the medium).
//
//     CdrecordWriteParser parser(&entry.medium);
//     parser.overburn = jobAllowsOverburn;
//     while (char* line = cdrecord.readLine(3600))
//         if (const char* stop = parser.parse(line, time(nullptr))) { cdrecord.terminate(); throw ...; }
//
// Pure: no I/O and no exceptions; a line that must end the run makes parse return the failure
// message, and the caller stops cdrecord and throws it. One object per cdrecord run, used by the
// thread that runs it; the MediumInfo it fills belongs to that thread's held writer.
#pragma once

#include <ctime>

#include "burn/parse/CdrecordParser.h"

struct MediumInfo;

class CdrecordWriteParser {
  public:
    // Blocks of lead-in and lead-out a first session needs, and a further one.
    static constexpr int kFirstSessionOverhead = 11250;
    static constexpr int kNextSessionOverhead = 6750;
    static constexpr int kDefaultFixationSeconds = 150;

    enum LineKind { kOtherLine = 0, kBlocksLine = 1, kTrackProgressLine = 2 };

    // medium may be null; then no medium figure is recorded and no session check is made.
    // now is the clock at construction (the start of every time figure).
    CdrecordWriteParser(MediumInfo* medium, time_t now);

    // Takes one output line (without its "\n") read at time now. Returns null, or the message of the
    // failure that must end the run.
    const char* parse(const char* line, time_t now);

    // The SCSI command trace and the medium-query facts of the same run.
    const CdrecordParser& trace() const { return scsi; }

    // The sense text of the first failed command; when none failed: "may not fit" once that warning
    // came without overburning, else null.
    const char* firstErrorText() const;

    // Megabytes written of all tracks so far and the sum of the announced track sizes.
    void progressMB(int& written, int& total) const {
        written = doneMB + currentMB;
        total = totalMB;
    }
    // The medium is written from its start (no earlier session): its lead-in and lead-out are longer.
    bool firstSession() const;

    bool overburn = false;  // set by the caller when the job allows overburning
    LineKind lineKind = kOtherLine;
    bool fixating = false;
    bool mayNotFit = false;
    int fifo = 0;
    int doneMB = 0;
    int currentMB = 0;
    int totalMB = 0;
    time_t writeStart;
    time_t writeEnd;
    int fixationSeconds = kDefaultFixationSeconds;

  private:
    CdrecordParser scsi;
    MediumInfo* medium;

    void startingToWrite(const char* line, int speed, time_t now);
};

// The percent of a fixation after ticks silent seconds, for an estimate of fixationSeconds (0 or less
// counts as 240 seconds); never above 100.
int fixationPercent(int ticks, int fixationSeconds);

// The percent of a blank run after elapsedSeconds: mode is cdrecord's "blank=" word, speed the
// medium's announced speed (1 when not above 0), blocksTotal its capacity (0 unknown). The estimate
// is generous by a fifth; a blank that takes longer shows 99.0 until cdrecord ends.
double blankPercent(const char* mode, int speed, int blocksTotal, long elapsedSeconds);
