// The writer a job holds, as one object. Making it queues the job's key for the medium, waits for
// the writer the key reaches first and reserves that writer for the calling thread; letting it go
// releases the writer and takes the key out of the writer queues, whatever ended the job, a heap
// Exception, a std::bad_alloc or the regular end:
//
//     WriterHold hold(client, {key, medium, speed, pickedWriter(gConfig, options.writer)});
//     hold.waitForMedium();      // once per copy
//     hold.tools().writeSession(client, hold.entry());
//     hold.release();            // the regular end; without it the end counts as a failure
//
// The hold carries the writer's tools for the medium kind (WriterTools.h), as the client's medium
// policy gives them for the reserved writer's record: picked from the kind of the job's medium word
// once the writer is reserved, and again whenever the medium wait has accepted a medium, since a
// "setAcceptMedium" during the wait makes the medium found the job's; a job without a medium word
// takes the kind of the medium found.
//
// A hold that goes away without release() or free() is ended as after a failure: a medium left in
// the writer is ejected when ejectOnDone is on, the entry freed, the writer's image file emptied as
// release() does, and a failure of that clean-up is logged and dropped, since the job passes on the
// failure that ended it.
//
// Threads: a hold belongs to the thread that made it, which the writer table records as the
// entry's owner; only that thread uses it. The client outlives the hold.
#pragma once

#include "burn/writers/WriterQueues.h"

class BurnClient;
class MediumPolicy;
class WriterTools;
struct MediumInfo;
struct WriterEntry;
struct WriterRecord;

// What a job asks the writer queues for.
struct WriterRequest {
    int key;                 // the job key (see WriterQueues.h)
    const char* medium;      // the medium word the writer must write
    int speed;               // 0 counts as 1
    int only = kAnyWriter;   // the writer the client picked (pickedWriter)
    int avoid = kAnyWriter;  // a writer the job must not take (a disc copy's target)
};

class WriterHold {
  public:
    // Queues, waits with rank reports and cancel handling, reserves, and makes the writer's raw
    // device usable. Throws the queues' refusals and the reservation's messages ("waiting for writer
    // cancelled", ...); nothing stays queued or reserved then.
    WriterHold(BurnClient& client, const WriterRequest& request);
    ~WriterHold();
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

    // The writer: its index, its entry in the writer table, its record in the configuration, and
    // what is known about the medium in it.
    int index() const { return reserved.writer; }
    WriterEntry& entry() const;
    const WriterRecord& record() const;
    MediumInfo& medium() const;
    // The client's medium policy, taken once when the hold was made.
    const MediumPolicy& policy() const { return mediumPolicy; }
    // The tools of this writer for the kind of the medium the job writes.
    const WriterTools& tools() const { return *writerTools; }

    // What a medium wait waits for, as the status page says it: a blank medium to write (a burn, a
    // copy's target), a written one to read (an import), a rewritable one to blank.
    enum class Wanted { kBlank, kWritten, kRewritable };
    // Announces the reservation and waits for a medium the policy's medium check accepts (see
    // Reservation.h's waitForMedium): "reservation cancelled", "reservation timeout"; then picks the
    // tools. While it waits, the writer's entry names what it waits for (WriterEntry::JobText).
    void waitForMedium(Wanted wanted = Wanted::kBlank);
    // The regular end: ejects a medium when ejectOnDone is on, frees the entry and empties the image
    // file as the failure path does, but passes on a failed eject (the entry is free all the same).
    void release();
    // Frees the entry without asking the drive: for a job that has answered its client already, after
    // which a medium in the tray belongs to whoever put it there.
    void free();
    // Makes the writer a disc copy's master drive: the entry stays reserved but no thread owns it, so
    // that the thread's lines and the client's lines for a writer are about its other hold, the
    // target. A master hold that goes away without free() opens the master's tray (failures only
    // logged) and frees it.
    void holdAsSource();

  private:
    // The key in the writer queues, from the enqueue to the removal.
    struct QueuedKey {
        explicit QueuedKey(const WriterRequest& request);
        ~QueuedKey();
        QueuedKey(const QueuedKey&) = delete;
        QueuedKey& operator=(const QueuedKey&) = delete;
        int key;
    };
    // The writer's entry marked reserved for the calling thread, until released.
    struct ReservedEntry {
        ReservedEntry(BurnClient& client, int key);
        ~ReservedEntry();
        ReservedEntry(const ReservedEntry&) = delete;
        ReservedEntry& operator=(const ReservedEntry&) = delete;
        int writer;
        bool held = true;
        bool source = false;
    };

    // The policy's tools for the kind of that medium word in the reserved writer.
    void pickTools(const char* mediumWord);

    BurnClient& client;
    const MediumPolicy& mediumPolicy;
    const WriterTools* writerTools = nullptr;
    QueuedKey queued;
    ReservedEntry reserved;
};
