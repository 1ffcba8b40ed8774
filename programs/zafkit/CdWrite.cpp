// cdrecord's writing and blanking: tracks from files or standard input laid down at the next writable
// address, sessions left open with -multi or closed, and the real tool's report and progress lines.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "Audio.h"
#include "Cdrecord.h"

namespace zafkit {

namespace {

// The fields of a track's ".inf" file (cdda2wav's format, which cdrecord -useinfo reads):
//     Tracktitle=	'Tone'
// A missing file has none.
std::map<std::string, std::string> readInf(const std::string& audioPath) {
    std::map<std::string, std::string> fields;
    size_t dot = audioPath.rfind('.');
    // The last extension is replaced: "track01.wav" leads to "track01.inf", and a name without a
    // dot gets ".inf" added. If the file does not open, the loop below ends at once and the map
    // stays empty.
    std::ifstream in((dot == std::string::npos ? audioPath : audioPath.substr(0, dot)) + ".inf");
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        // Empty lines, comments and lines without "=" carry no field. When a key comes twice, the
        // later value replaces the earlier one.
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? "" : value.substr(start);
        // Quotes are taken off only as a pair, so a value that is one single quote stays as it is.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        fields[line.substr(0, equals)] = value;
    }
    return fields;
}

constexpr long kMinDataSectors = 300;  // cdrecord pads shorter data tracks to 4 seconds

// One track's input and its measured size. It owns the descriptor it holds, so it must not be
// copied: both copies would close the same one.
struct Source {
    TrackSpec spec;
    int fd = -1;
    long long offset = 0;  // where the track's bytes start in the file (after an audio header)
    long long bytes = -1;  // -1: unknown (standard input without tsize=)
    long sectors = 0;      // data sectors including padding; 0 while unknown
    bool swap = false;     // audio samples that come high byte first
    ~Source() {
        // Descriptor 0 is standard input, which was not opened here and stays open.
        if (fd > 0) close(fd);
    }
};

// Opens and measures every track before anything is written. On false the complaint has been
// printed, and the descriptors opened so far are closed when the vector goes.
bool openSources(const ScsiTool& tool, const CdOptions& o, std::vector<Source>& out) {
    // Sized once, before any descriptor is opened, so no Source that holds one is moved about by a
    // growing vector.
    out.resize(o.tracks.size());
    for (size_t i = 0; i < o.tracks.size(); ++i) {
        Source& s = out[i];
        s.spec = o.tracks[i];
        if (s.spec.path == "-") {
            s.fd = 0;
            // Standard input has no size to ask for; without tsize= the size stays unknown and the
            // sector count 0.
            s.bytes = s.spec.size;
            s.swap = s.spec.audio && !s.spec.swab;
        } else {
            s.fd = open(s.spec.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (s.fd < 0) {
                tool.error(std::string(strerror(errno)) + ". Cannot open '" + s.spec.path + "'.");
                return false;
            }
            struct stat st;
            fstat(s.fd, &st);
            // An explicit size goes before the file's own. For audio without one, the count found
            // by readAudioInput() replaces it below, since a header is not part of the samples.
            s.bytes = s.spec.size >= 0 ? s.spec.size : st.st_size;
            if (s.spec.audio) {
                AudioInput in;
                std::string why;
                if (!readAudioInput(s.fd, s.spec.path, s.spec.swab, false, in, why)) {
                    tool.error(why);
                    return false;
                }
                s.offset = in.offset;
                s.swap = in.swap;
                if (s.spec.size < 0) s.bytes = in.bytes;
            }
            if (s.spec.isosize) {
                unsigned char pvd[2048];
                // The ISO-9660 primary volume descriptor is in sector 16, at byte 32768. The
                // volume size found there overrides even an explicit track size.
                long blocks = pread(s.fd, pvd, 2048, 16 * 2048) == 2048 ? isoVolumeBlocks(pvd) : 0;
                if (blocks <= 0) {
                    tool.error("Cannot get ISO-9660 size of '" + s.spec.path + "'.");
                    return false;
                }
                s.bytes = (long long)blocks * 2048;
            }
        }
        if (s.spec.audio && s.bytes >= 0) {
            // 5000 bytes are 2 whole sectors and 296 bytes over: refused without -pad, rounded up
            // to 3 sectors with it.
            if (s.bytes % 2352 && !s.spec.pad) {
                char buf[128];
                snprintf(buf, sizeof buf, "Bad audio track size %lld for track %02zu.", s.bytes, i + 1);
                tool.error(buf);
                tool.error("Audio tracks must be a multiple of 2352 bytes (use -pad).");
                return false;
            }
            s.sectors = long((s.bytes + 2351) / 2352) + s.spec.padSectors;
        } else if (s.bytes >= 0) {
            // Rounds up to 2048-byte blocks, then adds the padding. 1000000 bytes make 489 blocks,
            // or 504 with -pad; a file of 50 blocks is raised to the minimum of 300.
            s.sectors = long((s.bytes + 2047) / 2048) + (s.spec.pad ? 15 : 0) + s.spec.padSectors;
            if (s.sectors < kMinDataSectors) s.sectors = kMinDataSectors;
        }
        if (o.useinfo && s.spec.audio && s.spec.path != "-") {
            size_t dot = s.spec.path.rfind('.');
            std::string inf = (dot == std::string::npos ? s.spec.path : s.spec.path.substr(0, dot)) + ".inf";
            // Only a warning: readInf() later finds no fields and the track stays without a title.
            if (access(inf.c_str(), R_OK) != 0) tool.error("WARNING: Cannot open inf file '" + inf + "'.");
        }
    }
    return true;
}

// cdrecord's fifo between a track's input and the drive. The writer fills it whenever it waits, for the
// drive's pace or for data, so an input slower than the drive shows as with the real tool: the writer finds
// the fifo empty and its lowest fill drops.
class Fifo {
  public:
    // A ring buffer: head_ is the next byte to hand out, fill_ the number held, and new data goes
    // in behind them, modulo the size. The capacity must be above zero and no smaller than the
    // largest take().
    explicit Fifo(long long capacity) : buf_(size_t(capacity)) {}

    // Starts on a track's input: `limit` bytes from `offset` (-1: up to its end).
    void open(int fd, long long offset, bool seekable, long long limit) {
        fd_ = fd;
        pos_ = offset;
        seekable_ = seekable;
        left_ = limit;
        // Bytes left from an earlier track are dropped, while the counters carry on, so the
        // closing report covers all tracks. An input limited to 0 bytes has ended before it is
        // read.
        ended_ = limit == 0;
        head_ = fill_ = 0;
    }
    // Takes in what the input delivers for `seconds` (at least what is there now); the rest of the time
    // passes when the fifo is full or the input has ended.
    void pump(double seconds) {
        double until = nowSeconds() + seconds;
        while (!ended_ && fill_ < buf_.size()) {
            double rest = until - nowSeconds();
            // The added millisecond rounds the wait up, so a short remainder does not become a
            // busy loop of zero timeouts. Once the time is over the timeout is 0: data already
            // there is still taken in, and the first empty poll returns.
            if (!readSome(rest > 0 ? int(rest * 1000) + 1 : 0) && rest <= 0) return;
        }
        // With the input still running, the loop can only have ended because the buffer is full.
        if (!ended_) ++fullCount_;
        sleepFor(until - nowSeconds());
    }
    // Waits until the fifo is full or the input has ended, as cdrecord does before it writes.
    void fillUp() {
        while (!ended_ && fill_ < buf_.size()) readSome(-1);
    }
    // Hands up to `n` bytes to the writer; fewer only at the end of the input.
    long long take(char* dst, long long n) {
        // The fill is sampled before the bytes are taken and only while input still comes;
        // otherwise the normal emptying at the end of a track would pull the minimum down.
        if (!ended_) minPercent_ = std::min(minPercent_, percent());
        // Holding fewer than n bytes already counts as empty, not just holding none. The writer
        // then blocks until there are enough or the input ends.
        if (fill_ < size_t(n) && !ended_) {
            ++emptyCount_;
            while (fill_ < size_t(n) && !ended_) readSome(-1);
        }
        size_t k = std::min(fill_, size_t(n));
        // The bytes may wrap round the end of the buffer. With a size of 100, head_ at 90 and 30
        // to take, 10 come from the end and 20 from the start, and head_ becomes 20.
        size_t first = std::min(k, buf_.size() - head_);
        memcpy(dst, buf_.data() + head_, first);
        memcpy(dst + first, buf_.data(), k - first);
        head_ = (head_ + k) % buf_.size();
        fill_ -= k;
        taken_ += (long long)k;
        return (long long)k;
    }
    int percent() const { return int(fill_ * 100 / buf_.size()); }

    // What cdrecord reports at the end: puts and gets of its 63488-byte buffers, how often the writer
    // found nothing to write and the reader found no room, and the lowest fill while input still came.
    long long puts() const { return (read_ + kPut - 1) / kPut; }
    // A buffer begun counts as a whole one: 100000 bytes taken are 2 gets.
    long long gets() const { return (taken_ + kPut - 1) / kPut; }
    long emptyCount() const { return emptyCount_; }
    long fullCount() const { return fullCount_; }
    int minPercent() const { return minPercent_; }

  private:
    static constexpr long long kPut = 63488;

    // One read when the input has data within `timeoutMs` (-1: however long it takes); false when none came.
    bool readSome(int timeoutMs) {
        pollfd pfd{fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, timeoutMs);
        // An interrupted poll or read is reported as progress, so the callers simply try again.
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        size_t at = (head_ + fill_) % buf_.size();
        // One read must be contiguous, so it is bounded by the free space and by the distance to
        // the end of the array, then by what is left of the track.
        size_t room = std::min(buf_.size() - fill_, buf_.size() - at);
        if (left_ >= 0 && (long long)room > left_) room = size_t(left_);
        // A seekable input is read at pos_, so it does not matter where earlier reads left the
        // descriptor. Standard input is read in sequence.
        ssize_t n = seekable_ ? pread(fd_, buf_.data() + at, room, pos_) : read(fd_, buf_.data() + at, room);
        if (n < 0 && errno == EINTR) return true;
        // A read error ends the input just as end of file does. take() then comes up short, and
        // cdWrite() fails a track whose size was known.
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        fill_ += size_t(n);
        pos_ += n;
        read_ += n;
        // Only a known limit is counted down; -1 stays and leaves the end to the input.
        if (left_ >= 0 && (left_ -= n) == 0) ended_ = true;
        return true;
    }

    std::vector<char> buf_;
    size_t head_ = 0, fill_ = 0;
    int fd_ = -1;
    long long pos_ = 0, left_ = -1;
    // Ended until open() is called, so the loops do not poll a descriptor that is not there.
    bool seekable_ = false, ended_ = true;
    long long read_ = 0, taken_ = 0;
    long emptyCount_ = 0, fullCount_ = 0;
    int minPercent_ = 100;
};

// cdrecord's grace time: nine seconds unless gracetime= says otherwise, never under two, counted down in
// place with backspaces. The seconds are real only when the kit is paced; otherwise the redraws come at once.
void lastChance(const CdOptions& o, bool paced) {
    // A negative value means that none was given and becomes 9; others are held between 2 and 999,
    // so 1 gives 2 seconds.
    int grace = o.gracetime < 0 ? 9 : std::clamp(o.gracetime, 2, 999);
    printf("Last chance to quit, starting %s write in %4d seconds.", o.dummy ? "dummy" : "real", grace);
    for (int s = grace - 1; s >= 0; --s) {
        if (paced) sleepFor(1);
        // The backspaces cover the width of "%4d seconds.", 4 digits and 9 further characters, so
        // each count overwrites the one before.
        printf("\b\b\b\b\b\b\b\b\b\b\b\b\b%4d seconds.", s);
    }
    printf(" Operation starts.\n");
}

// One redraw of the track's progress; `fifo` is the fifo's fill in percent, -1 for the first line, which
// cdrecord prints before it has written anything.
void progress(int track, long long doneMB, long long totalMB, bool known, double x, int fifo) {
    if (!known)
        printf("\rTrack %02d: %4lld MB written.", track, doneMB);
    else if (fifo < 0)
        printf("\rTrack %02d: %4lld of %4lld MB written.", track, doneMB, totalMB);
    else
        printf("\rTrack %02d: %4lld of %4lld MB written (fifo %3d%%) [buf  99%%] %5.1fx.", track, doneMB,
               totalMB, fifo, x);
}

// The faults armed for this write. They are collected from the drive once, before writing starts,
// and acted on at their places in cdWrite().
struct WriteFaults {
    bool pca = false, tooSmall = false, flip = false;
    long errorPercent = -1;  // write error this far into the first track
};

}  // namespace

// Returns 255 when the write is refused before it begins, 254 when it fails from the power
// calibration on, and 0 on success. The work is done on d, the drive as loaded at the start; the
// new tracks enter the drive's record in one withDrive() step at the end.
int cdWrite(const ScsiTool& tool, const CdOptions& o, const std::string& name) {
    Settings settings = loadSettings();
    const char* p = tool.prog().c_str();
    if (o.writeMode.empty()) {
        tool.error("No write mode specified.");
        tool.error(tool.original() ? "Asuming -tao mode." : "Assuming -tao mode.");
        fprintf(stderr, "%s: Future versions of %s may have different drive dependent defaults.\n", p, p);
    }
    bool tao = o.writeMode.empty() || o.writeMode == "TAO";
    // Waits until standard input has something to read before any track is opened or the medium is
    // looked at.
    if (o.waiti) {
        pollfd pfd{0, POLLIN, 0};
        while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
    }
    std::vector<Source> sources;
    if (!openSources(tool, o, sources)) return 255;
    Drive d;
    if (!loadAndCheckMedium(tool, name, d)) return 255;
    const MediumKind& kind = d.medium.kind();
    // Relies on at least one track being given. The first one decides the TOC type and the rate
    // that speeds are measured in.
    bool firstAudio = sources[0].spec.audio;
    if (o.verbose) {
        printf("TOC Type: %s\n", firstAudio ? "0 = CD-DA" : "1 = CD-ROM");
        tool.verboseHeader(d, o.dev);
        tool.inquiryBlock(d);
        tool.driverLines(d);
        printf("Drive buf size : 1310720 = 1280 KB\n");
        if (o.fifoSize > 0) printf("FIFO size      : %lld = %lld KB\n", o.fifoSize, o.fifoSize / 1024);
    }
    long totalSectors = 0;
    bool sizeKnown = true;
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        // A track of unknown length adds 0 sectors, so the total is then only a lower bound and is
        // not used for the warning about space below.
        if (s.bytes < 0) sizeKnown = false;
        totalSectors += s.sectors;
        if (!o.verbose) continue;
        long long mb = s.bytes < 0 ? 0 : s.bytes / (1024 * 1024);
        if (s.spec.audio)
            printf("Track %02zu: audio %4lld MB (%s) no preemp%s\n", i + 1, mb,
                   msf(s.sectors, ':', '.').c_str(), s.spec.pad ? " pad" : "");
        else if (s.bytes < 0)
            printf("Track %02zu: data  unknown length\n", i + 1);
        else
            printf("Track %02zu: data  %4lld MB        \n", i + 1, mb);
    }
    if (o.verbose) {
        printf("Total size:     %4lld MB (%s) = %ld sectors\n", (long long)totalSectors * 2352 / 1048576,
               msf(totalSectors, ':', '.').c_str(), totalSectors);
        printf("Lout start:     %4lld MB (%s) = %ld sectors\n",
               (long long)(totalSectors + 150) * 2352 / 1048576, msf(totalSectors + 150, ':', '/').c_str(),
               totalSectors);
        atipLines(d);
    }
    if (!d.canWrite(d.medium.type)) {
        if (kind.dvd) tool.error("Found unsupported " + d.medium.type + " media.");
        tool.error("Sorry, no CD/DVD-Recorder or unsupported CD/DVD-Recorder found on this target.");
        return 255;
    }
    if (d.medium.state == "closed") {
        tool.error("Cannot read first writable address.");
        return 255;
    }
    long nwa = d.medium.nextWritable();
    // current is the room from the next writable address to the end of the medium, not its full
    // capacity.
    long current = d.medium.capacity - nwa;
    long remaining = current - totalSectors;
    if (o.verbose)
        printf("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", d.medium.capacity, current,
               remaining < 0 ? 0 : remaining);

    WriteFaults wf;
    withDrive(name, [&](Drive& dr) {
        wf.tooSmall = dr.fire("too-small");
        auto it = dr.faults.find("write-error");
        // The percentage is read before fire() is asked, and put back to -1 when the fault does
        // not fire.
        if (it != dr.faults.end()) wf.errorPercent = it->second.param;
        if (!dr.fire("write-error")) wf.errorPercent = -1;
        wf.flip = dr.fire("verify-mismatch");
        return true;
    });
    // Blocks the data may use: the medium's rest, a little more with -overburn, half the data when the
    // medium is to be too small.
    long limit = o.overburn ? current + current / 50 : current;
    if (wf.tooSmall) limit = totalSectors > 1 ? totalSectors / 2 : 0;
    // Only a warning. The write goes ahead and is stopped in the loop when it reaches the limit.
    if ((sizeKnown && totalSectors > current) || wf.tooSmall) {
        tool.error("WARNING: Data may not fit on current disk.");
        if (o.overburn)
            tool.error("Notice: Overburning active. Trying to write more than the official disk capacity.");
    }

    int maxSpeed = d.writeSpeed(d.medium.type);
    // A missing speed, or one at or above the drive's maximum for this medium, becomes the
    // maximum.
    int speed = o.speed > 0 && o.speed < maxSpeed ? o.speed : maxSpeed;
    // Bytes per second at single speed. A CD passes 75 sectors a second, which is 176400 bytes for
    // audio and 153600 for data.
    double unitRate = kind.dvd ? 1385000.0 : 75.0 * (firstAudio ? 2352 : 2048);
    // For a CD the figure is rounded up from 176.4 KB/s per unit of speed: speed 8 gives 1412.
    printf("Speed set to %d KB/s\n", kind.dvd ? speed * 1385 : (speed * 1764 + 9) / 10);
    printf("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.\n", double(speed),
           o.dummy ? "dummy" : "real", tao ? "TAO" : o.writeMode.c_str(), o.multi ? "multi" : "single");
    lastChance(o, settings.speed > 0);

    double start = nowSeconds();
    // fs=0 leaves no fifo to speak of; the writer still needs a buffer for one write.
    constexpr long kChunk = 32;
    // At least one chunk of 75264 bytes, because take() is asked for up to that much at once and
    // could not gather it in a smaller buffer.
    Fifo fifo(std::max<long long>(o.fifoSize, kChunk * 2352));
    auto fifoLines = [&] {
        if (o.fifoSize <= 0) return;
        fprintf(stderr, "%s: fifo had %lld puts and %lld gets.\n", p, fifo.puts(), fifo.gets());
        fprintf(stderr, "%s: fifo was %ld times empty and %ld times full, min fill was %d%%.\n", p,
                fifo.emptyCount(), fifo.fullCount(), fifo.minPercent());
    };
    auto openTrack = [&](const Source& s) {
        // Every input except standard input is read by position.
        fifo.open(s.fd, s.offset, s.fd != 0, s.bytes);
        fifo.fillUp();
    };
    printf("Waiting for reader process to fill input buffer ... ");
    openTrack(sources[0]);
    printf("input buffer ready.\n");
    printf("Performing OPC...\n");
    withDrive(name, [&](Drive& dr) { return wf.pca = dr.fire("pca-error"); });
    // Nothing has been written at this point, so the function leaves without touching the medium's
    // record.
    if (wf.pca) {
        tool.commandFailed(d, "send opc", "54 01 00 00 00 00 00 00 00 00", kPowerCalibration);
        tool.error("OPC failed.");
        printf("Writing  time: %8.3fs\n", nowSeconds() - start);
        fifoLines();
        return 254;
    }
    // The drive's pace starts with the writing, not with the wait for the fifo.
    Pacer pacer(unitRate * speed, settings.speed);
    if (!tao) printf("Sending CUE sheet...\nWriting pregap for track 1 at -150\n");

    // Moves on with the writing, while nwa keeps the start against which the limit is measured.
    long lba = nwa;
    long long bytesWritten = 0;
    std::vector<Track> newTracks;
    std::string albumTitle, albumPerformer;
    int session = d.medium.sessions() + 1;
    // Sized for the wider of the two sector formats, so the same buffers serve audio and data.
    std::vector<char> in(size_t(kChunk) * 2352), outBuf(size_t(kChunk) * 2352);
    bool failed = false;
    std::string failure;
    for (size_t i = 0; i < sources.size() && !failed; ++i) {
        Source& s = sources[i];
        // secBytes is the sector size of the input; ss below is the block size the medium uses at
        // this address. The two can differ for data that follows audio.
        const int secBytes = s.spec.audio ? 2352 : 2048;
        // Data before the first audio track stays in 2048-byte blocks (mkisofs reads earlier sessions
        // straight from the raw device); from that track on the medium keeps whole sectors.
        if (s.spec.audio && d.medium.wideFrom < 0) d.medium.wideFrom = lba;
        const int ss = d.medium.blockBytes(lba);
        // The first track was opened before the power calibration; opening it again would throw
        // away what the fifo holds.
        if (i > 0) openTrack(s);
        printf("Starting new track at sector: %ld\n", lba);
        long long totalMB = s.bytes < 0 ? 0 : (long long)s.sectors * secBytes / (1024 * 1024);
        progress(int(i + 1), 0, totalMB, s.bytes >= 0, 0, -1);
        long long readTotal = 0, lastMB = 0;
        long sectorsDone = 0;
        // The failing sector within the first track: 50 percent of 1000 sectors is 500. A track of
        // unknown length has no such point.
        long failAt =
            (i == 0 && wf.errorPercent >= 0 && s.sectors > 0) ? s.sectors * wf.errorPercent / 100 : -1;
        bool hangDone = false;
        // The sectors that hold input, without padding; those from here up to s.sectors are
        // written as zeros. -1 when the length is unknown.
        long dataSectors = s.bytes < 0 ? -1 : long((s.bytes + secBytes - 1) / secBytes);
        while (true) {
            long want = kChunk;
            // The last chunk is cut to the sectors left. A count of 0 means unknown, and then the
            // end of the input ends the track.
            if (s.sectors > 0 && sectorsDone + want > s.sectors) want = s.sectors - sectorsDone;
            if (want <= 0) break;
            long long got = 0;
            bool inData = dataSectors < 0 || sectorsDone < dataSectors;
            if (inData) {
                long long wantBytes = (long long)want * secBytes;
                if (s.bytes >= 0 && readTotal + wantBytes > s.bytes) wantBytes = s.bytes - readTotal;
                got = fifo.take(in.data(), wantBytes);
                if (s.swap) swapSamples(in.data(), size_t(got));
                readTotal += got;
                // A known size is a promise: if the input ends early, the write fails. This chunk
                // is still filled up with zeros and written before the loop ends.
                if (s.bytes >= 0 && got < wantBytes) {
                    failed = true;
                    failure = "Input buffer error, aborting.";
                }
                if (s.bytes < 0 && got == 0) break;
                // With unknown length the chunk shrinks to what came: 5000 bytes of data make 3
                // sectors, whose last 1144 bytes are zeros.
                if (s.bytes < 0) want = long((got + secBytes - 1) / secBytes);
            }
            // Fills the rest of a partly filled sector and, with got at 0, whole padding sectors.
            memset(in.data() + got, 0, size_t(want) * secBytes - size_t(got));
            // Cut so that the write stops exactly at the fault. With failAt at 40 the first chunk
            // has 32 sectors and the second 8.
            if (failAt >= 0 && sectorsDone + want > failAt) want = failAt - sectorsDone;
            // The chunk is cut at the limit, so the part that still fits is written before the
            // failure is reported.
            if (lba + want > nwa + limit) {
                want = nwa + limit - lba;
                if (want < 0) want = 0;
                failed = true;
                failure = "end of medium";
            }
            // An earlier failure in the same chunk keeps its reason.
            if (failAt >= 0 && sectorsDone + want >= failAt && !failed) {
                failed = true;
                failure = "write error";
            }
            // Lay the sectors out as the medium stores them: 2048 bytes per block, or 2352 on an audio disc.
            for (long k = 0; k < want; ++k) {
                char* dst = outBuf.data() + size_t(k) * ss;
                memcpy(dst, in.data() + size_t(k) * secBytes, size_t(std::min(ss, secBytes)));
                // Data stored in wide blocks takes up the first 2048 bytes of each, and the other
                // 304 are zeros.
                if (ss > secBytes) memset(dst + secBytes, 0, size_t(ss - secBytes));
            }
            // A dummy write goes through the same steps and pacing but leaves this out, as well as
            // the record at the end.
            if (!o.dummy && want > 0) writeBlocks(d, lba, outBuf.data(), size_t(want) * ss);
            // The time owed to the drive's pace is spent taking in input, so the fifo fills while
            // the writer waits.
            fifo.pump(pacer.owe((long long)want * secBytes));
            lba += want;
            sectorsDone += want;
            bytesWritten += (long long)want * secBytes;
            long long mb = (long long)sectorsDone * secBytes / (1024 * 1024);
            // Redraws only when another whole megabyte is done.
            if (mb != lastMB) {
                progress(int(i + 1), mb, totalMB, s.bytes >= 0, speed, fifo.percent());
                lastMB = mb;
            }
            // The hang point comes once, halfway through the first track, or after its first chunk
            // when the length is unknown.
            if (!hangDone && i == 0 && (s.sectors <= 0 || sectorsDone * 2 >= s.sectors)) {
                hangDone = true;
                hangIfArmed(name, "write");
            }
            if (failed) break;
        }
        if (sectorsDone > 0) {
            // Recorded even when the track failed part way. A TAO data track counts 2 sectors more
            // than were written, and lba moves on by the same 2 below: 300 sectors from 0 give a
            // length of 302, and the next track starts at 302. The start is worked out from lba,
            // so this must come before that step.
            newTracks.push_back(Track{lba - sectorsDone, sectorsDone + (tao && !s.spec.audio ? 2 : 0),
                                      s.spec.audio, session});
            if (o.text && o.useinfo && s.spec.audio) {
                std::map<std::string, std::string> info = readInf(s.spec.path);
                newTracks.back().title = info["Tracktitle"];
                newTracks.back().performer = info["Performer"];
                // The first track that names an album title or performer settles it for the disc.
                if (albumTitle.empty()) albumTitle = info["Albumtitle"];
                if (albumPerformer.empty()) albumPerformer = info["Albumperformer"];
            }
        }
        if (tao && !s.spec.audio) lba += 2;
        if (failed) break;
        long long mb = (long long)sectorsDone * secBytes / (1024 * 1024);
        // A track shorter than 1 MB has had no redraw since its opening line, so it gets one here.
        if (mb != lastMB || mb == 0)
            progress(int(i + 1), mb, s.bytes >= 0 ? totalMB : mb, s.bytes >= 0, speed, fifo.percent());
        printf("\n");
        long padSectors = dataSectors >= 0 ? s.sectors - dataSectors : 0;
        if (padSectors > 0)
            printf("Track %02zu: writing %ld KB of pad data.\n", i + 1, padSectors * secBytes / 1024);
        printf("Track %02zu: Total bytes read/written: %lld/%lld (%ld sectors).\n", i + 1, readTotal,
               (long long)sectorsDone * secBytes, sectorsDone);
    }
    if (failed) {
        printf("\n");
        // The failure is told apart by its text, so the wording here and where it is set in the
        // loop must stay the same.
        if (failure == "Input buffer error, aborting.") {
            tool.error(failure);
        } else {
            char cdb[64];
            // The address goes into the command high byte first: sector 74565 is written as 00 01
            // 23 45.
            snprintf(cdb, sizeof cdb, "2A 00 %02lX %02lX %02lX %02lX 00 00 1F 00", (lba >> 24) & 0xff,
                     (lba >> 16) & 0xff, (lba >> 8) & 0xff, lba & 0xff);
            tool.commandFailed(d, "write_g1", cdb, failure == "write error" ? kWriteError : kLbaOutOfRange);
            tool.error("A write error occured.");
            tool.error("Please properly read the error message above.");
        }
        printf("write track data: error after %lld bytes\n", bytesWritten);
        printf("Writing  time: %8.3fs\n", nowSeconds() - start);
        fifoLines();
    } else {
        double t = nowSeconds() - start;
        printf("Writing  time: %8.3fs\n", t);
        // Speed as a multiple of the single rate, capped at 999 for printing. When no time has
        // passed, the set speed stands in.
        double avg = t > 0 ? double(bytesWritten) / t / unitRate : speed;
        printf("Average write speed %5.1fx.\nMin drive buffer fill was 97%%\n", avg > 999 ? 999.0 : avg);
        printf("Fixating...\n");
        hangIfArmed(name, "fixate");
        double fixStart = nowSeconds();
        // The first session of a disc takes 11250 sectors to close, 150 seconds at single speed,
        // and a later one 6750, or 90 seconds. d.medium.tracks still lists only the earlier tracks
        // here, since the new ones are kept apart.
        long gap = d.medium.tracks.empty() ? 11250 : 6750;
        // A first session at speed 10 takes 15 seconds times 1.4, so 21, or 33 on an erasable
        // medium; a DVD has a flat 2 seconds.
        pacer.sleepSeconds(kind.dvd ? 2.0 : double(gap) / 75 / speed * (d.medium.erasable ? 2.2 : 1.4));
        printf("Fixating time: %8.3fs\n", nowSeconds() - fixStart);
        if (o.driveropts.find("burnfree") != std::string::npos) printf("BURN-Free was never needed.\n");
        fifoLines();
    }
    if (!o.dummy) {
        long serial = d.medium.serial;
        bool replaced = false;
        withDrive(name, [&](Drive& dr) {
            // The serial shows whether the medium is still the one loaded at the start. If not,
            // the comma expression sets replaced and returns false, and nothing is recorded on the
            // other medium.
            if (!dr.medium.present() || dr.medium.serial != serial) return replaced = true, false;
            Medium& m = dr.medium;
            // wideFrom was settled on the local copy during the write. A value already in the
            // record stays.
            if (m.wideFrom < 0) m.wideFrom = d.medium.wideFrom;
            for (auto& t : newTracks) m.tracks.push_back(t);
            if (!albumTitle.empty()) m.albumTitle = albumTitle;
            if (!albumPerformer.empty()) m.albumPerformer = albumPerformer;
            m.written += bytesWritten;
            // Only a successful -multi write leaves the medium open; a failed one closes it
            // whatever was asked.
            m.state = failed || !o.multi ? "closed" : "appendable";
            // A medium without any track cannot be appendable: it is closed after a failure and
            // otherwise still blank.
            if (m.tracks.empty()) m.state = failed ? "closed" : "blank";
            if (wf.flip && !newTracks.empty())
                flipOneByte(dr, newTracks.front().start, newTracks.front().length - 2);
            return true;
        });
        if (replaced) {
            tool.error("The medium was changed while it was written.");
            return 254;
        }
    }
    return failed ? 254 : 0;
}

int cdBlank(const ScsiTool& tool, const CdOptions& o, const std::string& name) {
    // Several names share a text, and the text also decides further down whether the whole disc is
    // blanked, so it must not be changed here alone.
    static const std::map<std::string, std::string> kinds = {{"all", "Blanking entire disk"},
                                                             {"disc", "Blanking entire disk"},
                                                             {"disk", "Blanking entire disk"},
                                                             {"fast", "Blanking PMA, TOC, pregap"},
                                                             {"minimal", "Blanking PMA, TOC, pregap"},
                                                             {"session", "Blanking last session"},
                                                             {"track", "Blanking a track"},
                                                             {"unclose", "Unclosing last session"}};
    auto it = kinds.find(o.blank);
    if (it == kinds.end()) {
        tool.error("Illegal blanking type '" + o.blank + "'.");
        return 255;
    }
    Settings settings = loadSettings();
    Drive d;
    if (!loadAndCheckMedium(tool, name, d)) return 255;
    if (o.verbose) {
        tool.verboseHeader(d, o.dev);
        tool.inquiryBlock(d);
        tool.driverLines(d);
        atipLines(d);
    }
    const Medium& m = d.medium;
    int maxSpeed = d.writeSpeed(m.type);
    // maxSpeed can be 0 for a medium the drive cannot write, which is refused only further down.
    // The speed is kept at 1 or more because the times are divided by it.
    int speed =
        o.speed > 0 && (o.speed < maxSpeed || maxSpeed == 0) ? o.speed : (maxSpeed > 0 ? maxSpeed : 1);
    Pacer pacer(1, settings.speed);
    printf("Speed set to %d KB/s\n", (speed * 1764 + 9) / 10);
    printf("Starting to write CD/DVD at speed %5.1f in %s %sBLANK mode for single session.\n", double(speed),
           o.dummy ? "dummy" : "real", o.force ? "force " : "");
    lastChance(o, settings.speed > 0);
    printf("Performing OPC...\n%s\n", it->second.c_str());
    // Checked after the countdown and the calibration line, so those appear even when the medium
    // is refused.
    if (!m.erasable || m.kind().dvd || maxSpeed <= 0) {
        tool.commandFailed(d, "blank unit", "A1 01 00 00 00 00 00 00 00 00 00 00", kIncompatibleMedium);
        tool.error("Cannot blank disk, aborting.");
        tool.error("Some drives do not support all blank types.");
        tool.error("Try again with " + tool.prog() + " blank=all.");
        return 255;
    }
    double start = nowSeconds();
    bool full = it->second == "Blanking entire disk";
    // A full blank passes over the whole disc: 360000 sectors at speed 4 take 1200 seconds. The
    // other kinds take 240 seconds divided by the speed, 60 in the same case.
    pacer.sleepSeconds(full ? double(m.capacity) / 75 / speed : 240.0 / speed);
    // A dummy run takes its time and prints the same lines, but changes nothing on the medium.
    if (!o.dummy) {
        withDrive(name, [&](Drive& dr) {
            Medium& md = dr.medium;
            if (!md.present()) return false;
            if (o.blank == "session" || o.blank == "track") {
                int last = md.sessions();
                // The first address to go: the start of the last session or of the last track.
                // Tracks are taken off the end until the remaining ones lie before it.
                long cut = o.blank == "session" ? md.lastSessionStart() : md.tracks.back().start;
                while (!md.tracks.empty() && (o.blank == "track" ? md.tracks.back().start >= cut
                                                                 : md.tracks.back().session == last))
                    md.tracks.pop_back();
                // The address is turned into a byte offset while wideFrom still describes the
                // layout of the stored data.
                truncateDevice(dr, md.byteOffset(cut));
                // If the wide sectors began in the part cut off, none are left. A value of -1 is
                // below any cut and stays.
                if (md.wideFrom >= cut) md.wideFrom = -1;
                md.state = md.tracks.empty() ? "blank" : "appendable";
            } else if (o.blank == "unclose") {
                // Only the state changes; tracks and data stay. A medium that is not closed, or
                // has no tracks, is left as it is.
                if (md.state == "closed" && !md.tracks.empty()) md.state = "appendable";
            } else {
                // The full and the fast kinds both empty the medium completely here; they differ
                // in the time taken above.
                md.tracks.clear();
                md.state = "blank";
                md.wideFrom = -1;
                truncateDevice(dr, 0);
            }
            // Also covers a cut that removed every track but lay behind the start of the wide
            // sectors: an empty medium must not keep an old layout.
            if (md.tracks.empty()) md.wideFrom = -1;
            return true;
        });
    }
    printf("Blanking time: %8.3fs\n", nowSeconds() - start);
    return 0;
}

}  // namespace zafkit
