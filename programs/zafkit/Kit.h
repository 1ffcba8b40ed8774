// The virtual writer kit: drives that live in a state directory and the tools that use them.
//
// The state directory is named by ZAFKIT_STATE. It holds "kit.conf" (kit-wide settings), "kit.lock" (taken
// while drives are created or removed), and for every drive "drives/<name>.conf" (its whole state),
// "drives/<name>.lock" (the drive's lock) and "dev/<name>" (the raw device: a regular file holding the
// medium's bytes from sector 0).
//
// Every read and every change of a drive's state happens under an exclusive flock on its lock file, and a
// changed state is written to a temporary file that is renamed over the old one, so a tool run and a control
// command never see half a state. The medium bytes in the raw device are written outside the lock; a write
// run re-checks at its end that the medium it wrote is still the one in the drive (its serial number).
//
// All functions here are for one single-threaded process. Failures are thrown as KitError; the caller (the
// tool or the control command) prints the message in its own style and exits with its own code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zafkit {

struct KitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One kind of medium: its word as the control command and the state file spell it, and its physics.
struct MediumKind {
    std::string name;         // "CD-R", "DVD+R DL", ...
    bool dvd;                 // a DVD (no ATIP, no lead-in gaps, growisofs territory)
    bool erasable;            // can be blanked or overwritten
    bool overwritable;        // random-access rewritable: DVD+RW, DVD-RAM (sessions grow in place)
    long capacity;            // nominal capacity in 2048-byte blocks
    int profile;              // MMC profile number
    std::string profileText;  // as dvd+rw-mediainfo names it after the profile number
};

const MediumKind* findMediumKind(const std::string& name);  // accepts "DVD+R_DL" for "DVD+R DL"
const std::vector<MediumKind>& mediumKinds();

struct Track {
    Track() = default;
    Track(long start, long length, bool audio, int session)
        : start(start), length(length), audio(audio), session(session) {}
    long start = 0;   // first block
    long length = 0;  // blocks, run-out blocks included
    bool audio = false;
    int session = 1;
    std::string title, performer;  // CD-TEXT of an audio track (cdrecord -text -useinfo)
};

struct Medium {
    std::string type;  // empty: no medium
    long capacity = 0;
    bool erasable = false;
    std::string state = "blank";  // "blank", "appendable", "closed"
    std::vector<Track> tracks;
    int atip = 3;           // ATIP manufacturer index
    long long written = 0;  // bytes written onto this medium so far
    // The raw device stores blocks of 2048 bytes up to wideFrom and of 2352 bytes from there on: a medium
    // that starts with data keeps its data tracks readable as a file system image, and audio tracks
    // (and any track after the first audio one) keep their whole sectors. -1: every block is 2048 bytes.
    long wideFrom = -1;
    bool formatted = false;                  // DVD+RW / DVD-RW formatted for overwriting
    long serial = 0;                         // changes with every medium put in
    std::string albumTitle, albumPerformer;  // the disc's CD-TEXT

    bool present() const { return !type.empty(); }
    const MediumKind& kind() const;
    int sessions() const { return tracks.empty() ? 0 : tracks.back().session; }
    long leadOut() const { return tracks.empty() ? 0 : tracks.back().start + tracks.back().length; }
    long lastSessionStart() const;
    int blockBytes(long lba) const { return wideFrom >= 0 && lba >= wideFrom ? 2352 : 2048; }
    long long byteOffset(long lba) const;
    // First block of the next session; throws when the medium cannot take one.
    long nextWritable() const;
};

// A fault that fires a counted number of times; `param` is its setting (seconds, percent, ...).
struct Fault {
    int count = 0;
    long param = 0;
    std::string at;  // for "hang": the phase it fires in ("start", "write", "fixate")
};

// The fault names the control command knows, with what their parameter means.
const std::vector<std::pair<std::string, std::string>>& faultNames();

struct Drive {
    std::string name;  // also the raw device's file name
    std::string bus;   // "b,t,l" as cdrecord's dev= takes it
    std::string vendor, product, revision;
    std::map<std::string, int> writes;  // medium word -> maximum write speed
    std::map<std::string, int> reads;   // "CD" / "DVD" -> maximum read speed
    std::string defaultType;            // medium the autoloader puts in ("" for none)
    bool trayOpen = false;
    Medium medium;
    std::map<std::string, Fault> faults;

    std::string rawDevice;  // filled on load: <state>/dev/<name>

    bool canWrite(const std::string& type) const;
    bool readsDvd() const;
    int writeSpeed(const std::string& type) const;  // 0 when it cannot
    int readSpeed(bool dvd) const;
    // Counts a fault down when it is armed; true when it fires now.
    bool fire(const std::string& fault);
};

struct Settings {
    std::string flavour = "wodim";  // "wodim" or "cdrecord" (the original's spellings)
    double speed = 0;               // 0: instant; else pace at the medium's rate times this factor
    bool autoloader = false;
};

// ---- state directory (State.cpp)
std::string stateDir();  // ZAFKIT_STATE, or throws
Settings loadSettings();
void saveSettings(const Settings& s);
std::vector<std::string> driveNames();  // sorted by bus address
bool driveExists(const std::string& name);
// Loads the drive under its lock, calls `change`, and saves when it returns true.
void withDrive(const std::string& name, const std::function<bool(Drive&)>& change);
Drive loadDrive(const std::string& name);
// Finds the drive a tool names: by bus address ("0,1,0", also with a transport prefix such as "ATA:"),
// raw device path or name. Returns "" when none matches.
std::string resolveDevice(const std::string& spec);
void createDrive(Drive d);  // fails when the name or bus is taken
void removeDrive(const std::string& name);
// Holds an exclusive flock on a lock file (made when missing) for its lifetime; throws KitError when the
// file cannot be opened or locked, and then holds nothing.
class FileLock {
  public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

// Exclusive lock on the kit while drives are created or removed.
class KitLock {
  public:
    KitLock();

  private:
    FileLock lock_;
};

// Puts a fresh medium of `type` in the drive (the tray closes); the raw device is emptied.
void insertMedium(Drive& d, const std::string& type);
void takeOutMedium(Drive& d);
// What the autoloader does when a tray closes on, or an inquiry finds, an empty drive. A written
// medium it takes out of an open tray is kept (keepTakenOut).
void autoload(Drive& d, const Settings& s);
// Keeps the written medium of d, as a person keeps a burnt disc: its raw device file moves to
// <state>/out/NNN-<drive>-<medium>.img (numbered from 001 in the order taken) and the drive's raw
// device starts empty. Returns the kept file's path, or "" when the medium holds nothing written.
std::string keepTakenOut(Drive& d);
// The kept media, oldest first.
std::vector<std::string> keptMedia();

// ---- raw device access (State.cpp)
void writeBlocks(const Drive& d, long lba, const void* data, size_t bytes);
size_t readBlocks(const Drive& d, long lba, void* data, size_t bytes);
void truncateDevice(const Drive& d, long long bytes);

// ---- helpers (Util.cpp)
std::string trim(const std::string& s);
std::vector<std::string> split(const std::string& s, char sep);
bool startsWith(const std::string& s, const std::string& prefix);
long parseLong(const std::string& s, const std::string& what);  // throws KitError on junk
std::string msf(long lba, char secSep, char frameSep);          // "MM:SS.FF" style from a block count
std::string padRight(const std::string& s, size_t n);
// Paces data at `bytesPerSecond` × the kit's speed factor; instant when the factor is 0.
class Pacer {
  public:
    Pacer(double bytesPerSecond, double factor);
    void advance(long long bytes);
    // Counts `bytes` as advance() does, but returns the seconds until they are due (0 or less: none) for the
    // caller to spend waiting on something else.
    double owe(long long bytes);
    void sleepSeconds(double seconds) const;  // scaled by the factor; nothing when instant
    bool instant() const { return factor_ <= 0; }
    double elapsed() const;

  private:
    double rate_;
    double factor_;
    double start_;
    long long done_ = 0;
};
double nowSeconds();
void sleepFor(double seconds);
// The block count of an ISO 9660 file system whose primary volume descriptor is the 2048 bytes given
// (0 when they are none).
long isoVolumeBlocks(const unsigned char* pvd);
// Flips one byte in the middle of [lba, lba + blocks) of the raw device: the verify-mismatch fault.
void flipOneByte(const Drive& d, long lba, long blocks);
// When the "hang" fault is set for `phase`, counts it down and stays silent for its seconds.
void hangIfArmed(const std::string& name, const std::string& phase);

// ---- the tools; each returns the process exit code
int cdrecordMain(const std::vector<std::string>& args, bool dummyName);
int readcdMain(const std::vector<std::string>& args);
int growisofsMain(const std::vector<std::string>& args, bool dummyName);
int dvdFormatMain(const std::vector<std::string>& args, bool dummyName);
int mediainfoMain(const std::vector<std::string>& args);
int cdrdaoMain(const std::vector<std::string>& args, bool dummyName);
int controlMain(const std::vector<std::string>& args);

}  // namespace zafkit
