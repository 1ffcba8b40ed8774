#include "burn/tools/ImageStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "burn/parse/ImagePlaceholder.h"
#include "burn/parse/MkisofsParser.h"
#include "burn/tools/MkisofsArgs.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/String.h"
#include "spool/PlaceholderKey.h"
#include "spool/Session.h"
#include "tools/Process.h"

namespace {

// mkisofs' output is taken in large reads from a large pipe, so that mkisofs runs ahead instead of
// being woken for every sector, and the sectors of one read go to the client in one write.
constexpr int kReadBytes = 512 * ImagePlaceholder::kSectorSize;
constexpr int kPipeBytes = 1 << 20;

// Turns sectors into the wire's "701 sector <n>" lines, each followed by its raw sector, gathered
// until flush() and sent from where they lie: the lines from a buffer of their own, the sectors from
// mkisofs' read buffer, which must stay unchanged until then. A placeholder's "702" line goes out in
// its place in the sequence. The sector lines are not logged: one per 2 KB would bury everything else.
class SectorSender {
  public:
    SectorSender(BurnClient& client, String placeholderKey)
        : client(client),
          key(std::move(placeholderKey)),
          limitMB(gConfig.getActiveInt("transferLimitMB")),
          budgetKB(limitMB * 1024LL),
          lines(new char[kLineBytes]) {
        parts.reserve(2 * kSectorsPerRead);
    }

    // A sector's number is its place in the image: the sectors of a placeholder, which the client
    // fills in itself, are counted although they are not sent.
    void take(const char* sector) {
        if (skipping > 0) {
            skipping--;
            count++;
            return;
        }
        String text;
        long long skip = 0;
        if (ImagePlaceholder::recognise(sector, ImagePlaceholder::kSectorSize, key, text, &skip)) {
            flush();
            client.sendCode(702, text, 5);
            skipping = skip;
            count++;
            return;
        }
        if (budgetKB <= 0) {
            flush();
            throw new Exception(String::tmp + "The transfer of image files is currently" +
                                " limited by the owner of the server to " + limitMB + " MB!");
        }
        budgetKB -= 2;
        count++;
        if (!prefixKnown) {
            // The line rules stay the same for every sector of one batch (same thread, same state).
            prefix.assign("");
            linesOn = client.codedLinePrefix(701, prefix);
            prefixKnown = true;
        }
        if (linesOn) addLine();
        parts.push_back({const_cast<char*>(sector), static_cast<size_t>(ImagePlaceholder::kSectorSize)});
    }

    // Sends what take() gathered, in one gathered write.
    void flush() {
        prefixKnown = false;
        linesUsed = 0;
        if (parts.empty()) return;
        long long size = 0;
        for (const iovec& part : parts) size += static_cast<long long>(part.iov_len);
        long long written = client.writeGathered(parts.data(), static_cast<int>(parts.size()));
        parts.clear();
        if (written < size) throw new Exception("Unexpected end of outStream");
    }

    long long sectors() const { return count; }

  private:
    // Room for the lines of one read (a line, writer prefixes and all, stays far below 64 bytes):
    // the parts point into it, so it never moves.
    static constexpr int kSectorsPerRead = kReadBytes / ImagePlaceholder::kSectorSize;
    static constexpr size_t kLineBytes = kSectorsPerRead * 64;

    void addLine() {
        char number[32];
        int digits = snprintf(number, sizeof number, "sector %lld\n", count);
        size_t length = static_cast<size_t>(prefix.length()) + static_cast<size_t>(digits);
        if (linesUsed + length > kLineBytes) flush();
        char* line = lines.get() + linesUsed;
        memcpy(line, prefix.cStr(), static_cast<size_t>(prefix.length()));
        memcpy(line + prefix.length(), number, static_cast<size_t>(digits));
        linesUsed += length;
        parts.push_back({line, length});
    }

    BurnClient& client;
    const String key;
    int limitMB;
    long long budgetKB;
    long long count = 0;
    long long skipping = 0;
    std::vector<iovec> parts;
    std::unique_ptr<char[]> lines;
    size_t linesUsed = 0;
    String prefix;
    bool prefixKnown = false;
    bool linesOn = false;
};

void forwardMessage(BurnClient& client, const char* line, const MkisofsParser& parser,
                    MkisofsReason& reason) {
    client.sendf("MKISOFS", "%s", line);
    reason.take(line);
    double percent;
    if (parser.streamPercent(line, &percent)) client.sendf("HINT", "%s %f", "percentDone", percent);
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
    addMkisofsArgs(client, mkisofs, nullptr);
    // A smaller pipe only costs speed.
    fcntl(mkisofs.stdoutFd(), F_SETPIPE_SZ, kPipeBytes);
    SectorSender sender(client, readPlaceholderKey(client.jobSession()->getDirectory().cStr()));
    std::unique_ptr<char[]> output(new char[kReadBytes]);
    MkisofsParser parser(gConfig.imageTool);
    MkisofsReason reason(gConfig.imageTool);
    int filled = 0;
    bool messagesOpen = true;
    try {
        for (;;) {
            while (messagesOpen && mkisofs.hasBufferedLine()) {
                char* line = mkisofs.readLine(kMkisofsTimeoutSeconds);
                if (line == nullptr) {
                    messagesOpen = false;
                    break;
                }
                forwardMessage(client, line, parser, reason);
            }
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
                    forwardMessage(client, line, parser, reason);
            }
            if (fds[0].revents == 0) continue;
            ssize_t n = read(mkisofs.stdoutFd(), output.get() + filled, kReadBytes - filled);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            filled += static_cast<int>(n);
            int whole = filled - filled % ImagePlaceholder::kSectorSize;
            for (int at = 0; at < whole; at += ImagePlaceholder::kSectorSize) sender.take(output.get() + at);
            sender.flush();
            memmove(output.get(), output.get() + whole, static_cast<size_t>(filled - whole));
            filled -= whole;
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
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
            forwardMessage(client, line, parser, reason);
        }
        result = mkisofs.getResult();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        mkisofs.terminate();
        throw new Exception("mkisofs timeout");
    }
    if (result != 0) throw new Exception(String::tmp + reason.failureMessage().c_str());
    gLog.log(3, String::tmp + "sectors = " + sender.sectors());
    gLog.log(3, "image complete");
    client.ok("cdrecord success");
}
