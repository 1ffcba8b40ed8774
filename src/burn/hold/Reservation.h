// How a job gets a writer: the wait for its turn in a queue with rank reports and cancel handling,
// the reservation of the writer it reaches first, the wait for an acceptable medium with its
// time-out, and the release. Jobs use them through their WriterHold (WriterHold.h), which runs, in
// this order:
//     WriterQueues::shared().enqueueForMedium(key, medium, speed, ...);
//     reserveWriter(client, key); prepareDevice(writer);
//     waitForMedium(client, gWriterTable[writer], policy);        // once per copy
//     ... burn ...
//     releaseWriter(gWriterTable[writer]);  // also after a failure (releaseAfterFailure)
//     WriterQueues::shared().remove(key);   // always, last
//
// The rank wait itself is waitForService (core/RankWait.h), with the client's rounds of BurnClient.
//
// Threads: the connection's own thread and its copy workers call these operations, each for the
// writer it holds (its entry handed in). Only the connection's own thread reads client input; the
// waits of other threads just pass the time. Lines to the client go through the client's reply
// operations, so a worker's lines follow the connection's rules for other threads.
//
// Failures are heap Exception*s: "waiting for writer cancelled" / "waiting for reader cancelled",
// "reservation cancelled", "reservation timeout", "Internal error: Has no writer" (the queues gave
// no writer at rank 0), and the
// configuration store's messages for missing items. A failed wait leaves the key queued and the
// writer reserved: the job's clean-up releases and removes them.
#pragma once

#include "core/RankWait.h"

class BurnClient;
class MediumPolicy;
class String;
struct WriterEntry;

// The length of one round of the medium wait (tests shorten it).
extern int gMediumPollMillis;  // 5000

// Waits for rank 0 in the writer queues, takes that writer, marks its entry reserved for the
// calling thread and this client until waitForCD minutes from now, and makes its raw device
// usable by the server's account. Returns the writer's index.
int reserveDevice(BurnClient& client, int key);
// The two halves of reserveDevice: the wait, the take and the mark (nothing is marked when it
// throws), and the hand-over of the writer's raw device to the server's account.
int reserveWriter(BurnClient& client, int key);
void prepareDevice(int writer);

// After reserveDevice: announces the reservation of writer, releases an offline client with "OK
// burning offline", and waits for a medium in writer that the policy's medium check accepts. Cancel
// and time-out eject the tray.
void waitForMedium(BurnClient& client, WriterEntry& writer, const MediumPolicy& policy);

// Sends the reservation message of the held writer as "INFO" lines.
void sendReservationMessage(BurnClient& client, int writer);

// Ends the hold on writer: ejects a medium left in it when ejectOnDone is on, frees the entry, and
// empties the writer's image file when sessions are removed and images are not made on the fly. The
// entry is freed even when the eject fails; that failure is passed on.
void releaseWriter(WriterEntry& writer);
// On a job's failure path: releaseWriter while the calling thread still holds writer (not free, its
// owner); a failure of the release is logged and dropped, since the caller passes on the failure
// that brought it here.
void releaseAfterFailure(WriterEntry& writer);

// One line per configured writer with reply code 199: number, type and state (see Reservation.cpp).
void sendWriterStatusLines(BurnClient& client);
// The text of writer i's status line at time now (a new heap String).
String* writerStatusText(int writer, long now);
