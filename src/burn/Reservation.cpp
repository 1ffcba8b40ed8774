/*
 * Takes a burn job from its place in a queue to a writer with an accepted medium, and gives the
 * writer back afterwards. reserveDevice blocks in waitForService until its key is at rank 0, then
 * fills the entry in gWriterTable; waitForMedium polls the drive until a medium passes, the client
 * cancels or the deadline runs out; releaseWriter frees the entry. Both waits spend their time in
 * waitRound, which either sleeps or watches the client's socket, depending on the calling thread
 * and repliesOff. The held writer is looked up by the calling thread, so one thread has to
 * reserve, wait and release.
 */
#include "burn/Reservation.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "burn/WriterQueues.h"
#include "burn/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/Queue.h"
#include "core/Thread.h"
#include "net/Socket.h"
#include "protocol/Server.h"
#include "tools/RootGate.h"

ReservationHooks gReservationHooks;
int gRankPollMillis = 1000;
int gMediumPollMillis = 5000;

namespace {

bool isConnectionThread(Server& server) {
    return Thread::current() == server.ownerThread;
}

void pause(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// Waits up to millis for client input; true when some is waiting. A line that is already pending
// is left for the command loop: reading on would overwrite it.
bool clientInputWithin(Server& server, int millis) {
    if (server.pendingLine || server.socket == nullptr || server.inStream == nullptr ||
        server.socket->getDescriptor() < 0) {
        pause(millis);
        return false;
    }
    // Bytes already taken from the descriptor into a stream's buffer would not wake poll, so both
    // streams are asked first.
    if (server.inStream->available() > 0 || server.socket->getInputStream()->available() > 0) return true;
    // The end is fixed before the loop, so a poll broken off by a signal goes on with the rest:
    // after 2000 of 5000 ms it waits another 3000.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{server.socket->getDescriptor(), POLLIN, 0};
        // A negative timeout would make poll wait without limit, hence the floor of 0. A hang-up
        // also makes it return above 0 and so counts as input, which lets the cancel check notice
        // a client that left.
        int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) {
            pause(static_cast<int>(left.count() > 0 ? left.count() : 0));
            return false;
        }
    }
}

int protocolCancelCheck(Server& server) {
    if (!isConnectionThread(server)) return 0;
    if (server.isCommandCancelled()) return 1;
    // Input was waiting: when no line became pending, the stream ended and the client is gone.
    return server.pendingLine ? 0 : 1;
}

int cancelCheck(Server& server) {
    return gReservationHooks.cancelCheck != nullptr ? gReservationHooks.cancelCheck(server)
                                                    : protocolCancelCheck(server);
}

// One round of a wait in which the client may cancel: non-zero when it did.
int waitRound(Server& server, int millis) {
    // An offline client is not read at all; in waitForMedium the cancel flag and the deadline can
    // still end the wait.
    if (server.repliesOff) {
        pause(millis);
        return 0;
    }
    if (!isConnectionThread(server)) {
        pause(millis);
        return cancelCheck(server);
    }
    // The check may run only after input has arrived: protocolCancelCheck takes a missing pending
    // line for the end of the stream and would cancel the job of a client that is merely quiet.
    return clientInputWithin(server, millis) ? cancelCheck(server) : 0;
}

int noDisc(Server& server, bool openTray) {
    if (gReservationHooks.noDisc == nullptr) throw new Exception("medium inspection is not available");
    return gReservationHooks.noDisc(server, openTray);
}

void eject(Server& server) {
    if (gReservationHooks.eject == nullptr) throw new Exception("medium inspection is not available");
    gReservationHooks.eject(server);
}

// Replaces the first occurrence of from in line by to.
void replaceFirst(String& line, const char* from, const char* to) {
    int at = line.indexOf(from);
    if (at < 0) return;
    Owned<String> head(line.substring(0, at));
    Owned<String> tail(line.substring(at + static_cast<int>(strlen(from))));
    String result(*head);
    result.append(to).append(*tail);
    line.assign(result);
}

// Gives the raw device of writer to the server's account through the root gate when the server
// cannot use it yet.
void prepareDevice(int writer) {
    String device = gConfig.writers[writer].writerRawDevice;
    if (access(device.cStr(), R_OK | W_OK) == 0) return;
    if (gConfig.getActiveBoolean("simulation")) return;
    gLog.log(3, String::tmp + "Owner of " + device + " changed");
    String path = device;
    // "/dev/sr0/" becomes "/dev/sr0", because stat fails on a device node named with a trailing
    // slash; a lone "/" is kept.
    while (path.length() > 1 && path.endsWith("/")) {
        Owned<String> shorter(path.substring(0, path.length() - 1));
        path.assign(*shorter);
    }
    struct stat st;
    if (stat(path.cStr(), &st) != 0) {
        gLog.log(1, String::tmp + "FIXME: " + device + " does not exist");
        return;
    }
    // What the gate did shows in the device's access, which the burn's own tools meet.
    RootGate::prepareDevice(gConfig.getActiveValue("rootGatePath").cStr(), path.cStr(), gConfig.uid);
}

const char* mediumWordOr(Server& server, const char* fallback) {
    return server.options.medium.length() > 0 ? server.options.medium.cStr() : fallback;
}

}  // namespace

int waitForService(Server& server, Queue& queue, int wantedRank, int key) {
    gLog.log(2, String::tmp + "Server::waitForService " + wantedRank);
    int rank = queue.getRank(key);
    // One above the current rank, so the first round reports too. From rank 3 with wantedRank 0
    // the client gets "rank 3", nothing while it stays there, then "rank 2".
    int previous = rank + 1;
    int cancelled = 0;
    while (rank > wantedRank) {
        if (rank < previous) {
            gLog.log(3, String::tmp + "Server::waitForService" + " until " + (wantedRank + 1) + " now " +
                            (rank + 1));
            server.sendf("HINT", "rank %d", rank - wantedRank);
        }
        if (!server.repliesOff) server.sendStatusLines();
        cancelled = waitRound(server, gRankPollMillis);
        previous = rank;
        rank = queue.getRank(key);
        if (rank <= wantedRank) break;
        if (cancelled != 0) {
            gLog.log(2, "Server::waitForService cancelled");
            return cancelled;
        }
    }
    // A cancel from the round in which the rank was reached still counts: the loop then ends on
    // the rank, but the caller gets the non-zero result.
    if (cancelled != 0)
        gLog.log(2, "Server::waitForService cancelled");
    else
        gLog.log(2, String::tmp + "Server::waitForService " + rank + " <= " + wantedRank);
    return cancelled;
}

int reserveDevice(Server& server, int key) {
    WriterQueues& queues = WriterQueues::shared();
    if (waitForService(server, queues, 0, key) != 0)
        throw new Exception(String::tmp + "waiting for " + (key >= 0 ? "writer" : "reader") + " cancelled");
    int writer = queues.takeWriter(key);
    if (writer < 0) throw new Exception("Internal error: Has no writer");
    WriterEntry& entry = gWriterTable[writer];
    if (!entry.isFree()) gLog.log(1, String::tmp + "FIXME: Server::reserveDevice " + key + " " + writer);
    entry.server.store(&server);
    entry.setOwnerToCaller();
    entry.setHolder(String::tmp + server.user + "@" + server.peerName);
    entry.deadline.store(time(nullptr) + static_cast<time_t>(gConfig.waitForCD) * 60);
    // Stored after holder and deadline because writerStatusText, on other threads, reads the state
    // first and then those two.
    entry.state.store(kWriterReserved);
    prepareDevice(writer);
    return writer;
}

void sendReservationMessage(Server& server, int writer) {
    FILE* file = fopen(gConfig.reservationFile.cStr(), "r");
    if (file == nullptr) {
        server.sendf("INFO", "Please insert a %s!", mediumWordOr(server, "medium"));
        return;
    }
    const WriterRecord& record = gConfig.writers[writer];
    String minutes = String::tmp + gConfig.waitForCD;
    String number = String::tmp + record.writerNo;
    bool dvd = server.options.medium.startsWith("DVD");
    char piece[1024];
    while (fgets(piece, sizeof piece, file) != nullptr) {
        String line(piece);
        replaceFirst(line, "\n", "");
        replaceFirst(line, "%d", minutes.cStr());
        replaceFirst(line, "$reservedMinutes", minutes.cStr());
        replaceFirst(line, "$writerNo", number.cStr());
        replaceFirst(line, "$writerType", record.writerType.cStr());
        if (dvd) replaceFirst(line, "CD-R(W)", server.options.medium.cStr());
        // The text is an argument, not the format, so a percent sign left in the file's line is
        // sent as it is.
        server.sendf("INFO", "%s", line.cStr());
    }
    fclose(file);
}

void waitForMedium(Server& server) {
    if (gConfig.getActiveBoolean("ejectOnReservation")) eject(server);
    int writer = heldWriterIndex();
    WriterEntry& entry = findWriter();
    entry.medium.reset();
    entry.deadline.store(time(nullptr) + static_cast<time_t>(gConfig.waitForCD) * 60);
    sendReservationMessage(server, writer);
    if (server.options.burnOffline)
        server.ok("burning offline");
    else
        server.sendf("HINT", "writer reserved");
    // Set after the answer above, so that the client still gets it; from here on waitRound just
    // sleeps for an offline job.
    server.repliesOff = server.options.burnOffline;
    gLog.log(2, String::tmp + "writer reserved - waiting for " + mediumWordOr(server, "medium"));

    std::atomic<bool> ownFlag{false};
    // With the hook installed, all waits of the job share one flag, and a cancel noticed by one
    // thread ends the others' waits after their current round.
    std::atomic<bool>& cancelFlag =
        gReservationHooks.cancelFlag != nullptr ? *gReservationHooks.cancelFlag(server) : ownFlag;
    bool cancelled = cancelFlag.load();
    bool timedOut = false;
    for (;;) {
        // The medium is looked at before the flags, so a wait that was cancelled or ran out gets
        // one last look. The test after the loop uses the same flags, so even a medium accepted in
        // that look ends in the exception.
        if (noDisc(server, true) == 0 && server.isMediumOK()) break;
        if (cancelled || timedOut) break;
        // Only ever set to true here: writing the result of a quiet round would wipe out a cancel
        // from another thread.
        if (waitRound(server, gMediumPollMillis) != 0) cancelFlag.store(true);
        cancelled = cancelFlag.load();
        timedOut = time(nullptr) > entry.deadline.load();
    }
    if (cancelled || timedOut) {
        try {
            eject(server);
        } catch (Exception* raw) {
            // The client is told why the wait ended; a tray that would not open is only logged.
            ExceptionGuard e(raw);
            gLog.log(1, String::tmp + "Server::waitForMedium: " + e->message);
        }
        throw new Exception(cancelled ? "reservation cancelled" : "reservation timeout");
    }
    server.sendf("HINT", "CD detected");
}

void releaseWriter(Server& server) {
    // Fetched now, as clearOwner below ends this thread's claim and the index is still needed for
    // the image file.
    int writer = heldWriterIndex();
    WriterEntry& entry = findWriter();
    bool present = false;
    try {
        present = noDisc(server, false) == 0;
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
    }
    // Kept until the entry is free, so that a stuck tray cannot block the writer for other jobs.
    Owned<Exception> ejectFailure;
    if (present && gConfig.getActiveBoolean("ejectOnDone")) {
        try {
            eject(server);
        } catch (Exception* raw) {
            ejectFailure.reset(raw);
        }
    }
    entry.state.store(kWriterFree);
    entry.clearOwner();
    entry.server.store(nullptr);
    if (gConfig.removeSessions && !gConfig.imageOnTheFly) {
        const String& image = gConfig.writers[writer].imageFile;
        if (image.length() > 0) {
            if (FILE* file = fopen(image.cStr(), "w")) fclose(file);
        }
    }
    // release hands the exception to the catcher; without it ejectFailure would delete it while
    // the stack unwinds.
    if (ejectFailure) throw ejectFailure.release();
}

String* writerStatusText(int writer, long now) {
    WriterEntry& entry = gWriterTable[writer];
    String* text = new String(String::tmp + (writer + 1) + " " + gConfig.writers[writer].writerType + " ");
    // Read once, so that all branches judge the same state even if the writer's thread changes it
    // meanwhile.
    int state = entry.state.load();
    if (state == kWriterFree) {
        text->append("free");
    } else if (state == kWriterReserved) {
        text->append("reserved");
        if (gConfig.getActiveBoolean("showUsers")) text->append(" by ").append(entry.holder());
        long left = static_cast<long>(entry.deadline.load()) - now;
        if (left < 0) left = 0;
        char clock[32];
        // 3725 seconds left give " 01:02:05"; past the deadline the clock stays at zero.
        snprintf(clock, sizeof clock, " %02ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
        text->append(clock);
    } else {
        text->append(writerStateWord(state)).append(" ").append(entry.percent.load()).append("%");
    }
    return text;
}

void sendWriterStatusLines(Server& server) {
    long now = static_cast<long>(time(nullptr));
    for (int i = 0; i < gConfig.writerCount && i < kWriterTableSize; i++) {
        Owned<String> text(writerStatusText(i, now));
        server.sendCode(199, String::tmp + *text, 10);
    }
}
