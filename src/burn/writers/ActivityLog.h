// The activity logs beside the main log, plain text files under the configured logDir:
//   "connects"            one line per finished connection
//   "sessions"            one line per finished burn (and an alarm mail when it failed)
//   "CDinfos"             one line per written medium
//   "lineStr/pidPPPP.NNN" the line buffer of every unrecognised command
//   accountId/YYYYMMDDHHMMSS.NNN  base names of the per-job tool output files
//
// Each connection owns one ActivityLog (BurnClient::activity()): its start time and the counter of
// its tool output files; what a burn leaves for its lines comes in a BurnRecord. The lines are
// appended with one write each; the connects lines under a process-wide lock, to the file that
// openConnectsLog opened after the configuration was read or the log was reopened (SIGHUP), or else
// opened for the line.
//
// Threads: logConnection runs on the connection's thread at its end; logSession on the thread that ran
// the burn; saveLineStr and jobLogName on any thread. A missing or unusable logDir setting throws (the
// configuration store's messages) from logSession, saveLineStr and jobLogName; logConnection never throws. A
// file that cannot be opened is skipped.
#pragma once

#include <atomic>
#include <ctime>

#include "core/String.h"

class BurnClient;

// What one finished burn leaves for the sessions and CDinfos lines, filled by the burn orchestration
// from the connection's job times and the writer table's medium record of the writer used.
struct BurnRecord {
    time_t sessionStart = 0;  // the session's duration runs from sessionStart to sessionEnd
    time_t sessionEnd = 0;
    time_t writerTaken = 0;  // when the job got its writer; 0: not taken
    long long sectorsWritten = 0;
    int sectorSize = 2048;
    // The medium: ATIP manufacturer (-2 when the ATIP named none), erasable or not, block counts, speed.
    int manufacturerIndex = -2;
    bool erasable = false;
    int blocksTotal = 0;
    int blocksCurrent = 0;
    int blocksRemaining = 0;
    int speed = 0;
};

// One finished burn as the status page's history takes it.
struct BurnHistoryEntry {
    const char* date;     // "YYYYMMDD"
    const char* time;     // "HH:MM:SS"
    const char* client;   // clientUserId + "@" + peerName
    long long kilobytes;  // written
    const char* result;
    const char* projectFrom;
    const char* projectTo;
    const char* projectLabel;
    const char* projectContents;
};

class ActivityLog {
  public:
    // Notes the connection's start.
    ActivityLog();

    time_t startTime() const { return started; }

    // The connects line: start time, accountId, duration and the bytes announced for upload. Never
    // throws; failures are dropped.
    void logConnection(const BurnClient& client);
    // Opens the connects file of the configuration just read and keeps it open until the next call;
    // called after every reading of the configuration and for SIGHUP (log rotation). Any thread;
    // never throws.
    static void openConnectsLog();

    // The sessions line, the error mail when result is not "OK" (any case) and the configuration names
    // an address (eMailOnError), the status history entry, and the CDinfos line.
    void logSession(const BurnClient& client, const char* text, const char* result, const BurnRecord& burn);

    // The file logDir/lineStr/pid%04d.%03d with the whole line buffer (lineBytes long); the bytes after
    // the line's end are written as zeros, so no earlier command line (a password) reaches the file.
    static void saveLineStr(const char* lineBuffer, int lineBytes);

    // logDir + "/" + accountId + "/" + when (0: now) as YYYYMMDDHHMMSS + "." + the next counter value of
    // this connection (three digits). A "/" in accountId becomes "_", and "", "." and ".." become "_", "__"
    // and "___", so the file stays below logDir. Any thread of the connection may call (the workers of
    // parallel copies, too). A new heap String.
    String* jobLogName(const BurnClient& client, time_t when);

    // Takes each finished burn for the status page; NULL (the default) until the status page sets it.
    static void (*statusHistory)(const BurnHistoryEntry& entry);

    // Local time as "YYYYMMDD HH:MM:SS" into text (at least 18 bytes).
    static void formatTimestamp(time_t when, char* text, int size);
    // logDir + "/" + name without trailing "/"; throws the configuration's lookup failures.
    static String* logPath(const char* name);

  private:
    time_t started;
    std::atomic<int> jobLogCounter{0};
};
