#include "burn/tools/DiscRead.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "burn/tools/Verification.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "spool/Session.h"
#include "tools/Process.h"

namespace {

constexpr int kSector = 2048;

unsigned littleEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; i--) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

long long isoVolumeSectors(const unsigned char* sector) {
    // A primary volume descriptor: type 1, then the standard identifier "CD001". Checking the
    // identifier keeps a system area that happens to start with 1 from passing for one.
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return -1;
    unsigned long long blocks = littleEndian(sector + 80, 4);
    unsigned long long blockSize = littleEndian(sector + 128, 2);
    return static_cast<long long>(blocks * blockSize / kSector);
}

long long isoVolumeEnd(const unsigned char* sector, long long sessionStart) {
    long long size = isoVolumeSectors(sector);
    if (size < 0) return -1;
    // genisoimage counts a further session's size from the session's start; other tools count it from
    // the disc's. The root directory tells them apart: it lies inside the session, so a size counted
    // from sector 0 always reaches past it.
    unsigned long long blockSize = littleEndian(sector + 128, 2);
    long long root = static_cast<long long>(littleEndian(sector + 158, 4) * blockSize / kSector);
    return size > root ? size : sessionStart + size;
}

namespace {

// run_readcd without the import's end: the sectors read so far stay pending on a failure.
long long readSectors(BurnClient& client, WriterEntry& entry, long long start, long long count) {
    gLog.log(2, String::tmp + "Server::run_readcd(" + start + ", " + count + ")");
    int writer = entry.index();
    long long end = count != 0 ? start + count : start + 32;
    Process readcd(gConfig.getToolPath("readcd"));
    readcd.addArg(String::tmp + "dev=" + gConfig.writers[writer].writer);
    readcd.addArg("speed=%d", gConfig.getWriterInt(writer, "CD"));
    // A probe reads the volume descriptors of the session that starts at start; a copy always reads
    // from the disc's first sector, so the image holds every session before it too.
    readcd.addArg("sectors=%lld-%lld", count != 0 ? 0 : start, end);
    readcd.addArg("f=-");
    readcd.logArgs();
    {
        std::unique_ptr<String> name(client.activity().jobLogName(client, 0));
        readcd.setOutputLog(name->cStr());
    }
    readcd.start(nullptr, true);

    unsigned char buffer[kSector];
    int filled = 0;
    long long size = 0;
    bool sizeFound = false;
    long long written = 0;
    double lastShown = 0.0;
    bool stderrOpen = true;
    for (;;) {
        pollfd fds[2] = {{readcd.stdoutFd(), POLLIN, 0}, {stderrOpen ? readcd.stderrFd() : -1, POLLIN, 0}};
        int ready = poll(fds, 2, gReadcdTimeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            readcd.terminate();
            throw new Exception("readcd timeout");
        }
        if (fds[0].revents != 0) {
            int n = readcd.readStdoutNonBlocking(reinterpret_cast<char*>(buffer) + filled, kSector - filled);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            filled += n;
            if (filled == kSector) {
                if (count == 0) {
                    long long sectors = sizeFound ? -1 : isoVolumeEnd(buffer, start);
                    if (sectors >= 0) {
                        sizeFound = true;
                        size = sectors;
                        gLog.log(3, String::tmp + "size = " + 2 * size + " KB");
                        char volumeId[33] = {};
                        std::memcpy(volumeId, buffer + 40, 32);
                        gLog.log(3, String::tmp + "volume ID = " + volumeId);
                    }
                } else {
                    client.jobSession()->importData(reinterpret_cast<char*>(buffer), kSector);
                    written++;
                    double p = written * 100.0 / count;
                    if (p >= lastShown) {
                        client.sendf("HINT", "%s %f", "percentDone", p);
                        lastShown = p;
                    }
                }
                filled = 0;
            }
        }
        if (stderrOpen && fds[1].revents != 0) {
            // readcd's messages only reach the output file.
            if (readcd.readLine(gReadcdTimeoutSeconds) == nullptr) stderrOpen = false;
            while (stderrOpen && readcd.hasBufferedLine())
                if (readcd.readLine(gReadcdTimeoutSeconds) == nullptr) stderrOpen = false;
        }
    }
    if (readcd.getResult() != 0) throw new Exception("readcd failed");
    return count == 0 ? size : 0;
}

}  // namespace

long long run_readcd(BurnClient& client, WriterEntry& writer, long long start, long long count) {
    if (gConfig.getActiveBoolean("simulation")) return 0;
    if (count == 0) return readSectors(client, writer, start, 0);
    Session* session = client.jobSession();
    OnFailure abandon([&] { session->abandonImport(); });
    readSectors(client, writer, start, count);
    session->endImport();
    return 0;
}
