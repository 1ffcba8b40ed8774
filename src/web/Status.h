// The status page's data and fragments: the history of finished burn sessions with its totals,
// and the HTML rows that replace the status markers of "/status.html" and the text of
// "/about.html".
//
// Ownership: one process-wide object, gStatus, created before main runs; it owns its history
// entries. Every builder returns a new heap String the caller owns.
//
// Threads: addHistory runs on the burning connection's thread, the builders on web connection
// threads, loadHistory at start-up before either. The history, the entry number and the session
// counters are guarded by the status lock, and so is the page counter; connection, writer and
// store values are read without their owners' locks, so a page may show a value that changes a
// moment later.
//
// Failures: the builders throw the configuration's lookup Exception* for a missing or mistyped
// item (showUsers, askForProjectInfo, historyLength, maxOpenSessions, maxOpenConnections); the
// page then ends unserved. Nothing in the status data changes on such a failure.
#pragma once

#include <mutex>

#include "core/String.h"

class HTTPRequest;
class StringBuffer;
struct BurnHistoryEntry;

class Status {
  public:
    static constexpr int kHistorySize = 100;

    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // Reads logDir/sessions (a missing or unreadable file leaves the history empty); the sessions
    // found count as "before start-up" and the current counters start at 0.
    void loadHistory();
    // One finished session. project holds initiator, addressee, project and contents (entries may be
    // NULL: empty). Texts from clients are shown HTML-escaped.
    void addHistory(const char* date, const char* time, const char* user, long long kilobytes,
                    const char* result, const char* const project[4]);

    String* connectionsTable();
    String* historyTable();
    String* statisticsTable();
    String* storeTable();
    // One row per writer: number, type, media, state (an icon and words: a medium wait says what it
    // waits for, "waiting for a blank CD-R"), progress (the medium wait's time left, or the percent
    // with the megabytes written of all and the time left), the fifo fill level while writing, and
    // the job (user, volume label, or the error the writer's last job failed with).
    String* writersTable();
    // "/status.json", the status page's live data, polled by its script:
    //   {"writers":[{"no":1,"state":"writing","user":"alice@pc","volume":"BACKUP","percent":40,
    //     "megabytesWritten":120,"megabytesTotal":300,"fifo":97,"secondsLeft":90,"waiting":"",
    //     "lastError":""}],
    //    "connections":{"open":1,"limit":10},"projects":{"open":0,"limit":3},"jobs":4}
    // state is one of free, reserved, blanking, creatingImage, writing, fixating, verifying, reading;
    // user is empty unless showUsers is on; waiting is "waiting for a blank CD-R" (a written, a
    // rewritable medium; the medium asked for) while a medium wait runs; secondsLeft is that wait's,
    // or the writing's by its pace so far; jobs counts the finished jobs of the history.
    String* statusJson();
    // One row per job waiting in a writer's queue or holding a writer (the job list, JobTable): id,
    // writer, kind, state (queued with the jobs ahead, or the writer's), owner (with showUsers on,
    // else "-"), medium, progress. A row saying so when there are none. The id of a job that can
    // still be cancelled is followed by "<!-- cancel ID -->" (JobCancel.h).
    String* jobsTable();
    // The built-in about document; setUpStatus installs it as the text of "/about.html".
    String* aboutPage();
    // Advances the page counter and replaces "@STATUSNO@" and the six table markers of page.
    void fillPage(StringBuffer& page);

    // Empties the history and every counter (tests).
    void clear();

    int historyEntries();
    int sessionsSinceStart();
    int megabytesSinceStart();
    int sessionsBeforeStart();
    int megabytesBeforeStart();

  private:
    std::mutex lock;  // the status lock
    String* history[kHistorySize];
    int historyCount;
    int historyDropped;
    int entryNumber;
    int sessionsOK;
    int megabytesOK;
    int sessionsBefore;
    int megabytesBefore;
    int statusPageCount;
};

extern Status gStatus;

// Start-up: loads the history, installs the status page hook and the activity log's history sink, and
// starts the status server when statusPortNo is not 0.
void setUpStatus();
