/*
 * Reserves a writer for a BurnClient, waits for its medium and releases it. reserveWriter waits
 * for rank 0 and fills the writer's entry, and reserveDevice adds the rights on the raw device;
 * waitForMedium then polls the drive until the MediumPolicy accepts the disc, or throws on cancel
 * or time-out. waitForMedium and releaseWriter get the entry from the caller, while the client
 * side of each round, with the job's cancel flag, the mailbox and the socket, is left to
 * client.waitRound. releaseAfterFailure is the release for clean-up, which logs a failure instead
 * of throwing it.
 */
#include "burn/hold/Reservation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/JobTable.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "tools/RootGate.h"

int gMediumPollMillis = 5000;

namespace {

// Replaces the first occurrence of from in line by to.
void replaceFirst(String& line, const char* from, const char* to) {
    int at = line.indexOf(from);
    if (at < 0) return;
    // Later occurrences stay: with from "%d" and to "30", "wait %d or %d" becomes "wait 30 or %d".
    std::unique_ptr<String> head(line.substring(0, at));
    std::unique_ptr<String> tail(line.substring(at + static_cast<int>(strlen(from))));
    String result(*head);
    result.append(to).append(*tail);
    line.assign(result);
}

}  // namespace

void prepareDevice(int writer) {
    String device = gConfig.writers[writer].writerRawDevice;
    if (access(device.cStr(), R_OK | W_OK) == 0) return;
    if (gConfig.getActiveBoolean("simulation")) return;
    gLog.log(3, String::tmp + "Owner of " + device + " changed");
    String path = device;
    while (path.length() > 1 && path.endsWith("/")) {
        std::unique_ptr<String> shorter(path.substring(0, path.length() - 1));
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

namespace {

const char* mediumWordOr(BurnClient& client, const char* fallback) {
    const String& medium = client.jobOptions().medium;
    return medium.length() > 0 ? medium.cStr() : fallback;
}

}  // namespace

int reserveWriter(BurnClient& client, int key) {
    WriterQueues& queues = WriterQueues::shared();
    if (waitForService(client, queues, 0, key) != 0)
        throw new Exception(String::tmp + "waiting for " + (key >= 0 ? "writer" : "reader") + " cancelled");
    int writer = queues.takeWriter(key);
    if (writer < 0) throw new Exception("Internal error: Has no writer");
    WriterEntry& entry = gWriterTable[writer];
    if (!entry.isFree()) gLog.log(1, String::tmp + "FIXME: Server::reserveDevice " + key + " " + writer);
    entry.client.store(&client);
    entry.setOwnerToCaller();
    // The status line's "user@host": the account at the client's address; an anonymous owner names
    // the address already.
    std::string owner = client.ownerName();
    if (owner.find('@') == std::string::npos) owner += std::string("@") + client.peerAddress().cStr();
    entry.setHolder(String::tmp + owner.c_str());
    // The status page's facts of the writer's last job go; the error of a failed one with them.
    entry.megabytesWritten = 0;
    entry.megabytesTotal = 0;
    entry.setVolume("");
    entry.setLastError("");
    entry.deadline.store(time(nullptr) + static_cast<time_t>(gConfig.waitForCD) * 60);
    // The entry's holder and deadline are complete before it shows as reserved: writerStatusText
    // reads the state first, then those two.
    entry.state.store(kWriterReserved);
    JobTable::shared().heldWriter(client, writer);
    return writer;
}

int reserveDevice(BurnClient& client, int key) {
    int writer = reserveWriter(client, key);
    prepareDevice(writer);
    return writer;
}

void sendReservationMessage(BurnClient& client, int writer) {
    FILE* file = fopen(gConfig.reservationFile.cStr(), "r");
    if (file == nullptr) {
        client.sendf("INFO", "Please insert a %s!", mediumWordOr(client, "medium"));
        return;
    }
    const WriterRecord& record = gConfig.writers[writer];
    String minutes = String::tmp + gConfig.waitForCD;
    String number = String::tmp + record.writerNo;
    const String& medium = client.jobOptions().medium;
    bool dvd = medium.startsWith("DVD");
    char piece[1024];
    // fgets returns at most 1023 characters, so a longer line goes out as several INFO lines, each
    // with its own replacements.
    while (fgets(piece, sizeof piece, file) != nullptr) {
        String line(piece);
        replaceFirst(line, "\n", "");
        replaceFirst(line, "%d", minutes.cStr());
        replaceFirst(line, "$reservedMinutes", minutes.cStr());
        replaceFirst(line, "$writerNo", number.cStr());
        replaceFirst(line, "$writerType", record.writerType.cStr());
        // With the medium "DVD-R", "Insert a CD-R(W)" goes out as "Insert a DVD-R".
        if (dvd) replaceFirst(line, "CD-R(W)", medium.cStr());
        client.sendf("INFO", "%s", line.cStr());
    }
    fclose(file);
}

void waitForMedium(BurnClient& client, WriterEntry& entry, const MediumPolicy& policy) {
    if (gConfig.getActiveBoolean("ejectOnReservation")) eject(entry);
    // What was found in the drive before must not count for this wait, and the time spent since
    // the reservation is not charged to it.
    entry.medium.reset();
    entry.wrongMedium.assign("");
    entry.deadline.store(time(nullptr) + static_cast<time_t>(gConfig.waitForCD) * 60);
    sendReservationMessage(client, entry.index());
    bool offline = client.jobOptions().burnOffline;
    if (offline)
        client.ok("burning offline");
    else
        client.sendf("HINT", "writer reserved");
    // Comes after the answer above, which should still reach the client. A later setBurnOffline
    // line switches replies off through applyWaitLine instead.
    client.setRepliesOff(offline);
    gLog.log(2, String::tmp + "writer reserved - waiting for " + mediumWordOr(client, "medium"));

    bool cancelled = false;
    bool timedOut = false;
    for (;;) {
        // The policy is asked only about a disc in a ready drive. This look comes before the flags
        // are tested, but a medium accepted after a cancel or time-out still ends in the exception
        // below.
        if (noDisc(entry, true) == 0 && policy.accepts(client, entry)) break;
        if (cancelled || timedOut) break;
        // Not zero for the job's shared cancel flag, a "cancel" in the writer's mailbox, or a
        // client that cancelled or went away.
        cancelled = client.waitRound(gMediumPollMillis) != 0;
        // Tested once a round, so with 5000 ms rounds the wait can outlast the deadline by some
        // seconds.
        timedOut = time(nullptr) > entry.deadline.load();
    }
    if (cancelled || timedOut) {
        try {
            eject(entry);
        } catch (Exception* raw) {
            // The client is told why the wait ended; a tray that would not open is only logged.
            ExceptionGuard e(raw);
            gLog.log(1, String::tmp + "Server::waitForMedium: " + e->message);
        }
        throw new Exception(cancelled ? "reservation cancelled" : "reservation timeout");
    }
    client.sendf("HINT", "CD detected");
}

void releaseWriter(WriterEntry& entry) {
    bool present = false;
    try {
        present = noDisc(entry, false) == 0;
    } catch (Exception* raw) {
        // A failed query leaves present false, so the tray stays as it is and the release goes on.
        ExceptionGuard e(raw);
    }
    std::unique_ptr<Exception> ejectFailure;
    if (present && gConfig.getActiveBoolean("ejectOnDone")) {
        try {
            eject(entry);
        } catch (Exception* raw) {
            ejectFailure.reset(raw);
        }
    }
    // Done before a kept eject failure is thrown, so a stuck tray does not keep the writer
    // reserved.
    entry.makeFree();
    if (gConfig.removeSessions && !gConfig.imageOnTheFly) {
        const String& image = entry.record().imageFile;
        if (image.length() > 0) {
            // Mode "w" cuts the image to zero bytes but keeps the file; a failed open is ignored.
            if (FILE* file = fopen(image.cStr(), "w")) fclose(file);
        }
    }
    if (ejectFailure) throw ejectFailure.release();
}

String* writerStatusText(int writer, long now) {
    WriterEntry& entry = gWriterTable[writer];
    // Held by a unique_ptr until the end, because getActiveBoolean can throw on a missing item and
    // the text would leak.
    std::unique_ptr<String> text(
        new String(String::tmp + (writer + 1) + " " + gConfig.writers[writer].writerType + " "));
    int state = entry.state.load();
    if (state == kWriterFree) {
        text->append("free");
    } else if (state == kWriterReserved) {
        text->append("reserved");
        if (gConfig.getActiveBoolean("showUsers")) text->append(" by ").append(entry.holder());
        long left = static_cast<long>(entry.deadline.load()) - now;
        if (left < 0) left = 0;
        char clock[32];
        snprintf(clock, sizeof clock, " %02ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
        text->append(clock);
    } else {
        text->append(writerStateWord(state)).append(" ").append(entry.percent.load()).append("%");
    }
    return text.release();
}

void sendWriterStatusLines(BurnClient& client) {
    // One time for all lines, so their remaining times fit together.
    long now = static_cast<long>(time(nullptr));
    for (int i = 0; i < gConfig.writerCount && i < Config::kMaxWriters; i++) {
        std::unique_ptr<String> text(writerStatusText(i, now));
        client.sendCode(199, String::tmp + *text, 10);
    }
}

void releaseAfterFailure(WriterEntry& entry) {
    // Nothing is done when the entry was already released or belongs to another thread, so a
    // clean-up may call this at whatever point the job failed.
    if (entry.isFree() || !entry.isHeldByCaller()) return;
    try {
        releaseWriter(entry);
    } catch (Exception* raw) {
        // Logged and dropped, so that the failure that led here stays the one reported.
        ExceptionGuard ignored(raw);
        gLog.log(1, String::tmp + "release: " + ignored->message);
    }
}
