// What an on-the-fly copy run of cdrdao prints that the copy needs: whether track 1 of the master is
// a data track (a copy is verified only then), the progress of the write with the drive's buffer
// fill, and the last error line, which names the failure when cdrdao ends with an error.
//
//     CdrdaoParser parser(&entry.medium);
//     while (char* line = cdrdao.readLine(0)) {
//         parser.parse(line);
//         if (parser.lineKind == CdrdaoParser::kProgressLine) show(parser.writtenMB, parser.totalMB);
//     }
//
// Pure: no I/O and no exceptions. One object per cdrdao run, used by the thread that runs it; the
// MediumInfo it marks belongs to that thread's held writer (the copy's target).
#pragma once

#include "core/String.h"

struct MediumInfo;

class CdrdaoParser {
  public:
    enum LineKind { kOtherLine = 0, kProgressLine = 1 };

    // medium may be null; then the data-track fact is not recorded.
    explicit CdrdaoParser(MediumInfo* medium);

    // Takes one output line (without its line end).
    void parse(const char* line);

    // The text of the last "ERROR: " line without that prefix; empty when none came.
    const String& lastError() const { return lastErrorText; }

    LineKind lineKind = kOtherLine;
    int buffer = 100;  // drive buffer fill of the last progress line, percent
    int writtenMB = 0;
    int totalMB = 0;

  private:
    MediumInfo* medium;
    String lastErrorText;
};
