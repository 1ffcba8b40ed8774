// The state directory: drive files, locks, settings and the raw devices.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Kit.h"

namespace zafkit {

namespace {

// Keeps simulated drives and the kit's settings as files below the directory named by
// ZAFKIT_STATE. Each drive has a key=value .conf file, a .lock file and a plain file under dev/
// that holds its medium's bytes. A change goes through withDrive, which locks the drive, parses
// its file, runs the caller's function and serializes the result back. State files are replaced by
// rename, so the functions that list or look up drives can read them without the lock and still
// see a whole file. Medium contents bypass this cycle: block writes and truncation act on the raw
// file at once.
struct CloseDirectory {
    void operator()(DIR* dir) const { closedir(dir); }
};

// errno must still hold the failure's code when this runs, which is why writeAtomically saves it
// around its clean-up in the write loop.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// An existing directory is fine, so calls can be repeated. Only the last path component is made;
// parents must come first.
void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw KitError(errnoText("cannot create " + path));
}

std::string drivesDir() {
    return stateDir() + "/drives";
}
std::string confPath(const std::string& name) {
    return drivesDir() + "/" + name + ".conf";
}
std::string lockPath(const std::string& name) {
    return drivesDir() + "/" + name + ".lock";
}
std::string devPath(const std::string& name) {
    return stateDir() + "/dev/" + name;
}

// Writes the whole text to a temporary file beside `path` and renames it over `path`.
void writeAtomically(const std::string& path, const std::string& text) {
    // The temporary file sits in the same directory because rename cannot cross file systems; the
    // process id keeps two writers apart.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw KitError(errnoText("cannot write " + tmp));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close and unlink may overwrite errno, and the message below needs the write's own
            // code.
            int e = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = e;
            throw KitError(errnoText("cannot write " + tmp));
        }
        done += size_t(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not refer
    // to contents that never reached the disk.
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(tmp.c_str());
        throw KitError(errnoText("cannot write " + tmp));
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        throw KitError(errnoText("cannot rename " + tmp));
    }
}

// With mustExist false an unreadable file counts as empty. A malformed line throws either way.
std::map<std::string, std::string> readKeyValues(const std::string& path, bool mustExist) {
    std::map<std::string, std::string> kv;
    std::ifstream in(path);
    if (!in) {
        if (mustExist) throw KitError("damaged state directory: cannot read " + path);
        return kv;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            throw KitError("damaged state file " + path + ", line " + std::to_string(n) + ": " + line);
        // Splits at the first '=', so a value may contain more of them: "a=b=c" gives key "a" and
        // value "b=c". A repeated key keeps its last value.
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

std::string speedsText(const std::map<std::string, int>& m) {
    std::string out;
    for (auto& [k, v] : m) out += (out.empty() ? "" : ",") + k + ":" + std::to_string(v);
    return out;
}

// Reads back what speedsText writes, such as "CD-R:48,DVD-R:16". Empty items are skipped, so empty
// text gives an empty map.
std::map<std::string, int> parseSpeeds(const std::string& text, const std::string& what) {
    std::map<std::string, int> m;
    for (auto& item : split(text, ',')) {
        if (trim(item).empty()) continue;
        size_t c = item.rfind(':');
        if (c == std::string::npos)
            throw KitError("bad " + what + " entry '" + item + "' (want MEDIUM:SPEED)");
        std::string key = trim(item.substr(0, c));
        // Lets the medium name be given without a space; the map holds the form with one.
        if (key == "DVD+R_DL") key = "DVD+R DL";
        m[key] = int(parseLong(item.substr(c + 1), what + " speed"));
    }
    return m;
}

std::string serialize(const Drive& d) {
    std::ostringstream o;
    o << "bus=" << d.bus << "\nvendor=" << d.vendor << "\nproduct=" << d.product
      << "\nrevision=" << d.revision << "\nwrites=" << speedsText(d.writes)
      << "\nreads=" << speedsText(d.reads) << "\ndefault=" << d.defaultType
      << "\ntray=" << (d.trayOpen ? "open" : "closed") << "\n";
    const Medium& m = d.medium;
    o << "medium.type=" << m.type << "\n";
    if (m.present()) {
        o << "medium.capacity=" << m.capacity << "\nmedium.erasable=" << (m.erasable ? 1 : 0)
          << "\nmedium.state=" << m.state << "\nmedium.atip=" << m.atip << "\nmedium.written=" << m.written
          << "\nmedium.widefrom=" << m.wideFrom << "\nmedium.formatted=" << (m.formatted ? 1 : 0)
          << "\nmedium.serial=" << m.serial << "\nmedium.tracks=";
        bool first = true;
        for (auto& t : m.tracks) {
            o << (first ? "" : ",") << t.start << "+" << t.length << ":" << (t.audio ? "audio" : "data")
              << ":" << t.session;
            first = false;
        }
        o << "\n";
        // CD-TEXT: number 0 is the disc, then the tracks from 1.
        auto text = [&](size_t number, const char* what, const std::string& value) {
            if (!value.empty()) o << "medium.cdtext." << number << "." << what << "=" << value << "\n";
        };
        text(0, "title", m.albumTitle);
        text(0, "performer", m.albumPerformer);
        for (size_t i = 0; i < m.tracks.size(); i++) {
            text(i + 1, "title", m.tracks[i].title);
            text(i + 1, "performer", m.tracks[i].performer);
        }
    }
    for (auto& [name, f] : d.faults)
        if (f.count > 0) o << "fault." << name << "=" << f.count << ":" << f.param << ":" << f.at << "\n";
    return o.str();
}

Drive parse(const std::string& name, const std::map<std::string, std::string>& kv, const std::string& path) {
    Drive d;
    d.name = name;
    auto get = [&](const std::string& k) -> std::string {
        auto it = kv.find(k);
        return it == kv.end() ? std::string() : it->second;
    };
    auto need = [&](const std::string& k) -> std::string {
        auto it = kv.find(k);
        if (it == kv.end()) throw KitError("damaged state file " + path + ": no " + k);
        return it->second;
    };
    try {
        d.bus = need("bus");
        if (split(d.bus, ',').size() != 3 || d.bus.find_first_not_of("0123456789,") != std::string::npos)
            throw KitError("bad bus address " + d.bus);
        d.vendor = get("vendor");
        d.product = get("product");
        d.revision = get("revision");
        d.writes = parseSpeeds(get("writes"), "writes");
        d.reads = parseSpeeds(get("reads"), "reads");
        d.defaultType = get("default");
        std::string tray = get("tray");
        if (tray != "open" && tray != "closed" && !tray.empty()) throw KitError("bad tray " + tray);
        d.trayOpen = tray == "open";
        Medium& m = d.medium;
        m.type = get("medium.type");
        if (m.present()) {
            if (!findMediumKind(m.type)) throw KitError("unknown medium type " + m.type);
            m.capacity = parseLong(need("medium.capacity"), "medium.capacity");
            m.erasable = get("medium.erasable") == "1";
            m.state = need("medium.state");
            if (m.state != "blank" && m.state != "appendable" && m.state != "closed")
                throw KitError("bad medium.state " + m.state);
            m.atip = int(parseLong(get("medium.atip").empty() ? "3" : get("medium.atip"), "medium.atip"));
            m.written =
                parseLong(get("medium.written").empty() ? "0" : get("medium.written"), "medium.written");
            // States written before media mixed data and audio name one sector size for the whole medium.
            if (!get("medium.widefrom").empty()) {
                m.wideFrom = parseLong(get("medium.widefrom"), "medium.widefrom");
                if (m.wideFrom < -1) throw KitError("bad medium.widefrom");
            } else {
                std::string size = get("medium.sectorsize").empty() ? "2048" : get("medium.sectorsize");
                if (size != "2048" && size != "2352") throw KitError("bad medium.sectorsize");
                m.wideFrom = size == "2352" ? 0 : -1;
            }
            m.formatted = get("medium.formatted") == "1";
            m.serial = parseLong(get("medium.serial").empty() ? "0" : get("medium.serial"), "medium.serial");
            for (auto& item : split(get("medium.tracks"), ',')) {
                if (item.empty()) continue;
                auto parts = split(item, ':');
                size_t plus = parts[0].find('+');
                if (parts.size() != 3 || plus == std::string::npos) throw KitError("bad track " + item);
                Track t;
                t.start = parseLong(parts[0].substr(0, plus), "track start");
                t.length = parseLong(parts[0].substr(plus + 1), "track length");
                t.audio = parts[1] == "audio";
                t.session = int(parseLong(parts[2], "track session"));
                m.tracks.push_back(t);
            }
        }
        for (auto& [k, v] : kv) {
            if (m.present() && startsWith(k, "medium.cdtext.")) {
                size_t number = size_t(atol(k.c_str() + 14));
                bool title = k.size() > 6 && k.compare(k.size() - 6, 6, ".title") == 0;
                if (number == 0)
                    (title ? m.albumTitle : m.albumPerformer) = v;
                else if (number <= m.tracks.size())
                    (title ? m.tracks[number - 1].title : m.tracks[number - 1].performer) = v;
            }
            if (startsWith(k, "fault.")) {
                auto parts = split(v, ':');
                Fault f;
                f.count = int(parseLong(parts[0], k));
                if (parts.size() > 1) f.param = parseLong(parts[1], k);
                if (parts.size() > 2) f.at = parts[2];
                d.faults[k.substr(6)] = f;
            }
        }
    } catch (const KitError& e) {
        std::string what = e.what();
        if (startsWith(what, "damaged")) throw;
        throw KitError("damaged state file " + path + ": " + what);
    }
    d.rawDevice = devPath(name);
    return d;
}

// Takes no lock: a caller that will save the result must hold the drive's lock from before this
// call until after the save.
Drive loadUnlocked(const std::string& name) {
    return parse(name, readKeyValues(confPath(name), true), confPath(name));
}

void saveUnlocked(const Drive& d) {
    writeAtomically(confPath(d.name), serialize(d));
}

// The name becomes part of file paths, so slashes and dots are refused. The cast matters because
// isalnum is undefined for negative char values.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 32 || name[0] == '.') return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// Compares addresses as numbers, so "0,2,0" sorts before "0,10,0", which plain text order would
// reverse.
std::vector<int> busKey(const std::string& bus) {
    std::vector<int> k;
    for (auto& p : split(bus, ',')) k.push_back(atoi(p.c_str()));
    return k;
}

}  // namespace

std::string stateDir() {
    const char* dir = getenv("ZAFKIT_STATE");
    if (!dir || !*dir) throw KitError("ZAFKIT_STATE is not set (it names the kit's state directory)");
    // Trailing slashes go, except for "/" itself, because resolveDevice compares device paths as
    // text.
    std::string s = dir;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Without a kit.conf the defaults of Settings apply. Unknown keys are ignored, while a bad flavour
// or speed throws.
Settings loadSettings() {
    Settings s;
    auto kv = readKeyValues(stateDir() + "/kit.conf", false);
    for (auto& [k, v] : kv) {
        if (k == "flavour") {
            if (v != "wodim" && v != "cdrecord") throw KitError("damaged kit.conf: flavour " + v);
            s.flavour = v;
        } else if (k == "speed") {
            char* end = nullptr;
            s.speed = strtod(v.c_str(), &end);
            // The whole value must be a number: "8x" stops at the x and is refused, as are empty
            // text and negative speeds.
            if (end == v.c_str() || *end || s.speed < 0) throw KitError("damaged kit.conf: speed " + v);
        } else if (k == "autoloader") {
            s.autoloader = v == "on";
        }
    }
    return s;
}

void saveSettings(const Settings& s) {
    makeDir(stateDir());
    std::ostringstream o;
    o << "flavour=" << s.flavour << "\nspeed=" << s.speed << "\nautoloader=" << (s.autoloader ? "on" : "off")
      << "\n";
    writeAtomically(stateDir() + "/kit.conf", o.str());
}

// Waits as long as another holder keeps the lock. The file's contents are unused; it is created
// when missing.
FileLock::FileLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw KitError(errnoText("cannot open lock " + path));
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int e = errno;
            close(fd_);
            errno = e;
            throw KitError(errnoText("cannot lock " + path));
        }
    }
}

FileLock::~FileLock() {
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as the object.
    close(fd_);
}

namespace {

// The kit's lock file, in a state directory made when missing.
std::string kitLockPath() {
    makeDir(stateDir());
    return stateDir() + "/kit.lock";
}

}  // namespace

// kitLockPath runs before the lock is opened, so the directory exists by then.
KitLock::KitLock() : lock_(kitLockPath()) {}

// Names come sorted by bus address, then by name. A missing drives directory means no drives, not
// an error.
std::vector<std::string> driveNames() {
    std::vector<std::pair<std::vector<int>, std::string>> found;
    // A damaged state file throws out of the loop: the directory stream must close all the same.
    std::unique_ptr<DIR, CloseDirectory> dir(opendir(drivesDir().c_str()));
    if (!dir) return {};
    while (dirent* e = readdir(dir.get())) {
        std::string f = e->d_name;
        // The suffix must end the name, which skips lock files and temporary files such as
        // "a.conf.tmp.123".
        if (f.size() > 5 && f.compare(f.size() - 5, 5, ".conf") == 0) {
            std::string name = f.substr(0, f.size() - 5);
            if (!validName(name)) continue;
            // Read without the drive's lock; a file removed since readdir found it yields an empty
            // bus instead of an exception.
            auto kv = readKeyValues(confPath(name), false);
            found.push_back({busKey(kv["bus"]), name});
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.second);
    return names;
}

bool driveExists(const std::string& name) {
    struct stat st;
    return validName(name) && stat(confPath(name).c_str(), &st) == 0;
}

// The load comes after the lock, or another process's change could be overwritten. Nothing is
// saved when `change` returns false or throws. The existence check comes first because opening the
// lock would create a lock file for an unknown drive.
void withDrive(const std::string& name, const std::function<bool(Drive&)>& change) {
    if (!driveExists(name)) throw KitError("no drive " + name);
    FileLock lock(lockPath(name));
    Drive d = loadUnlocked(name);
    if (change(d)) saveUnlocked(d);
}

// Returning false skips the save. The copy is a snapshot: the lock is gone on return, so saving it
// later could undo newer changes.
Drive loadDrive(const std::string& name) {
    Drive out;
    withDrive(name, [&](Drive& d) {
        out = d;
        return false;
    });
    return out;
}

// Accepts a drive name, a bus address, the device path or another path to the same file. Empty
// text means that no drive matched.
std::string resolveDevice(const std::string& specIn) {
    std::string spec = specIn;
    size_t colon = spec.find(':');
    // Drops a transport prefix: "ATA:1,0,0" becomes "1,0,0". Text with a slash is left alone,
    // since a path may contain a colon.
    if (colon != std::string::npos && spec.find('/') == std::string::npos) spec = spec.substr(colon + 1);
    // cdrecord also takes "b,t" (lun 0) and "t" (bus 0, lun 0).
    auto parts = split(spec, ',');
    bool numeric = !spec.empty() && spec.find_first_not_of("0123456789,") == std::string::npos;
    // "1,0" becomes "1,0,0", and "1" becomes "0,1,0" below. `parts` still describes the original
    // text, so at most one of the two applies.
    if (numeric && parts.size() == 2) spec += ",0";
    if (numeric && parts.size() == 1) spec = "0," + spec + ",0";
    for (auto& name : driveNames()) {
        if (name == spec || devPath(name) == spec) return name;
        auto kv = readKeyValues(confPath(name), false);
        if (kv["bus"] == spec) return name;
        char real[4096], want[4096];
        // Resolving both sides lets a symbolic link to the device match; realpath fails for a path
        // that does not exist.
        if (spec.find('/') != std::string::npos && realpath(spec.c_str(), want) &&
            realpath(devPath(name).c_str(), real) && strcmp(real, want) == 0)
            return name;
    }
    return "";
}

void createDrive(Drive d) {
    if (!validName(d.name)) throw KitError("bad drive name '" + d.name + "' (letters, digits, - and _)");
    if (busKey(d.bus).size() != 3 || d.bus.find_first_not_of("0123456789,") != std::string::npos)
        throw KitError("bad bus address '" + d.bus + "' (want b,t,l such as 0,1,0)");
    // The parent directory comes first, and all three must exist before the lock, device and state
    // files are opened.
    makeDir(stateDir());
    makeDir(drivesDir());
    makeDir(stateDir() + "/dev");
    for (auto& other : driveNames()) {
        if (other == d.name) throw KitError("drive " + d.name + " exists already");
        if (readKeyValues(confPath(other), false)["bus"] == d.bus)
            throw KitError("bus address " + d.bus + " is taken by " + other);
    }
    FileLock lock(lockPath(d.name));
    d.rawDevice = devPath(d.name);
    // The device file is made before the state file. driveExists looks at the state file, so a
    // drive does not count as existing until its device is there.
    int fd = open(d.rawDevice.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw KitError(errnoText("cannot create " + d.rawDevice));
    close(fd);
    saveUnlocked(d);
}

void removeDrive(const std::string& name) {
    if (!driveExists(name)) throw KitError("no drive " + name);
    FileLock lock(lockPath(name));
    // The state file goes first, since that alone ends the drive's existence for driveExists and
    // driveNames.
    unlink(confPath(name).c_str());
    unlink(devPath(name).c_str());
    unlink(lockPath(name).c_str());
}

// Builds a new Medium, so tracks and state of the previous one are dropped. The caller must save
// `d`; only the raw file changes at once.
void insertMedium(Drive& d, const std::string& type) {
    const MediumKind* k = findMediumKind(type);
    if (!k) throw KitError("unknown medium type " + type);
    Medium m;
    m.type = k->name;
    m.capacity = k->capacity;
    m.erasable = k->erasable;
    m.state = "blank";
    // Mixes the clock in microseconds with the process id, so processes inserting at the same
    // moment get different serials.
    m.serial = long(nowSeconds() * 1000000) ^ (long(getpid()) << 40);
    d.medium = m;
    d.trayOpen = false;
    // Empties the raw file so the old medium's blocks cannot show through; unwritten blocks then
    // read as zeros.
    truncateDevice(d, 0);
}

void takeOutMedium(Drive& d) {
    d.medium = Medium();
    truncateDevice(d, 0);
}

void autoload(Drive& d, const Settings& s) {
    if (!s.autoloader || d.defaultType.empty()) return;
    if (d.trayOpen && d.medium.present()) keepTakenOut(d);
    if (d.trayOpen || !d.medium.present()) insertMedium(d, d.defaultType);
}

std::vector<std::string> keptMedia() {
    std::vector<std::string> kept;
    std::string dir = stateDir() + "/out";
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return kept;
    while (dirent* e = readdir(listing)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".img") == 0)
            kept.push_back(dir + "/" + name);
    }
    closedir(listing);
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::string keepTakenOut(Drive& d) {
    if (!d.medium.present() || d.medium.tracks.empty() || d.rawDevice.empty()) return "";
    std::string dir = stateDir() + "/out";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw KitError(errnoText("cannot make " + dir));
    int number = 1;
    for (const std::string& path : keptMedia())
        number = std::max(number, atoi(path.c_str() + dir.size() + 1) + 1);
    std::string type = d.medium.type;
    for (char& c : type)
        if (c == ' ') c = '_';
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%03d", number);
    std::string kept = dir + "/" + prefix + "-" + d.name + "-" + type + ".img";
    if (rename(d.rawDevice.c_str(), kept.c_str()) != 0)
        throw KitError(errnoText("cannot keep " + d.rawDevice));
    int fd = open(d.rawDevice.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw KitError(errnoText("cannot make " + d.rawDevice));
    close(fd);
    d.medium = Medium();
    return kept;
}

// The offset comes from the medium because block sizes can differ. The file is not created here,
// so a missing device throws. Writing past the end leaves a gap that reads as zeros.
void writeBlocks(const Drive& d, long lba, const void* data, size_t bytes) {
    int fd = open(d.rawDevice.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw KitError(errnoText("cannot open " + d.rawDevice));
    off_t off = off_t(d.medium.byteOffset(lba));
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = pwrite(fd, p, bytes, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            errno = e;
            throw KitError(errnoText("cannot write " + d.rawDevice));
        }
        p += n;
        off += n;
        bytes -= size_t(n);
    }
    close(fd);
}

// Fills the whole buffer and returns the size asked for, even when the file is shorter: 131072
// bytes from block 0 of a 4096-byte file give 4096 from the file and 126976 zeros.
size_t readBlocks(const Drive& d, long lba, void* data, size_t bytes) {
    int fd = open(d.rawDevice.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw KitError(errnoText("cannot open " + d.rawDevice));
    off_t off = off_t(d.medium.byteOffset(lba));
    size_t got = 0;
    char* p = static_cast<char*>(data);
    while (got < bytes) {
        ssize_t n = pread(fd, p + got, bytes - got, off + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    // Blocks past the end of the file were never written: they read as zeros.
    std::memset(p + got, 0, bytes - got);
    return bytes;
}

// An empty path or a missing file is accepted, so a medium can be put into a Drive whose device
// does not exist yet.
void truncateDevice(const Drive& d, long long bytes) {
    if (d.rawDevice.empty()) return;
    if (truncate(d.rawDevice.c_str(), off_t(bytes)) != 0 && errno != ENOENT)
        throw KitError(errnoText("cannot truncate " + d.rawDevice));
}

}  // namespace zafkit
