// The control command: drives, media, trays, faults, settings and status for people and tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Audio.h"
#include "Kit.h"

namespace zafkit {

namespace {

// Parses one command line and applies it to simulated drives whose stored records hold their
// media, tray and faults. controlMain picks a handler by the first word and hands over the whole
// argument list, so handlers read their own words from index 1. Handlers mostly check their input
// first and then change a drive inside a withDrive callback, while creating drives and changing
// settings happen under a KitLock. Bad input is thrown as KitError from any depth and becomes a
// message and exit code 1 in controlMain.
const char* kUsage =
    "usage: zafkit VERB ...   (the state directory is $ZAFKIT_STATE)\n"
    "  create NAME [--kind cd-writer|dvd-writer|dvd-reader] [--bus B,T,L] [--vendor V] [--product P]\n"
    "         [--revision R] [--writes MEDIUM:SPEED,...] [--reads CD:SPEED,DVD:SPEED] [--default MEDIUM]\n"
    "  remove NAME\n"
    "  insert NAME MEDIUM [--state blank|appendable|closed] [--image FILE] [--audio WAV ...]\n"
    "         [--capacity BLOCKS] [--atip N] [--open]\n"
    "  take NAME                      take the medium out\n"
    "  out                            keep the written media of open trays; list every medium kept\n"
    "  export NAME TRACK FILE         track TRACK (from 1) to FILE: audio as WAV, data as 2048-byte blocks\n"
    "  tray NAME open|close\n"
    "  fault NAME FAULT COUNT [PARAM] [--at start|write|fixate]    fault NAME clear [FAULT]\n"
    "  status [NAME] [--machine]\n"
    "  set flavour wodim|cdrecord | set speed FACTOR | set autoloader on|off\n"
    "  demo-setup [--autoloader]      a CD writer sr0, a DVD writer sr1 and a DVD-ROM reader sr2\n"
    "  faults                         list the fault names\n"
    "media: CD-R CD-RW DVD-R DVD-RW DVD+R DVD+RW \"DVD+R DL\" (or DVD+R_DL) DVD-RAM\n";

// The words after the verb, sorted by parseOptions. For "insert sr0 CD-R --audio a.wav --audio
// b.wav --open", positional is {sr0, CD-R}, lists["audio"] is {a.wav, b.wav} and flags is {open}.
struct Options {
    std::vector<std::string> positional;
    // Keyed without the leading "--"; when a key is given twice, the later value replaces the
    // earlier one.
    std::map<std::string, std::string> named;
    std::map<std::string, std::vector<std::string>> lists;  // keys that may come again, in order
    std::vector<std::string> flags;
};

// Splits "--key value" pairs from positional words; `flagNames` take no value, `listNames` may repeat.
Options parseOptions(const std::vector<std::string>& args, size_t from,
                     const std::vector<std::string>& flagNames,
                     const std::vector<std::string>& listNames = {}) {
    Options o;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (startsWith(a, "--")) {
            std::string key = a.substr(2);
            // Flags must be recognised before a value is looked for, or "--open" would swallow the
            // word behind it and fail as the last word.
            bool flag = false;
            for (auto& f : flagNames) flag = flag || f == key;
            if (flag) {
                o.flags.push_back(key);
                continue;
            }
            // The next word is taken as the value whatever it looks like, even with a leading
            // "--"; only the end of the line counts as a missing value.
            if (i + 1 >= args.size()) throw KitError("option " + a + " needs a value");
            bool list = false;
            for (auto& l : listNames) list = list || l == key;
            if (list)
                o.lists[key].push_back(args[++i]);
            else
                o.named[key] = args[++i];
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

bool hasFlag(const Options& o, const std::string& f) {
    for (auto& x : o.flags)
        if (x == f) return true;
    return false;
}

// Tries 0,0,0, then 0,1,0 and so on up to 15,7,0, 128 addresses in all, and compares them as text
// with the bus of each existing drive. With 0,0,0 and 0,1,0 taken it returns 0,2,0. Call it with
// the KitLock held until the new drive is stored, as create does, so that the address stays free
// in between.
std::string nextFreeBus() {
    std::vector<std::string> taken;
    for (auto& n : driveNames()) taken.push_back(loadDrive(n).bus);
    for (int bus = 0; bus < 16; ++bus)
        for (int t = 0; t < 8; ++t) {
            std::string b = std::to_string(bus) + "," + std::to_string(t) + ",0";
            bool used = false;
            for (auto& x : taken) used = used || x == b;
            if (!used) return b;
        }
    throw KitError("no free bus address");
}

// Turns "DVD+R_DL:8,CD-R:48" into {"CD-R": 48, "DVD+R DL": 8}. Empty items are skipped, so a
// trailing comma does no harm and an empty text gives an empty map; for a medium named twice the
// later speed wins. The medium names are not checked here but by create.
std::map<std::string, int> speedList(const std::string& text) {
    std::map<std::string, int> m;
    for (auto& item : split(text, ',')) {
        if (trim(item).empty()) continue;
        size_t c = item.rfind(':');
        if (c == std::string::npos) throw KitError("bad speed entry '" + item + "' (want MEDIUM:SPEED)");
        std::string key = trim(item.substr(0, c));
        // The underscore spelling saves quoting in a shell; the tables use the name with a space.
        if (key == "DVD+R_DL") key = "DVD+R DL";
        m[key] = int(parseLong(item.substr(c + 1), "speed of " + key));
    }
    return m;
}

// Builds the record in memory only: nothing is stored and the bus is left to the caller, which
// must set it before createDrive. A dvd-reader gets no writes table and no default medium.
Drive driveOfKind(const std::string& name, const std::string& kind) {
    Drive d;
    d.name = name;
    d.vendor = "ZAFKIT";
    d.revision = "1.00";
    if (kind == "cd-writer") {
        d.product = "CD-RW KIT-CDW52";
        d.writes = {{"CD-R", 48}, {"CD-RW", 24}};
        d.reads = {{"CD", 48}};
        d.defaultType = "CD-R";
    } else if (kind == "dvd-writer") {
        d.product = "DVD+-RW KIT-DW16";
        d.writes = {{"CD-R", 48},  {"CD-RW", 24}, {"DVD-R", 16},   {"DVD-RW", 6},
                    {"DVD+R", 16}, {"DVD+RW", 8}, {"DVD+R DL", 8}, {"DVD-RAM", 5}};
        d.reads = {{"CD", 48}, {"DVD", 16}};
        d.defaultType = "DVD+R";
    } else if (kind == "dvd-reader") {
        d.product = "DVD-ROM KIT-DR16";
        d.reads = {{"CD", 48}, {"DVD", 16}};
    } else {
        throw KitError("unknown drive kind " + kind + " (cd-writer, dvd-writer, dvd-reader)");
    }
    return d;
}

// Starts from the defaults of the kind, lays the given options over them, checks the result and
// only then stores it, so a refused option creates no drive.
int create(const std::vector<std::string>& args) {
    Options o = parseOptions(args, 1, {});
    if (o.positional.size() != 1) throw KitError("create needs one drive name");
    // Taken before nextFreeBus and held until the return, so that choosing the address and storing
    // the drive form one step.
    KitLock lock;
    Drive d = driveOfKind(o.positional[0], o.named.count("kind") ? o.named["kind"] : "cd-writer");
    d.bus = o.named.count("bus") ? o.named["bus"] : nextFreeBus();
    if (o.named.count("vendor")) d.vendor = o.named["vendor"];
    if (o.named.count("product")) d.product = o.named["product"];
    if (o.named.count("revision")) d.revision = o.named["revision"];
    // A given list replaces the whole table of the kind and is not merged with it: "--writes
    // CD-R:8" on a dvd-writer leaves CD-R as the one medium it writes.
    if (o.named.count("writes")) d.writes = speedList(o.named["writes"]);
    if (o.named.count("reads")) d.reads = speedList(o.named["reads"]);
    // "none" is stored as the empty string, which skips the medium check below and which the
    // readable status prints as "none" again.
    if (o.named.count("default")) d.defaultType = o.named["default"] == "none" ? "" : o.named["default"];
    for (auto& [m, s] : d.writes)
        if (!findMediumKind(m)) throw KitError("unknown medium " + m + " in --writes");
    for (auto& [m, s] : d.reads)
        if (m != "CD" && m != "DVD") throw KitError("--reads takes CD and DVD, not " + m);
    if (!d.defaultType.empty() && !findMediumKind(d.defaultType))
        throw KitError("unknown medium " + d.defaultType + " in --default");
    // printStatus puts these texts between single quotes in its readable form and behind "=" on a
    // line of their own in its machine form, so these characters would make the output ambiguous.
    for (auto* text : {&d.vendor, &d.product, &d.revision})
        if (text->find_first_of("'\n=") != std::string::npos)
            throw KitError("inquiry texts take no ' = or newline");
    createDrive(d);
    std::cout << d.name << " " << d.bus << " " << stateDir() << "/dev/" << d.name << "\n";
    return 0;
}

// Lays the image (or, without one, 300 empty blocks) down as the first session.
void fillMedium(Drive& d, const std::string& state, const std::string& image) {
    std::vector<char> data;
    if (!image.empty()) {
        std::ifstream in(image, std::ios::binary);
        if (!in) throw KitError("cannot read " + image);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (data.empty()) throw KitError(image + " is empty");
    } else {
        // 300 blocks of 2048 bytes, 614400 zero bytes, so that an appendable or closed medium has
        // a track even without an image.
        data.assign(300 * 2048, 0);
    }
    // Rounds up to whole blocks: 5000 bytes become 3 blocks, and the resize below fills them with
    // zeros to 6144 bytes.
    long blocks = long((data.size() + 2047) / 2048);
    // Checked before the first write; the capacity must already be the one from --capacity, which
    // is why insert sets it first.
    if (blocks > d.medium.capacity) throw KitError(image + " does not fit on the medium");
    data.resize(size_t(blocks) * 2048, 0);
    writeBlocks(d, 0, data.data(), data.size());
    // Starts at block 0, holds data and belongs to session 1; the length counts the padded last
    // block as a full one.
    d.medium.tracks.push_back(Track{0, blocks, false, 1});
    // Counts the padded size, not the size of the image file. It sets the value, while fillAudio
    // adds to it, so the data track has to be laid down first.
    d.medium.written = static_cast<long long>(data.size());
    d.medium.state = state;
    if (d.medium.kind().overwritable) d.medium.formatted = true;
}

// An audio track file read in whole, as the medium keeps its samples (see Audio.h).
struct AudioTrack {
    std::string samples;
    // Once readAudioTrack returns, samples holds exactly sectors * 2352 bytes; fillAudio relies on
    // this when it places one track behind another.
    long sectors = 0;
};

// Lets readAudioInput find where the samples lie, reads them in one go, swaps their bytes if asked
// to and pads the last sector. Errors are kept in ok and why until the descriptor is closed, since
// a throw before close would leak it.
AudioTrack readAudioTrack(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw KitError("cannot read " + path);
    AudioInput in;
    std::string why;
    bool ok = readAudioInput(fd, path, false, true, in, why);
    AudioTrack t;
    if (ok) {
        t.samples.resize(size_t(in.bytes));
        // pread takes its own offset, so it does not matter where readAudioInput left the file
        // position. A short read counts as a failure, so a truncated file is refused and not
        // padded with silence.
        ok = pread(fd, t.samples.data(), t.samples.size(), in.offset) == ssize_t(t.samples.size());
        if (!ok) why = "cannot read the samples of " + path;
    }
    close(fd);
    if (!ok) throw KitError(why);
    // Stands before the rounding, which would otherwise give a track of 0 sectors.
    if (t.samples.empty()) throw KitError(path + " holds no samples");
    if (in.swap) swapSamples(t.samples.data(), t.samples.size());
    // Rounds up to whole 2352-byte sectors: 5000 bytes become 3 sectors, and the 2056 bytes
    // missing from 7056 are filled with zeros, which is silence.
    t.sectors = long((t.samples.size() + 2351) / 2352);
    t.samples.resize(size_t(t.sectors) * 2352, '\0');
    return t;
}

// Lays the audio tracks down one after the other in the first session, behind its data track when it has
// one, in 2352-byte sectors.
void fillAudio(Drive& d, const std::string& state, const std::vector<AudioTrack>& tracks) {
    // Read before any audio track is added, so it gives the end of what fillMedium laid down.
    long lba = d.medium.leadOut();
    long total = lba;
    // All tracks are added up before the first write, so a set that is too long is refused as a
    // whole and not after some of its tracks are down.
    for (auto& t : tracks) total += t.sectors;
    if (total > d.medium.capacity) throw KitError("the audio tracks do not fit on the medium");
    // Marks where the 2352-byte sectors begin; it is set ahead of the writes below, which use that
    // sector size. A data track in front keeps its 2048-byte blocks.
    d.medium.wideFrom = lba;
    for (auto& t : tracks) {
        writeBlocks(d, lba, t.samples.data(), t.samples.size());
        // Tracks follow each other without a gap: starting at 0, tracks of 100 and 50 sectors get
        // the starts 0 and 100.
        d.medium.tracks.push_back(Track{lba, t.sectors, true, 1});
        d.medium.written += static_cast<long long>(t.samples.size());
        lba += t.sectors;
    }
    d.medium.state = state;
}

// Does all checks that need no drive first, reading the audio files in whole, and then fills the
// new medium in one withDrive call. Inside it the order matters: the medium, its capacity, the
// data track, the audio tracks, the tray.
int insert(const std::vector<std::string>& args) {
    Options o = parseOptions(args, 1, {"open"}, {"audio"});
    if (o.positional.size() != 2) throw KitError("insert needs a drive name and a medium");
    std::string type = o.positional[1];
    if (!findMediumKind(type)) throw KitError("unknown medium " + type);
    // operator[] adds an empty list when no --audio was given, so the reference is valid either
    // way; it points into o, which lives until the return.
    const std::vector<std::string>& audio = o.lists["audio"];
    if (!audio.empty() && findMediumKind(type)->dvd) throw KitError("audio tracks go on a CD");
    // An explicit --state wins. Otherwise audio gives "closed", also together with an image, an
    // image alone gives "appendable", and neither gives "blank".
    std::string state = o.named.count("state")   ? o.named["state"]
                        : !audio.empty()         ? "closed"
                        : o.named.count("image") ? "appendable"
                                                 : "blank";
    if (state != "blank" && state != "appendable" && state != "closed")
        throw KitError("unknown state " + state);
    if (state == "blank" && (o.named.count("image") || !audio.empty()))
        throw KitError("a blank medium holds no image");
    // The image is checked before the drive is touched: a refused insert leaves the old medium in place.
    if (o.named.count("image")) {
        // Opened at its end, so tellg gives the size: 0 for an empty file and -1 on failure, and
        // both are refused.
        std::ifstream probe(o.named["image"], std::ios::binary | std::ios::ate);
        if (!probe || probe.tellg() <= 0)
            throw KitError("cannot read " + o.named["image"] + " (or it is empty)");
    }
    std::vector<AudioTrack> tracks;
    // Read here and not in the callback, so that an unreadable file throws while the drive still
    // holds its old medium.
    for (auto& path : audio) tracks.push_back(readAudioTrack(path));
    withDrive(o.positional[0], [&](Drive& d) {
        insertMedium(d, type);
        // Replaces the capacity insertMedium gave the medium; it has to come before the fills,
        // which compare their blocks with it.
        if (o.named.count("capacity")) d.medium.capacity = parseLong(o.named["capacity"], "--capacity");
        if (d.medium.capacity <= 0) throw KitError("--capacity must be positive");
        if (o.named.count("atip")) d.medium.atip = int(parseLong(o.named["atip"], "--atip"));
        // A data track 1 from the image, then the audio tracks: a mixed-mode CD.
        if (o.named.count("image") || (tracks.empty() && state != "blank"))
            fillMedium(d, state, o.named.count("image") ? o.named["image"] : "");
        if (!tracks.empty()) fillAudio(d, state, tracks);
        // Sets the tray both ways: without --open it ends up closed, even if it was open before.
        d.trayOpen = hasFlag(o, "open");
        return true;
    });
    return 0;
}

// Writes one track of the medium to a file: an audio track as a CD audio WAV file of its sectors, a data
// track as its 2048-byte blocks (run-out blocks included).
int exportTrack(const std::vector<std::string>& args) {
    // The verb counts as one of the four words, so the drive is args[1], the track args[2] and the
    // file args[3].
    if (args.size() != 4) throw KitError("export needs a drive name, a track number and a file");
    Drive d = loadDrive(args[1]);
    const Medium& m = d.medium;
    if (!m.present()) throw KitError(args[1] + " holds no medium");
    long n = parseLong(args[2], "track number");
    if (n < 1 || n > long(m.tracks.size()))
        throw KitError("the medium has " + std::to_string(m.tracks.size()) + " track(s), no track " +
                       args[2]);
    const Track& t = m.tracks[size_t(n - 1)];
    // The block size depends on the address, so it is asked for at the start of the track and then
    // holds for the whole track.
    size_t block = size_t(m.blockBytes(t.start));
    std::string raw(size_t(t.length) * block, '\0');
    readBlocks(d, t.start, raw.data(), raw.size());
    std::string out;
    if (t.audio) {
        out = wavHeader(static_cast<long long>(raw.size())) + raw;
    } else {
        // Keeps the first 2048 bytes of each block and steps by the stored block size, so the
        // output has 2048 bytes per block even where the stored blocks are wider.
        for (size_t at = 0; at < raw.size(); at += block) out.append(raw, at, 2048);
    }
    // Opened, and so emptied, only after the track has been read: a wrong drive or track number
    // leaves an existing file as it was.
    std::ofstream file(args[3], std::ios::binary | std::ios::trunc);
    // The flush is part of the check because buffered bytes may fail to reach a full disk only
    // then, and the destructor would not report it.
    if (!file.write(out.data(), std::streamsize(out.size())) || !file.flush())
        throw KitError("cannot write " + args[3]);
    return 0;
}

int take(const std::vector<std::string>& args) {
    if (args.size() != 2) throw KitError("take needs a drive name");
    withDrive(args[1], [&](Drive& d) {
        takeOutMedium(d);
        return true;
    });
    return 0;
}

// What a person collects: the written media lying in open trays are taken out and kept with the
// ones the autoloader took; then every kept medium is listed, oldest first, with its size.
int out(const std::vector<std::string>& args) {
    if (args.size() != 1) throw KitError("out takes no arguments");
    // The && keeps closed trays out of it: keepTakenOut runs only for an open one, and the
    // callback returns true only if that gave a non-empty result.
    for (const std::string& name : driveNames())
        withDrive(name, [](Drive& d) { return d.trayOpen && !keepTakenOut(d).empty(); });
    // Asked for after the loop, so that media collected just now are in the list too.
    for (const std::string& path : keptMedia()) {
        // Zeroed so that a path stat cannot read is listed with 0 bytes and not with stray memory.
        struct stat st {};
        stat(path.c_str(), &st);
        std::cout << path << "  " << st.st_size << " bytes\n";
    }
    return 0;
}

int tray(const std::vector<std::string>& args) {
    if (args.size() != 3 || (args[2] != "open" && args[2] != "close"))
        throw KitError("tray needs a drive name and open or close");
    Settings s = loadSettings();
    withDrive(args[1], [&](Drive& d) {
        d.trayOpen = args[2] == "open";
        // Only closing runs the autoloader. Opening leaves the medium in the tray, where the out
        // command can collect it.
        if (!d.trayOpen) autoload(d, s);
        return true;
    });
    return 0;
}

// Two forms share the verb: "clear" removes one named fault or all of them, and anything else sets
// a fault after its name, count, parameter and --at have been checked. No drive is touched before
// the checks have passed.
int fault(const std::vector<std::string>& args) {
    Options o = parseOptions(args, 1, {});
    if (o.positional.size() < 2) throw KitError("fault needs a drive name and a fault (or clear)");
    const std::string& name = o.positional[0];
    const std::string& what = o.positional[1];
    if (what == "clear") {
        withDrive(name, [&](Drive& d) {
            if (o.positional.size() > 2)
                d.faults.erase(o.positional[2]);
            else
                d.faults.clear();
            return true;
        });
        return 0;
    }
    // faultNames() gives pairs of name and description; the name is compared here, and the faults
    // verb prints both.
    bool known = false;
    for (auto& f : faultNames()) known = known || f.first == what;
    if (!known) throw KitError("unknown fault " + what + " (see: zafkit faults)");
    if (o.positional.size() < 3) throw KitError("fault " + what + " needs a count");
    Fault f;
    f.count = int(parseLong(o.positional[2], "count"));
    if (f.count < 0) throw KitError("count must not be negative");
    if (o.positional.size() > 3) f.param = parseLong(o.positional[3], "parameter");
    // hang has no default length, unlike the percent faults below, so a missing or zero parameter
    // is refused.
    if (what == "hang" && f.param <= 0) throw KitError("hang needs its seconds");
    bool percentFault = what == "write-error" || what == "format-error";
    // Tests the number of words and not the value, so that an explicit 0 is kept: "write-error 1"
    // gets 50 percent, "write-error 1 0" gets 0.
    if (percentFault && (o.positional.size() < 4)) f.param = 50;
    if (percentFault && (f.param < 0 || f.param > 99)) throw KitError(what + " takes 0 to 99 percent");
    if (o.named.count("at")) {
        f.at = o.named["at"];
        if (f.at != "start" && f.at != "write" && f.at != "fixate")
            throw KitError("--at takes start, write or fixate");
    }
    withDrive(name, [&](Drive& d) {
        // A count of 0 removes the entry, so setting a fault to 0 equals clearing it by name. Any
        // other count replaces the earlier entry, parameter and --at included.
        if (f.count == 0)
            d.faults.erase(what);
        else
            d.faults[what] = f;
        return true;
    });
    return 0;
}

// Gives "CD-R 48x, CD-RW 24x" in the map's order by name, or "-" for an empty table such as the
// writes of a dvd-reader.
std::string speedsLine(const std::map<std::string, int>& m) {
    std::string out;
    for (auto& [k, v] : m) out += (out.empty() ? "" : ", ") + k + " " + std::to_string(v) + "x";
    return out.empty() ? "-" : out;
}

// Prints a drive either as "sr0.key=value" lines for programs or as indented text for people. The
// two forms are written separately, so a new field has to be added to both.
void printStatus(const Drive& d, bool machine) {
    const Medium& m = d.medium;
    if (machine) {
        auto kv = [&](const std::string& k, const std::string& v) {
            std::cout << d.name << "." << k << "=" << v << "\n";
        };
        kv("bus", d.bus);
        kv("dev", d.rawDevice);
        kv("vendor", d.vendor);
        kv("product", d.product);
        kv("revision", d.revision);
        std::string w, r;
        for (auto& [k, v] : d.writes) w += (w.empty() ? "" : ",") + k + ":" + std::to_string(v);
        for (auto& [k, v] : d.reads) r += (r.empty() ? "" : ",") + k + ":" + std::to_string(v);
        kv("writes", w);
        kv("reads", r);
        kv("default", d.defaultType);
        kv("tray", d.trayOpen ? "open" : "closed");
        kv("medium", m.present() ? m.type : "none");
        // These keys appear only with a medium in the drive; a reader of the output has to look at
        // "medium" first, which is "none" otherwise.
        if (m.present()) {
            kv("state", m.state);
            kv("capacity", std::to_string(m.capacity));
            kv("erasable", m.erasable ? "1" : "0");
            kv("atip", std::to_string(m.atip));
            kv("written", std::to_string(m.written));
            kv("sessions", std::to_string(m.sessions()));
            // One entry per track as start+length:kind:session, joined by commas; a medium filled
            // with the 300 empty blocks gives "0+300:data:1".
            std::string t;
            for (auto& x : m.tracks)
                t += (t.empty() ? "" : ",") + std::to_string(x.start) + "+" + std::to_string(x.length) +
                     (x.audio ? ":audio" : ":data") + ":" + std::to_string(x.session);
            kv("tracks", t);
            // Number 0 stands for the whole disc and the tracks count from 1, so m.tracks[0] is
            // printed as cdtext.1. Empty texts get no line.
            if (!m.albumTitle.empty()) kv("cdtext.0.title", m.albumTitle);
            if (!m.albumPerformer.empty()) kv("cdtext.0.performer", m.albumPerformer);
            for (size_t i = 0; i < m.tracks.size(); i++) {
                if (!m.tracks[i].title.empty())
                    kv("cdtext." + std::to_string(i + 1) + ".title", m.tracks[i].title);
                if (!m.tracks[i].performer.empty())
                    kv("cdtext." + std::to_string(i + 1) + ".performer", m.tracks[i].performer);
            }
            // A closed medium takes no more data, so it has no next writable block to report.
            if (m.state != "closed") kv("next", std::to_string(m.nextWritable()));
        }
        // Printed with or without a medium. This form gives just the count; the parameter and the
        // --at phase show only in the readable one.
        for (auto& [k, f] : d.faults) kv("fault." + k, std::to_string(f.count));
        return;
    }
    std::cout << d.name << "  " << d.bus << "  " << d.rawDevice << "  '" << d.vendor << "' '" << d.product
              << "' '" << d.revision << "'\n";
    std::cout << "    writes " << speedsLine(d.writes) << "; reads " << speedsLine(d.reads)
              << "; default medium " << (d.defaultType.empty() ? "none" : d.defaultType) << "\n";
    std::cout << "    tray " << (d.trayOpen ? "open" : "closed") << ", ";
    if (!m.present()) {
        std::cout << "no medium\n";
    } else {
        std::cout << m.type << " " << m.state << ", " << m.capacity << " blocks, " << m.sessions()
                  << " session(s), " << m.written << " bytes written\n";
        for (auto& t : m.tracks)
            std::cout << "      session " << t.session << ": " << (t.audio ? "audio" : "data") << " track at "
                      << t.start << ", " << t.length << " blocks\n";
    }
    for (auto& [k, f] : d.faults)
        std::cout << "    fault " << k << " x" << f.count
                  << (f.param ? " (" + std::to_string(f.param) + ")" : "")
                  << (f.at.empty() ? "" : " at " + f.at) << "\n";
}

// Without names it goes through all drives. The line about the kit's settings is left out with
// --machine, so that this output holds nothing but key=value lines.
int status(const std::vector<std::string>& args) {
    Options o = parseOptions(args, 1, {"machine"});
    bool machine = hasFlag(o, "machine");
    std::vector<std::string> names = o.positional.empty() ? driveNames() : o.positional;
    if (!machine) {
        Settings s = loadSettings();
        std::cout << "kit " << stateDir() << ": flavour " << s.flavour << ", speed "
                  << (s.speed > 0 ? std::to_string(s.speed) : std::string("instant")) << ", autoloader "
                  << (s.autoloader ? "on" : "off") << "\n";
    }
    for (auto& n : names) printStatus(loadDrive(n), machine);
    return 0;
}

int set(const std::vector<std::string>& args) {
    if (args.size() != 3) throw KitError("set needs a setting and a value");
    // Held from loading to saving, so that a change made by another run in between is not
    // overwritten with old values.
    KitLock lock;
    Settings s = loadSettings();
    if (args[1] == "flavour") {
        if (args[2] != "wodim" && args[2] != "cdrecord") throw KitError("flavour is wodim or cdrecord");
        s.flavour = args[2];
    } else if (args[1] == "speed") {
        char* end = nullptr;
        double f = strtod(args[2].c_str(), &end);
        // Refuses a text with no number at its start, anything left over behind the number, as in
        // "2x", and negative factors.
        if (end == args[2].c_str() || *end || f < 0)
            throw KitError("speed is a factor of 0 or more (0: instant)");
        s.speed = f;
    } else if (args[1] == "autoloader") {
        if (args[2] != "on" && args[2] != "off") throw KitError("autoloader is on or off");
        s.autoloader = args[2] == "on";
    } else {
        throw KitError("unknown setting " + args[1] + " (flavour, speed, autoloader)");
    }
    // Reached only when the value has passed its check; a refused one throws before this and
    // leaves the stored settings alone.
    saveSettings(s);
    return 0;
}

// Can be run again at will: drives named sr0, sr1 and sr2 are removed and built anew, while drives
// with other names stay.
int demoSetup(const std::vector<std::string>& args) {
    Options o = parseOptions(args, 1, {"autoloader"});
    {
        // The inner block ends the lock before status prints the result.
        KitLock lock;
        const std::vector<std::pair<std::string, std::string>> set = {
            {"sr0", "cd-writer"}, {"sr1", "dvd-writer"}, {"sr2", "dvd-reader"}};
        int t = 0;
        for (auto& [name, kind] : set) {
            if (driveExists(name)) removeDrive(name);
            Drive d = driveOfKind(name, kind);
            // Fixed addresses in list order: 0,0,0 for sr0, 0,1,0 for sr1 and 0,2,0 for sr2, so
            // nextFreeBus is not needed.
            d.bus = "0," + std::to_string(t++) + ",0";
            createDrive(d);
        }
        withDrive("sr0", [](Drive& d) {
            insertMedium(d, "CD-R");
            return true;
        });
        withDrive("sr1", [](Drive& d) {
            insertMedium(d, "DVD+RW");
            return true;
        });
        Settings s = loadSettings();
        // Without --autoloader this switches the autoloader off and does not keep the earlier
        // setting; flavour and speed stay as loaded.
        s.autoloader = hasFlag(o, "autoloader");
        saveSettings(s);
    }
    // status skips its first word as the verb, so it has to be passed along; with no names behind
    // it all drives are shown.
    return status({"status"});
}

}  // namespace

// Returns the exit code: 0 for success or requested help, 1 for a KitError, 2 for a missing or
// unknown verb. Requested help goes to standard output, the usage after an unknown verb to
// standard error.
int controlMain(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    try {
        const std::string& verb = args[0];
        if (verb == "create") return create(args);
        if (verb == "remove") {
            if (args.size() != 2) throw KitError("remove needs a drive name");
            // Lives to the end of this if block, so it covers removeDrive.
            KitLock lock;
            removeDrive(args[1]);
            return 0;
        }
        if (verb == "insert") return insert(args);
        if (verb == "take") return take(args);
        if (verb == "out") return out(args);
        if (verb == "export") return exportTrack(args);
        if (verb == "tray") return tray(args);
        if (verb == "fault") return fault(args);
        if (verb == "status") return status(args);
        if (verb == "set") return set(args);
        if (verb == "demo-setup") return demoSetup(args);
        if (verb == "faults") {
            for (auto& [n, what] : faultNames()) std::cout << padRight(n, 18) << what << "\n";
            return 0;
        }
        std::cerr << "zafkit: unknown verb " << verb << "\n" << kUsage;
        return 2;
    } catch (const KitError& e) {
        std::cerr << "zafkit: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace zafkit
