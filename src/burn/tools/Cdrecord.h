// Writing and blanking CDs with cdrecord on a writer the calling thread holds.
//
//     CdrecordSource source;
//     source.kind = CdrecordSource::kImageFile;
//     source.imagePath = imagePath;
//     writeWithCdrecord(client, writer, source);     // throws the last failure
//     blankWithCdrecord(client, writer, "fast");
//
// Progress goes into the writer's entry (state, percent, fifo) and to the client as hints; the
// client sees cdrecord's lines as "CDRECORD" lines. Failures are thrown as heap Exceptions: cdrecord's
// sense text of the first failed command (for example "power calibration area error"), "may not fit",
// "restartWithoutMulti", "can't read first writable address", "Hardware error. Try again!",
// "Trying to use high speed medium on low speed writer.", "cdrecord timeout" or
// "unknown cdrecord error". A failure never leaves cdrecord running: the Process destructor kills and
// reaps it. Called only by the thread that holds the writer.
#pragma once

#include <string>
#include <vector>

#include "burn/parse/CdrecordWriteParser.h"
#include "tools/Process.h"

class BurnClient;
struct JobOptions;
struct MediumInfo;
struct WriterEntry;

// A cdrecord run on writer index writer ("dev=" + its device first); its lines feed a write parser.
// readLine stops cdrecord and throws when a line must end the run.
class Cdrecord : public Process {
  public:
    // medium may be null (no medium facts are kept).
    Cdrecord(int writer, MediumInfo* medium);
    char* readLine(int timeoutSeconds) override;

    CdrecordWriteParser parser;
};

// What a session writes.
struct CdrecordSource {
    enum Kind {
        kImageFile,      // a data session from the image file imagePath
        kTrackFiles,     // the session's track files in order (".wav" first: an audio session)
        kImageOnTheFly,  // a data session of extents 2048-byte extents that mkisofs makes meanwhile
    };
    Kind kind = kImageFile;
    std::string imagePath;
    std::vector<std::string> tracks;
    bool trackInfo = false;  // the tracks have ".inf" files: CD-TEXT from them
    int extents = 0;
};

// Appends the write arguments after "dev=": the configured cdrecordArgs, overburn or "-tao",
// BURN-Free, "-dummy", gracetime, "-multi", the speed, "-v" and the tracks. Sets the parser's overburn
// with the job option. burnFree is the writer's BURN-Free capability.
void addCdrecordWriteArgs(Cdrecord& cdrecord, const JobOptions& options, bool burnFree,
                          const CdrecordSource& source);

// The "HINT capacity <total> <used> <free>" line (KiB) for cdrecord's "Blocks total:" line: the free
// blocks less what closing the session costs.
void sendCapacityHint(BurnClient& client, const MediumInfo& medium, const CdrecordWriteParser& parser);

// One write attempt of the session on writer. On the fly, mkisofs is started for the attempt
// and its messages are read while cdrecord writes; when either of the two fails the other is stopped
// and the failure that came first is thrown ("can't make CD-image" for mkisofs).
void writeWithCdrecordOnce(BurnClient& client, WriterEntry& writer, const CdrecordSource& source);
// Up to three attempts: a power calibration error ejects and reloads the tray before the second and
// third; "restartWithoutMulti" on the first attempt closes the disc (the job's closeCD) and retries.
void writeWithCdrecord(BurnClient& client, WriterEntry& writer, const CdrecordSource& source);
// Blanks the medium in writer with "blank=" + mode ("all", "fast" or "session").
void blankWithCdrecord(BurnClient& client, WriterEntry& writer, const char* mode);

// Seconds cdrecord may stay silent while writing (not fixating); tests shorten it.
extern int gCdrecordSilenceSeconds;
