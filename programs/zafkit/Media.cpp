// Media, drives' capabilities, faults, and the small helpers every tool shares.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Kit.h"

namespace zafkit {

namespace {

// Blocks between the end of a CD session and the next one's first track: lead-out, lead-in and pregap
// (6750 + 4500 + 150 after the first session, 2250 + 4500 + 150 after later ones).
constexpr long kFirstSessionGap = 11400;
constexpr long kLaterSessionGap = 6900;

}  // namespace

// Built on the first call and kept until the program ends, so pointers and references into the
// table stay valid for callers such as findMediumKind() and Medium::kind().
const std::vector<MediumKind>& mediumKinds() {
    static const std::vector<MediumKind> kinds = {
        {"CD-R", false, false, false, 359849, 0x09, "CD-R"},
        {"CD-RW", false, true, false, 359849, 0x0A, "CD-RW"},
        {"DVD-R", true, false, false, 2298496, 0x11, "DVD-R Sequential"},
        {"DVD-RW", true, true, false, 2298496, 0x14, "DVD-RW Sequential"},
        {"DVD+R", true, false, false, 2295104, 0x1B, "DVD+R"},
        {"DVD+RW", true, true, true, 2295104, 0x1A, "DVD+RW"},
        {"DVD+R DL", true, false, false, 4173824, 0x2B, "DVD+R Double Layer"},
        {"DVD-RAM", true, true, true, 2236704, 0x12, "DVD-RAM"},
    };
    return kinds;
}

const MediumKind* findMediumKind(const std::string& nameIn) {
    std::string name = nameIn == "DVD+R_DL" ? "DVD+R DL" : nameIn;
    for (auto& k : mediumKinds())
        if (k.name == name) return &k;
    return nullptr;
}

// Throws for an empty type as well as for a word the table lacks, so a caller that may face an
// empty drive asks present() first.
const MediumKind& Medium::kind() const {
    const MediumKind* k = findMediumKind(type);
    if (!k) throw KitError("no medium");
    return *k;
}

// Relies on the tracks standing in session order. With sessions 1, 1, 2, 2 the last track gives 2,
// and the third track, the first to match, gives the start.
long Medium::lastSessionStart() const {
    if (tracks.empty()) return 0;
    int last = tracks.back().session;
    for (auto& t : tracks)
        if (t.session == last) return t.start;
    return 0;
}

long long Medium::byteOffset(long lba) const {
    if (wideFrom < 0 || lba < wideFrom) return static_cast<long long>(lba) * 2048;
    // Blocks before wideFrom count 2048 bytes and the rest 2352. With wideFrom 1000, block 1010
    // lies at 1000 * 2048 + 10 * 2352 = 2071520.
    return static_cast<long long>(wideFrom) * 2048 + static_cast<long long>(lba - wideFrom) * 2352;
}

long Medium::nextWritable() const {
    if (state == "closed") throw KitError("closed");
    if (tracks.empty()) return 0;
    // A DVD session starts on a multiple of 16 blocks, rounded up: a lead-out of 1000 gives 1008,
    // and 1008 stays 1008. A CD instead adds the gap, so one session ending at 1000 gives 12400.
    if (kind().dvd) return (leadOut() + 15) / 16 * 16;
    return leadOut() + (sessions() == 1 ? kFirstSessionGap : kLaterSessionGap);
}

bool Drive::canWrite(const std::string& type) const {
    auto it = writes.find(type);
    return it != writes.end() && it->second > 0;
}

// A drive that can write some DVD type counts as a DVD reader even when its reads map has no "DVD"
// entry.
bool Drive::readsDvd() const {
    auto it = reads.find("DVD");
    return (it != reads.end() && it->second > 0) || canWrite("DVD-R") || canWrite("DVD+R") ||
           canWrite("DVD+RW") || canWrite("DVD-RW") || canWrite("DVD-RAM") || canWrite("DVD+R DL");
}

int Drive::writeSpeed(const std::string& type) const {
    auto it = writes.find(type);
    return it == writes.end() ? 0 : it->second;
}

// Falls back to a default when no positive speed is set, so a result for DVD does not show that
// the drive reads DVDs; readsDvd() answers that.
int Drive::readSpeed(bool dvd) const {
    auto it = reads.find(dvd ? "DVD" : "CD");
    if (it != reads.end() && it->second > 0) return it->second;
    return dvd ? 8 : 40;
}

// The last firing erases the entry, and its param and at go with it, so a caller that needs them
// reads them first. The count drops only in this Drive object; it lasts when the drive is saved,
// as when a withDrive() callback returns true.
bool Drive::fire(const std::string& fault) {
    auto it = faults.find(fault);
    if (it == faults.end() || it->second.count <= 0) return false;
    if (--it->second.count == 0) faults.erase(it);
    return true;
}

const std::vector<std::pair<std::string, std::string>>& faultNames() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"no-medium", "the drive reports no medium for the next N runs"},
        {"tray-stuck", "the tray will not open for the next N ejects"},
        {"becoming-ready", "the drive is becoming ready for the next N inquiries"},
        {"no-device", "\"No such device\" for the next N runs of any tool"},
        {"pca-error", "power calibration area error on the next N writes"},
        {"hang", "no output for PARAM seconds in the next N runs (--at start|write|fixate)"},
        {"write-error", "write error PARAM percent into the first track of the next N writes"},
        {"too-small", "the medium is too small for the data of the next N writes"},
        {"unable-to-open", "growisofs cannot open the device for its next N runs"},
        {"verify-mismatch", "one byte of what the next N writes put on the medium is flipped"},
        {"4gb-boundary", "growisofs aborts its next N writes: the session would cross the 4GB boundary"},
        {"format-error", "dvd+rw-format fails PARAM percent into its next N runs"},
    };
    return names;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

long parseLong(const std::string& sIn, const std::string& what) {
    std::string s = trim(sIn);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno) throw KitError("bad number '" + sIn + "' for " + what);
    return v;
}

// Counts 75 frames to the second and adds no pregap offset: 10000 blocks give 2 minutes, 13
// seconds and 25 frames.
std::string msf(long lba, char secSep, char frameSep) {
    long m = lba / (60 * 75), s = (lba / 75) % 60, f = lba % 75;
    char buf[64];
    snprintf(buf, sizeof buf, "%02ld%c%02ld%c%02ld", m, secSep, s, frameSep, f);
    return buf;
}

std::string padRight(const std::string& s, size_t n) {
    return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sleepFor(double seconds) {
    if (seconds <= 0) return;
    timespec ts;
    ts.tv_sec = time_t(seconds);
    ts.tv_nsec = long((seconds - double(ts.tv_sec)) * 1e9);
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
    // waits only for the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Pacer::Pacer(double bytesPerSecond, double factor)
    : rate_(bytesPerSecond * factor), factor_(factor), start_(nowSeconds()) {}

void Pacer::advance(long long bytes) {
    sleepFor(owe(bytes));
}

double Pacer::owe(long long bytes) {
    done_ += bytes;
    if (instant() || rate_ <= 0) return 0;
    return start_ + double(done_) / rate_ - nowSeconds();
}

void Pacer::sleepSeconds(double seconds) const {
    if (!instant()) sleepFor(seconds / factor_);
}

double Pacer::elapsed() const {
    return nowSeconds() - start_;
}

long isoVolumeBlocks(const unsigned char* p) {
    if (p[0] != 1 || std::memcmp(p + 1, "CD001", 5) != 0) return 0;
    // Little-endian fields; the top byte is widened before its shift so that it cannot reach an
    // int's sign bit.
    unsigned long blocks = p[80] | (p[81] << 8) | (p[82] << 16) | (static_cast<unsigned long>(p[83]) << 24);
    unsigned long size = p[128] | (p[129] << 8);
    if (size == 0) return 0;
    // Converts from the volume's own block size: 4000 blocks of 512 bytes give 1000.
    return long(blocks * size / 2048);
}

void flipOneByte(const Drive& d, long lba, long blocks) {
    if (blocks <= 0) return;
    // The middle of the data, inside a block that is not a volume descriptor, so that the file system
    // still reads but its contents differ.
    long target = lba + (blocks > 40 ? blocks / 2 : blocks - 1);
    std::vector<char> b(size_t(d.medium.blockBytes(target)));
    readBlocks(d, target, b.data(), b.size());
    // XOR with a non-zero mask changes the byte whatever its value.
    b[b.size() / 2] ^= 0x5A;
    writeBlocks(d, target, b.data(), b.size());
}

void hangIfArmed(const std::string& name, const std::string& phase) {
    long seconds = 0;
    withDrive(name, [&](Drive& d) {
        auto it = d.faults.find("hang");
        std::string at = it == d.faults.end() || it->second.at.empty() ? "start" : it->second.at;
        if (it == d.faults.end() || at != phase) return false;
        // Must come before fire(), which may erase the entry that it points to.
        seconds = it->second.param;
        return d.fire("hang");
    });
    // The wait comes after withDrive() has returned, so the drive's lock is not held during it and
    // other commands can still reach the drive. Flushing first lets earlier output appear before
    // the silence.
    if (seconds > 0) {
        fflush(stdout);
        fflush(stderr);
        sleepFor(double(seconds));
    }
}

}  // namespace zafkit
