// The facts the medium queries read from cdrecord's output: the SCSI command trace of "-V" (which
// commands finished cleanly, which reported sense data, whether the tray is open and a medium
// present), the medium's figures from "-atip" and "-toc", and the single lines of "-toc" and
// "-msinfo" that the queries look at.
//
//     CdrecordParser parser(&entry.medium);   // or nullptr: only the SCSI facts are kept
//     while (char* line = cdrecord.readLine(0)) parser.parse(line);
//     if (parser.testUnitReadyOK()) ...
//
// Pure: no I/O, no exceptions. One object per cdrecord run, used by the thread that runs it; the
// MediumInfo it fills belongs to that thread's held writer.
#pragma once

#include "core/String.h"

struct MediumInfo;

class CdrecordParser {
  public:
    static constexpr int kTestUnitReady = 0;  // SCSI operation code of TEST UNIT READY
    static constexpr int kNoMediumCode = 0x3A;

    // medium may be null; then no medium figure is recorded.
    explicit CdrecordParser(MediumInfo* medium);

    // Takes one output line (without its "\n").
    void parse(const char* line);

    // TEST UNIT READY finished without sense data at least once.
    bool testUnitReadyOK() const { return commands[kTestUnitReady].okCount > 0; }
    // TEST UNIT READY's last sense code says no medium is present.
    bool mediumNotPresent() const { return commands[kTestUnitReady].senseCode == kNoMediumCode; }
    // TEST UNIT READY's last sense data says the drive is becoming ready (code 4, qualifier 1).
    bool becomingReady() const {
        return commands[kTestUnitReady].senseCode == 4 && commands[kTestUnitReady].senseQualifier == 1;
    }
    bool trayClosed() const { return trayOpen == 0; }
    bool noMediumTrayOpen() const { return noMedium && trayOpen == 1; }
    bool hasNoSuchDevice() const { return noSuchDevice; }
    bool cannotReadTOC() const { return tocUnreadable; }
    bool cannotReadSessionOffset() const { return sessionOffsetUnreadable; }
    // The parenthesised sense text of the first / last command that reported sense data; null when
    // no command did.
    const String* firstErrorText() const;
    const String* lastErrorText() const;

    // "track:   1 lba:         0 (        0) 00:02:00 ..." of "-toc": a line of the track listing
    // (the lead-out "track:lout" included).
    static bool isTrackLine(const char* line);
    // The start block of a numbered track line; false for the lead-out and other lines.
    static bool parseTrackStart(const char* line, int& start);
    // "Driver flags   : MMC-3 SWABAUDIO BURNFREE ": true with burnFree set from the flag list.
    static bool parseDriverFlags(const char* line, bool& burnFree);
    // "0,12345" of "-msinfo": true with both numbers set.
    static bool parseMsinfo(const char* line, int& start, int& next);

  private:
    struct Command {
        int senseKey = -1;
        int senseCode = 0;
        int senseQualifier = 0;
        String text;
        int okCount = 0;
    };
    Command commands[256];
    MediumInfo* medium;
    int firstFailed = -1;
    int current = -1;
    int lastFailed = -1;
    int senseKey = 0;
    int trayOpen = -1;  // 1 open, 0 closed, -1 unknown
    bool noMedium = false;
    bool noSuchDevice = false;
    bool tocUnreadable = false;
    bool sessionOffsetUnreadable = false;

    void senseCodeLine(const char* line, int code, int qualifier);
};
