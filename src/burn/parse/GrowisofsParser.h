// What one line of growisofs' output (its own report, the device's notices and, for a data session, the
// messages of the mkisofs it runs) tells a DVD write: a failure that must end the run, the error text
// that explains a failed result, the tray reload, the start of the fixation, the blocks already in use
// before a further session, and the progress in bytes, in extents or in percent.
//
//     GrowisofsParser parser;
//     while (char* line = growisofs.readLine(timeout)) {
//         GrowisofsLine facts = parser.parse(line);
//         if (facts.stop != GrowisofsLine::kGoOn) { growisofs.terminate(); throw ...; }
//         ...
//     }
//
// Pure: no I/O and no exceptions. One object per growisofs run, used by the thread that runs it.
#pragma once

#include <string>

struct GrowisofsLine {
    enum Stop {
        kGoOn = 0,
        kUnableToOpen,  // the device cannot be opened: the run may be tried again
        kAborting,      // growisofs gave up before writing: the whole line is the failure
        kUseZ,          // a further session on a medium without one: the whole line is the failure
    };
    Stop stop = kGoOn;
    bool trayReloaded = false;
    bool fixationStarted = false;
    // "-C a,b" of a further session: b, the first block the new session is written to.
    bool hasNextSession = false;
    int nextSession = 0;
    // "done/total" bytes: the percent of them (whole numbers), the bytes done and the total.
    bool hasBytes = false;
    long long bytesPercent = 0;
    long long bytesDone = 0;
    long long bytesTotal = 0;
    // "n extents written": n.
    bool hasExtents = false;
    long long extents = 0;
    // A leading number followed by a blank: twice that number, the "KByte" hint.
    bool hasKByte = false;
    long long kbyte = 0;
    // A leading decimal percentage of mkisofs, rescaled to the part of it this session writes.
    bool hasPercent = false;
    double percent = 0;
};

class GrowisofsParser {
  public:
    // One line without its end character.
    GrowisofsLine parse(const char* line);

    // The last ":-( ", ":-[ " or "FATAL: " line without that prefix; empty when none came.
    const std::string& lastError() const { return error; }

  private:
    std::string error;
    // The mkisofs percentage that stands for 0 of this session's own progress: a further session's
    // mkisofs counts the old session's blocks first. Negative until the first percentage after "-C".
    double base = 0.0;
};
