// What a session directory holds on disk, for a session that was not closed by its connection: the
// process ended (kill -9, a crash, power) while it was open, so its info file is the one of its last
// close (empty for a new session) and an upload may have been cut off.
//
// Ownership and threads: plain functions on a path; the caller makes sure no Session of the
// directory is open (the Store holds its lock, or the directory is being reopened). Nothing throws;
// what cannot be examined counts as nothing.
#pragma once

#include "spool/Store.h"

struct SessionContents {
    int files = 0;        // regular files and links inside the data entries
    int lastTrack = 0;    // the highest number of a "track" entry
    long long bytes = 0;  // sizes of the regular files, the info file not counted
};

// Deletes the leftovers of an interrupted upload (the file and the track being uploaded, a half-
// written info file), cuts a track that was growing back to its acknowledged length (the append
// marker), and measures what stays. Links are counted, never followed.
SessionContents recoverSessionDirectory(const char* dir);

// recoverSessionDirectory, and the counters recorded in the info file raised to what the directory
// holds; when they were behind, the info file is written anew, so that what it tells ("getSessionInfo")
// is what reopening the session finds ("openSession"). bytes is set to the size in bytes: what the
// directory holds, or the info file's count when that is more.
SessionInfo recoverSessionInfo(const char* dir, const SessionInfo& recorded, long long& bytes);
