// The writer table: what every thread knows about each configured writer right now. Entry i
// describes writer i of the configuration's writer records (see config/WriterRecord.h).
//
// Threads and ownership: the table is a fixed process-wide array that lives as long as the process.
// It has no lock. An entry is written by the thread that holds its writer (the owner recorded by a
// reservation), and a free entry only by the reservation that the writer queues gave it to; every
// other thread only reads. The fields other threads read (state, percent, fifo, megabytes, deadline,
// the holder and the job texts) are atomic or behind the entry's small mutex, so such a read never
// sees a torn value.
// The MediumInfo is read and written by the owner alone. The mailbox is the one hand-over between
// threads of a connection and goes through its own mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "burn/parse/MediumInfo.h"
#include "config/Config.h"
#include "core/String.h"

class BurnClient;

// The states of a writer; writerStateWord gives the word of the status lines.
enum WriterState {
    kWriterFree = 0,
    kWriterReserved,
    kWriterBlanking,
    kWriterCreatingImage,
    kWriterWriting,
    kWriterFixating,
    kWriterVerifying,
    kWriterReading,
};

struct WriterEntry {
    std::atomic<int> fifo{100};                // last fifo fill level cdrecord reported, percent
    std::atomic<BurnClient*> client{nullptr};  // the client holding the reservation
    std::atomic<int> state{kWriterFree};
    std::atomic<int> percent{0};       // progress of the current step
    std::atomic<time_t> deadline{0};   // a medium must be inserted by then
    std::atomic<bool> burnFree{true};  // the drive supports BURN-Free
    MediumInfo medium;
    std::atomic<time_t> busySince{0};  // start of the current burn
    // Since the server started: copies finished well and failed, and the bytes they wrote.
    std::atomic<long long> copiesOK{0}, copiesFailed{0}, bytesWritten{0};
    // The medium type the running medium wait has rejected as the wrong kind and ejected once: one
    // of that type is not ejected again, the wait waits for another medium. Emptied when a wait
    // begins; only the holding thread uses it.
    String wrongMedium;
    // Megabytes the writing tool has written of those it writes (both 0 while it has not said), for
    // the status page; set by the thread that holds the writer, back to 0 when a job takes it.
    std::atomic<int> megabytesWritten{0}, megabytesTotal{0};

    // What the status page tells of the job on the writer besides its state: the volume label of
    // its image; while a medium wait runs, what it waits for ("blank", "written" or "rewritable")
    // and the medium word (both empty when none runs); and the message of the last job that failed
    // on the writer (kept until the next job takes the writer).
    struct JobText {
        std::string volume;
        std::string waitingFor;
        std::string waitingMedium;
        std::string lastError;
    };
    JobText jobText();
    void setVolume(const std::string& text);
    void setWaitingFor(const char* what, const std::string& medium);
    void setLastError(const std::string& text);

    bool isFree() const { return state.load() == kWriterFree; }
    // The entry's place in gWriterTable, which is also the index of its writer's record.
    int index() const;
    // That record in the configuration.
    const WriterRecord& record() const;
    // True when the calling thread holds this entry.
    bool isHeldByCaller() const;
    // Makes the calling thread (or no thread) the owner; the state is left alone.
    void setOwnerToCaller();
    void clearOwner();
    // Ends a hold: state free, no owner, no client. The drive is not touched.
    void makeFree();
    // True while some thread holds this entry (a disc copy's master drive has none).
    bool hasOwner() const { return owned.load(); }

    // "user@host" of the holding connection, kept from the reservation so that a status reader never
    // touches a connection that may be ending.
    String holder();
    void setHolder(String& text);  // a temporary is deleted

    // A client line addressed to this writer, stored by the connection's thread for the thread that
    // holds the writer. takeMail moves it into line and empties the mailbox; false when empty.
    void putMail(const char* line);
    bool takeMail(String& line);

  private:
    std::atomic<bool> owned{false};
    std::atomic<pthread_t> owner{};
    std::mutex textLock;
    String holderText;
    JobText texts;
    String mailbox;
};

// One entry per writer record the configuration can hold.
inline constexpr int kWriterTableSize = Config::kMaxWriters;
extern WriterEntry gWriterTable[kWriterTableSize];

// Index of the entry the calling thread holds (not free, owned by it), or -1. Only for the routing of
// a client's lines by writer ("W" + number, BurnClientRounds.cpp) and the writer prefix of the lines a
// job's thread sends (protocol/Server.cpp), which are about the thread that reads or sends them; the
// code that works on a writer is handed its entry.
int heldWriterIndex();
// True while one of the configured writers writes a disc and has not reached 100 percent.
bool isDiscBeingWritten();
// "free", "reserved", "blanking", "creating image", "writing", "fixating", "verifying", "reading";
// "" for any other state.
const char* writerStateWord(int state);
