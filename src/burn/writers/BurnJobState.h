// The state of a burn job that its threads and its tools share: one record per connection
// (BurnClient::burnJob), filled when a job starts. The jobs themselves are in jobs/BurnJob.h.
//
// Threads: the copy counters and the failure list change only under the process-wide copies lock
// (jobs/BurnJob.h); the done flags and the cancel flag are atomic. What the session holds (the kind
// letter and the track list) is read once on the connection's thread before any worker starts and
// only read afterwards.
#pragma once

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

class BurnClient;

// What a job's session holds, and what a copy of it wrote. The underlying value is the copy's letter
// in the activity logs' sessions lines (copyKindLetter), which stored logs are read by.
enum class CopyKind : char {
    kUnknown = '?',   // before the session was read
    kSession = 'S',   // a data session (its directory)
    kAudio = 'A',     // audio tracks
    kImage = 'I',     // other track files
    kDvd = 'D',       // a copy written on a DVD, whatever the session held
    kDiscCopy = 'C',  // a disc copy on a CD
};

inline char copyKindLetter(CopyKind kind) {
    return static_cast<char>(kind);
}

// What a DVD write puts on the medium.
enum class DvdSource {
    kCopy,         // the disc in the master drive of a disc copy
    kDataSession,  // the session's first track entry, a directory
    kImage,        // the session's first track entry, an image or other track file
};

struct BurnJob {
    // Threads burning one job at most: the connection's own and nine workers.
    static constexpr int kMaxParallel = 10;

    time_t start = 0;  // also the publisher time of the job's images
    // Under copiesLock():
    int copiesLeft = 0;                 // copies not started yet
    int copiesDone = 0;                 // copies finished, for the numbered replies
    std::vector<std::string> failures;  // the messages of the copies that failed
    std::atomic<int> parallel{0};       // threads burning the job; lines carry a writer prefix above 1
    std::atomic<bool> done[kMaxParallel] = {};  // entry k: worker k has finished
    std::atomic<bool> cancelled{false};         // the client cancelled a wait of the job
    // What the session holds: kSession, kAudio or kImage; kUnknown before it is known.
    CopyKind kind = CopyKind::kUnknown;
    std::string firstTrack;                  // the path of the first entry
    std::vector<std::string> tracks;         // every entry's path in order (track files)
    bool trackInfo = false;                  // audio tracks with ".inf" files: the disc gets CD-TEXT
    DvdSource dvdSource = DvdSource::kCopy;  // what the DVD tools write of the session
    int masterWriter = -1;                   // a disc copy's master drive (writer index); -1 outside a copy
};

// Reads what the open session holds into the client's burn job: the kind letter, the first entry (the
// root of a data session's file tree, which is what its images hold) and the track files. On the
// connection's thread; throws "empty session" when the session has no entry.
void readSessionContent(BurnClient& client);
