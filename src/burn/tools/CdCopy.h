// Copying a master CD onto the CD in another writer, the CD tools' copy (WriterTools.h): on the fly by
// cdrdao, or by cdrecord reading the master's raw device as an ISO 9660 image (-isosize). The master is
// the burn job's masterWriter, a drive the job has reserved as a reader.
//
// Progress goes into the target's entry (state writing, then fixating; percent and fifo) and the
// master's percent, and to the client as "Track 01" hints; the tools' lines reach it as "CDRECORD"
// lines and the connection's next tool output file. Threads: the thread that holds the target.
// Failures are heap Exception*s: cdrdao's last error line (or "cdrdao failed"), cdrecord's as for a
// burn (Cdrecord.h), the process runner's and the configuration store's messages; a failure never
// leaves the tool running.
#pragma once

#include "burn/parse/CdrdaoParser.h"
#include "tools/Process.h"

class BurnClient;
struct WriterEntry;

// A cdrdao run whose lines feed a CdrdaoParser for the target's MediumInfo.
class Cdrdao : public Process {
  public:
    explicit Cdrdao(MediumInfo* medium);
    char* readLine(int timeoutSeconds) override;

    CdrdaoParser parser;
};

// One cdrdao copy from the master drive to writer; throws cdrdao's last error line, or "cdrdao
// failed", when it does not end with 0.
void run_cdrdaoCopy(BurnClient& client, WriterEntry& writer);
// One cdrecord copy of the master drive's data track to writer; fails like a cdrecord burn.
void run_cdrecordCopy(BurnClient& client, WriterEntry& writer);
