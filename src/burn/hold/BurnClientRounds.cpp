#include "burn/writers/BurnClient.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "burn/hold/CancelFilter.h"
#include "burn/parse/JobOptions.h"
#include "burn/writers/BurnJobState.h"
#include "burn/writers/WriterTable.h"
#include "core/Exception.h"

void pauseMillis(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

void BurnClient::reportRank(int rank) {
    sendf("HINT", "rank %d", rank);
}

void BurnClient::sendRoundStatus() {
    if (!repliesAreOff()) sendStatusLines();
}

int BurnClient::waitRound(int millis) {
    std::atomic<bool>& cancelled = burnJob().cancelled;
    if (cancelled) return 1;
    // The rounds come from the waits of the queues and of the medium, which know no writer: the
    // mailbox is the one of the writer the waiting thread holds, where the connection's thread routed
    // the client's lines for that writer ("W" + number).
    int writer = heldWriterIndex();
    WriterEntry* held = writer >= 0 ? &gWriterTable[writer] : nullptr;
    String mail;
    if (held != nullptr && held->takeMail(mail) &&
        applyWaitLine(*this, held, mail.cStr()) == WaitLine::kCancelled)
        return 1;
    if (repliesAreOff() || !onConnectionThread()) {
        pauseMillis(millis);
        return cancelled ? 1 : 0;
    }
    // A client that went away cannot insert a medium or take a result: its waiting job ends.
    bool cancel = clientInputEnded();
    if (!cancel && awaitClientInput(millis)) cancel = filterCancel() || clientInputEnded();
    if (!cancel) return 0;
    cancelled = true;
    return 1;
}

bool BurnClient::filterCancel() {
    String line;
    bool tooLong = false;
    if (!nextClientLine(line, tooLong)) return false;
    if (tooLong) {
        keepPendingLine(line, true);
        return false;
    }
    const char* command = line.cStr();
    const char* rest = nullptr;
    int writer = addressedWriter(command, jobOptions().protocol, &rest);
    // The routing of a line by its writer prefix: the connection's thread applies what is meant for the
    // writer it holds itself and hands the rest to the thread holding the addressed writer.
    int held = heldWriterIndex();
    if (writer >= 0) {
        WriterEntry* other = writer < kWriterTableSize && writer != held ? &gWriterTable[writer] : nullptr;
        if (writer == held) {
            command = rest;
        } else if (other != nullptr && !other->isFree() && other->hasOwner() && other->client == this &&
                   isWaitCommand(rest)) {
            other->putMail(rest);
            return false;
        } else {
            // Not a writer this job holds: the line is the command loop's.
            keepPendingLine(line, false);
            return false;
        }
    }
    WaitLine effect = applyWaitLine(*this, held >= 0 ? &gWriterTable[held] : nullptr, command);
    if (effect == WaitLine::kForCommandLoop) keepPendingLine(String(command), false);
    return effect == WaitLine::kCancelled;
}

void BurnClient::requireOpenSession() const {
    if (jobSession() == nullptr) throw new Exception("no open session");
}

void BurnClient::checkPath(const char* path) {
    for (const char* p = path;;) {
        const char* end = strchr(p, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') throw new Exception("file name contains /../");
        if (end == nullptr) return;
        p = end + 1;
    }
}
