// How a job gets a writer: the wait for its turn in a queue with rank reports and cancel handling,
// the reservation of the writer it reaches first, the wait for an acceptable medium with its
// time-out, and the release.
//
// A burn job's thread runs, in this order:
//     WriterQueues::shared().enqueueForMedium(key, medium, speed);
//     reserveDevice(server, key);
//     waitForMedium(server);        // once per copy
//     ... burn ...
//     releaseWriter(server);        // also after a failure, which is then passed on
//     WriterQueues::shared().remove(key);   // always, last
//
// Threads: the connection's own thread and its copy workers call these operations directly, each
// for the writer it holds (findWriter). Only the connection's own thread reads client input; the
// waits of other threads just pass the time. Lines to the client go through the connection's
// reply operations, so a worker's lines follow the connection's rules for other threads.
//
// Failures are heap Exception*s: "waiting for writer cancelled" / "waiting for reader cancelled",
// "reservation cancelled", "reservation timeout", "Internal error: Has no writer", and the
// configuration store's messages for missing items. A failed wait leaves the key queued and the
// writer reserved: the job's clean-up releases and removes them.
#pragma once

#include <atomic>

class Queue;
class Server;
class String;

// The operations the waits need from layers of the connection that are built on top of the
// protocol core: the cancel filter of the command set, and the medium queries of the held writer.
// Those layers install their functions here; a hook left empty is described with it.
struct ReservationHooks {
    // Looks at the client input of a waiting job; non-zero cancels the wait. Called in the
    // connection's own thread when input is waiting, and once per round in its other threads.
    // Empty: the protocol core's rule, where a "cancel" line or the end of the stream cancels and
    // any other line stays pending as the next command.
    int (*cancelCheck)(Server& server) = nullptr;
    // 0 when a medium is in the held writer and the drive is ready, 1 otherwise; with openTray a
    // closed empty tray is opened for the user. Empty: throws "medium inspection is not available".
    int (*noDisc)(Server& server, bool openTray) = nullptr;
    // Opens the tray of the held writer. Empty: throws like noDisc.
    void (*eject)(Server& server) = nullptr;
    // The connection's cancel flag, shared by all threads of its job. Empty: each medium wait
    // keeps its own.
    std::atomic<bool>* (*cancelFlag)(Server& server) = nullptr;
};
extern ReservationHooks gReservationHooks;

// The length of one round of the rank wait and of the medium wait (tests shorten them).
extern int gRankPollMillis;    // 1000
extern int gMediumPollMillis;  // 5000

// Waits until queue.getRank(key) <= wantedRank. Reports the rank to the client as a "HINT" whenever
// it improves and, while the client is attached, sends the connection's status lines every round.
// Returns 0 when the rank is reached, non-zero when the client cancelled.
int waitForService(Server& server, Queue& queue, int wantedRank, int key);

// Waits for rank 0 in the writer queues, takes that writer, marks its entry reserved for the
// calling thread and this connection until waitForCD minutes from now, and makes its raw device
// usable by the server's account. Returns the writer's index.
int reserveDevice(Server& server, int key);

// After reserveDevice: announces the reservation, releases an offline client with "OK burning
// offline", and waits for a medium that the connection's medium check accepts. Cancel and
// time-out eject the tray.
void waitForMedium(Server& server);

// Sends the reservation message of the held writer as "INFO" lines.
void sendReservationMessage(Server& server, int writer);

// Ends the calling thread's hold on its writer: ejects a medium left in it when ejectOnDone is on,
// frees the entry, and empties the writer's image file when sessions are removed and images are
// not made on the fly. The entry is freed even when the eject fails; that failure is passed on.
void releaseWriter(Server& server);

// One line per configured writer with reply code 199: number, type and state (see Reservation.cpp).
void sendWriterStatusLines(Server& server);
// The text of writer i's status line at time now (a new heap String).
String* writerStatusText(int writer, long now);
