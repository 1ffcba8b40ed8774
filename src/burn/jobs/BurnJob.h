// A burn job: the copies of one session, burnt by the connection's own thread and by up to nine copy
// workers, each on a writer of its own, and the state those threads share.
//
//     burnSession(client);      // the body of "burnSession": ends with "OK cdrecord success" or throws
//
// The client owns one BurnJob (BurnClient::burnJob) for its connection; a job fills it at its start and
// clears its cancel flag at start and end. Threads: burnSession runs on the connection's own thread and
// starts the workers through the client (startCopyWorker); each worker runs runCopyJob for its key.
// The copy counters and the failure list change only under the process-wide copies lock; the done
// flags and the cancel flag are atomic. What the session holds (the kind letter and the track list) is
// read once on the connection's thread before any worker starts and only read afterwards, so no worker
// touches the Session itself.
//
// Failures are heap Exception*s. A failing copy is recorded in the activity logs, its writer released
// and its key removed from the writer queues; the connection's own failure becomes the command's
// error once every worker has finished. The workers' failures are logged and, when the connection's
// own copies succeeded, named to the client before the final reply (see burnSession).
#pragma once

#include <ctime>
#include <mutex>

#include "burn/writers/BurnJobState.h"

class BurnClient;
struct WriterEntry;

// The process-wide lock of every job's copy counters.
std::mutex& copiesLock();

// One line in the sessions and CDinfos logs for the copy just ended on writer, with what is known
// of its medium, and the writer's counters; kind (its letter in the line) and result "OK" or the
// failure, under the process-wide lock of every job's activity-log entries. A log that cannot be
// written is only logged: it never changes the copy's outcome.
void recordCopy(BurnClient& client, WriterEntry& writer, CopyKind kind, const char* result,
                time_t writerTaken);

// The whole job: throws "empty session" (nothing reserved), then burns the copies option's number of
// copies on up to that many writers that support the job's medium at its speed, and sends the final
// "OK cdrecord success". With several copies each finished copy is answered with code 101, tool +
// " success (copy n)". When a worker's copy failed but the connection's own did not, each failure is
// sent as the line "INFO copy failed: " + message and the final reply is "ERR " + n + " of " + copies +
// " copies failed", so a client never takes a partial job for a whole one.
void burnSession(BurnClient& client);

// One thread's share of the job under key (connection number * 100 + index): the writer hold
// (queue, reservation; release and removal from the queues in every case) and the copy loop on it.
void runCopyJob(BurnClient& client, int key);

// How often the connection's thread looks at its workers' done flags while it waits for them (tests
// shorten it).
extern int gWorkerPollMillis;  // 1000
