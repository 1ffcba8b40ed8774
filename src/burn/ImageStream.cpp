/*
 * Runs mkisofs for the open session and streams its image to the client sector by sector, without
 * storing it on the way. One poll loop serves both pipes of the child: standard output fills a
 * sector buffer that goes to SectorSender, standard error becomes progress messages. The client
 * gets its final ok only after the output has ended, the messages are drained and the exit result
 * is 0.
 */
#include "burn/ImageStream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "burn/BurnClient.h"
#include "burn/BurnJob.h"
#include "burn/ImagePlaceholder.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsParser.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/String.h"
#include "spool/Session.h"
#include "tools/Process.h"

namespace {

// Sector lines are not logged: one per 2 KB would bury everything else.
constexpr int kSectorLineLevel = 10;

// Decides for each full sector whether it is dropped, replaced by a text reply or sent raw.
// Sectors must arrive complete and in image order, since the skip count refers to the ones that
// follow.
class SectorSender {
  public:
    explicit SectorSender(BurnClient& client)
        : client(client), limitMB(gConfig.getActiveInt("transferLimitMB")), budgetKB(limitMB * 1024LL) {}

    void take(const char* sector) {
        if (skipping > 0) {
            skipping--;
            return;
        }
        String text;
        long long skip = 0;
        if (ImagePlaceholder::recognise(sector, ImagePlaceholder::kSectorSize, text, &skip)) {
            client.sendCode(702, text, 5);
            skipping = skip;
            return;
        }
        // Checked before sending, and only raw sectors use it up. With a limit of 1 MB the budget
        // starts at 1024, so 512 sectors of 2 KB pass and the next one throws.
        if (budgetKB <= 0)
            throw new Exception(String::tmp + "The transfer of image files is currently" +
                                " limited by the owner of the server to " + limitMB + " MB!");
        budgetKB -= 2;
        count++;
        // The reply line announces the raw bytes that follow it, so nothing else may be sent to
        // the client between the two.
        client.sendCode(701, String::tmp + "sector " + count, kSectorLineLevel);
        int written = client.writeRaw(sector, ImagePlaceholder::kSectorSize);
        if (written < ImagePlaceholder::kSectorSize) throw new Exception("Unexpected end of outStream");
    }

    long long sectors() const { return count; }

  private:
    BurnClient& client;
    int limitMB;
    long long budgetKB;
    long long count = 0;
    long long skipping = 0;
};

void forwardMessage(BurnClient& client, const char* line) {
    client.sendf("MKISOFS", "%s", line);
    double percent;
    // " 30.77% done, estimate finish Sun Dec 20 21:18:16 2026"
    if (MkisofsParser::leadingNumber(line, &percent)) client.sendf("HINT", "%s %f", "percentDone", percent);
}

}  // namespace

void createISOImage(BurnClient& client) {
    client.requireOpenSession();
    client.burnJob().start = time(nullptr);
    readSessionContent(client);
    gLog.log(2, String::tmp + "Server::createISOImage() " + client.jobSession()->getDirectory().cStr());
    // The client shows its usual stages although no writer is used.
    client.sendf("HINT", "writer reserved");
    client.sendf("HINT", "CD detected");
    client.sendf("HINT", "making image");

    Process mkisofs(gConfig.getToolPath("mkisofs"));
    addMkisofsArgs(client, mkisofs);
    SectorSender sender(client);
    char sector[ImagePlaceholder::kSectorSize];
    int filled = 0;
    bool messagesOpen = true;
    try {
        for (;;) {
            // Lines already read into the Process buffer no longer show up in poll, so they are
            // forwarded before waiting; otherwise they would sit there until new output came.
            while (messagesOpen && mkisofs.hasBufferedLine()) {
                char* line = mkisofs.readLine(kMkisofsTimeoutSeconds);
                if (line == nullptr) {
                    messagesOpen = false;
                    break;
                }
                forwardMessage(client, line);
            }
            // poll ignores a negative descriptor and leaves its revents 0, so a closed message
            // pipe does not wake the loop over and over.
            struct pollfd fds[2] = {{mkisofs.stdoutFd(), POLLIN, 0},
                                    {messagesOpen ? mkisofs.stderrFd() : -1, POLLIN, 0}};
            int ready = poll(fds, 2, kMkisofsTimeoutSeconds * 1000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) throw new Exception("mkisofs timeout");
            if (fds[1].revents != 0) {
                char* line = mkisofs.readLine(kMkisofsTimeoutSeconds);
                if (line == nullptr)
                    messagesOpen = false;
                else
                    forwardMessage(client, line);
            }
            // Any event counts, not just POLLIN: a hang-up must reach the read below, whose 0 ends
            // the loop.
            if (fds[0].revents == 0) continue;
            // A pipe may return less than asked for, so pieces are gathered behind each other
            // until the sector is full.
            ssize_t n = read(mkisofs.stdoutFd(), sector + filled, sizeof sector - filled);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            filled += static_cast<int>(n);
            if (filled == ImagePlaceholder::kSectorSize) {
                sender.take(sector);
                filled = 0;
            }
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        // The child is ended first, since nobody reads its output once the exception leaves here.
        mkisofs.terminate();
        // A stalled read of messages is mkisofs stalling; everything else keeps its own message.
        if (e->message.equals("timeout")) throw new Exception("mkisofs timeout");
        throw e.release();
    }
    // Drain the last messages, then make sure the image is whole: a mkisofs that failed ends its
    // output early as well, and its fragment must not be confirmed as an image.
    int result;
    try {
        while (messagesOpen) {
            char* line = mkisofs.readLine(kMkisofsTimeoutSeconds);
            if (line == nullptr) break;
            forwardMessage(client, line);
        }
        result = mkisofs.getResult();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        mkisofs.terminate();
        throw new Exception("mkisofs timeout");
    }
    if (result != 0) throw new Exception("can't make CD-image");
    gLog.log(3, String::tmp + "sectors = " + sender.sectors());
    gLog.log(3, "image complete");
    client.ok("cdrecord success");
}
