// cdrecord: options, the bus scan, inquiry, capabilities, ATIP, table of contents, multi-session info and the
// tray. Writing and blanking are in CdWrite.cpp.
#include "Cdrecord.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "Audio.h"

namespace zafkit {

namespace {

// Follows the usage line, both for -help, which exits with 0, and after a bad option, which exits
// with 255. The text has no effect on parsing: parseOptions and the two sets below decide what is
// accepted.
const char* kHelp =
    "Options:\n"
    "\t-version\tprint version information and exit\n"
    "\tdev=target\tSCSI target to use as CD/DVD-Recorder\n"
    "\tgracetime=#\tset the grace time before starting to write to #.\n"
    "\ttimeout=#\tset the default SCSI command timeout to #.\n"
    "\t-verbose,-v\tincrement general verbose level by one\n"
    "\t-Verbose,-V\tincrement SCSI command transport verbose level by one\n"
    "\t-silent,-s\tdo not print status of failed SCSI commands\n"
    "\t-force\t\tforce to continue on some errors to allow blanking bad disks\n"
    "\t-immed\t\tTry to use the SCSI IMMED flag with certain long lasting commands\n"
    "\t-dummy\t\tdo everything with laser turned off\n"
    "\t-msinfo\t\tretrieve multi-session info for mkisofs >= 1.10\n"
    "\t-toc\t\tretrieve and print TOC/PMA data\n"
    "\t-atip\t\tretrieve and print ATIP data\n"
    "\t-multi\t\tgenerate a TOC that allows multi session\n"
    "\t\t\tIn this case default track type is CD-ROM XA mode 2 form 1 - 2048 bytes\n"
    "\t-fix\t\tfixate a corrupt or unfixated disk (generate a TOC)\n"
    "\t-nofix\t\tdo not fixate disk after writing tracks\n"
    "\t-waiti\t\twait until input is available before opening SCSI\n"
    "\t-load\t\tload the disk and exit (works only with tray loader)\n"
    "\t-lock\t\tload and lock the disk and exit (works only with tray loader)\n"
    "\t-eject\t\teject the disk after doing the work\n"
    "\t-checkdrive\tcheck if a driver for the drive is present\n"
    "\t-prcap\t\tprint drive capabilities for MMC compliant drives\n"
    "\t-inq\t\tdo an inquiry for the drive and exit\n"
    "\t-scanbus\tscan the SCSI bus and exit\n"
    "\t-reset\t\treset the SCSI bus with the cdrecorder (if possible)\n"
    "\t-abort\t\tsend an abort sequence to the drive (may help if hung)\n"
    "\t-overburn\tallow to write more than the official size of a medium\n"
    "\t-ignsize\tignore the known size of a medium (may cause problems)\n"
    "\t-useinfo\tuse *.inf files to overwrite audio options.\n"
    "\tspeed=#\t\tset speed of drive\n"
    "\tblank=type\tblank a CD-RW disc (see blank=help)\n"
    "\t-format\t\tformat a CD-RW/DVD-RW/DVD+RW disc\n"
    "\tfs=#\t\tSet fifo size to # (0 to disable, default is 4 MB)\n"
    "\tts=#\t\tset maximum transfer size for a single SCSI command\n"
    "\tdriveropts=opt\topt= one of the driver specific options\n"
    "\t-setdropts\tset driver specific options and exit\n"
    "\t-dao\t\tWrite disk in SAO mode.\n"
    "\t-sao\t\tWrite disk in SAO mode.\n"
    "\t-tao\t\tWrite disk in TAO mode.\n"
    "\t-raw\t\tWrite disk in RAW mode.\n"
    "\t-raw96r\t\tWrite disk in RAW/RAW96R mode.\n"
    "\t-raw96p\t\tWrite disk in RAW/RAW96P mode.\n"
    "\t-raw16\t\tWrite disk in RAW/RAW16 mode.\n"
    "\ttsize=#\t\tLength of valid data in next track\n"
    "\tpadsize=#\tAmount of padding for next track\n"
    "\tpregap=#\tAmount of pre-gap sectors before next track\n"
    "\tdefpregap=#\tAmount of pre-gap sectors for all but track #1\n"
    "\tmcn=text\tSet the media catalog number for this CD to 'text'\n"
    "\tisrc=text\tSet the ISRC number for the next track to 'text'\n"
    "\tindex=list\tSet the index list for the next track to 'list'\n"
    "\t-text\t\tWrite CD-Text from information from *.inf or *.cue files\n"
    "\ttextfile=name\tSet the file with CD-Text data to 'name'\n"
    "\tcuefile=name\tSet the file with CDRWIN CUE data to 'name'\n"
    "\t-audio\t\tSubsequent tracks are CD-DA audio tracks\n"
    "\t-data\t\tSubsequent tracks are CD-ROM data mode 1 - 2048 bytes (default)\n"
    "\t-mode2\t\tSubsequent tracks are CD-ROM data mode 2 - 2336 bytes\n"
    "\t-xa\t\tSubsequent tracks are CD-ROM XA mode 2 form 1 - 2048 bytes\n"
    "\t-isosize\tUse iso9660 file system size for next data track\n"
    "\t-preemp\t\tAudio tracks are mastered with 50/15 microseconds preemphasis\n"
    "\t-nopreemp\tAudio tracks are mastered with no preemphasis (default)\n"
    "\t-copy\t\tAudio tracks have unlimited copy permission\n"
    "\t-nocopy\t\tAudio tracks may only be copied once for personal use (default)\n"
    "\t-pad\t\tPad data tracks with 15 zeroed sectors\n"
    "\t\t\tPad audio tracks to a multiple of 2352 bytes\n"
    "\t-nopad\t\tDo not pad data tracks (default)\n"
    "\t-swab\t\tAudio data source is byte-swapped (little-endian/Intel)\n"
    "The type of the first track is used for the toc type.\n"
    "Currently only form 1 tracks are supported.\n";

// Options that cdrecord takes and the kit accepts without modelling them.
const std::set<std::string> kIgnoredFlags = {
    "-immed",  "-lock",   "-reset",   "-abort",      "-setdropts",    "-silent", "-s",
    "-debug",  "-d",      "-nofix",   "-preemp",     "-nopreemp",     "-copy",   "-nocopy",
    "-scms",   "-mode2",  "-xa",      "-xa1",        "-xa2",          "-xamix",  "-cdi",
    "-format", "-packet", "-noclose", "-shorttrack", "-noshorttrack", "-clone",  "-nopad"};
// Keys of key=value arguments whose values are dropped unread, so even a malformed number passes.
// They are compared after a leading dash has been removed.
const std::set<std::string> kIgnoredKeys = {"timeout", "debug",     "kdebug", "kd",     "ts",
                                            "minbuf",  "mcn",       "isrc",   "index",  "textfile",
                                            "cuefile", "defpregap", "pregap", "msifile"};

// Carries the offending argument from the parser to cdrecordMain, which prints it with the usage
// text. It is a type of its own so that it is not mixed up with KitError, which is caught further
// out.
struct BadOption {
    std::string text;
};

// A size such as tsize=300s: bytes, or with a suffix s (2048-byte sectors), k or m.
long long parseSize(const std::string& v, const std::string& opt) {
    if (v.empty()) throw BadOption{opt};
    char* end = nullptr;
    long long n = strtoll(v.c_str(), &end, 10);
    // Refuses values without leading digits and negative ones. opt is the whole argument, so the
    // message shows what the user typed and not just the value.
    if (end == v.c_str() || n < 0) throw BadOption{opt};
    std::string suffix = end;
    // The rest after the number must match one suffix exactly: "300s" gives 614400 and "4m" gives
    // 4194304, while "4mb" is refused.
    if (suffix == "" || suffix == "b") return n;
    if (suffix == "s") return n * 2048;
    if (suffix == "k" || suffix == "K") return n * 1024;
    if (suffix == "m" || suffix == "M") return n * 1024 * 1024;
    throw BadOption{opt};
}

// Goes through the arguments once, in order. Drive and mode options land in o wherever they stand,
// but track options gather in next and go to the first file name that follows, so their position
// matters. Throws BadOption for what it does not know.
CdOptions parseOptions(const std::vector<std::string>& args) {
    CdOptions o;
    TrackSpec next;                              // track options collected for the next track
    enum { byName, data, audio } type = byName;  // -data and -audio hold for all later tracks
    for (const std::string& a : args) {
        size_t eq = a.find('=');
        // Any argument with an equals sign is treated as key=value, so a track path that contains
        // one does not reach the track branch below.
        if (eq != std::string::npos && a != "-") {
            // A leading dash is optional: "dev=0,0,0" and "-dev=0,0,0" both give the key "dev".
            // The length is reduced by one in the second case because the substring starts one
            // later.
            std::string key = a.substr(a[0] == '-' ? 1 : 0, eq - (a[0] == '-' ? 1 : 0));
            std::string val = a.substr(eq + 1);
            if (key == "dev") {
                o.dev = val;
            } else if (key == "speed") {
                // parseSize is used for its checks: a speed that is negative or not a number is
                // refused instead of silently becoming 0.
                long long s = parseSize(val, a);
                o.speed = int(s);
            } else if (key == "blank") {
                o.blank = val;
            } else if (key == "gracetime") {
                o.gracetime = int(parseSize(val, a));
            } else if (key == "driveropts") {
                o.driveropts = val;
            } else if (key == "padsize") {
                // Rounds up to whole 2048-byte sectors: 4097 bytes become 3 sectors, and 300s
                // stays at 300.
                next.padSectors = long((parseSize(val, a) + 2047) / 2048);
            } else if (key == "tsize") {
                next.size = parseSize(val, a);
            } else if (key == "fs") {
                o.fifoSize = parseSize(val, a);
            } else if (!kIgnoredKeys.count(key)) {
                throw BadOption{a};
            }
            continue;
        }
        // A bare "-" counts as a track, like a name without a dash.
        if (a.empty() || a[0] != '-' || a == "-") {
            next.path = a;
            // Until -data or -audio has been seen, each file is judged by its own name; afterwards
            // the last of the two flags decides.
            next.audio = type == byName ? isAudioName(a) : type == audio;
            o.tracks.push_back(next);
            // Padding and byte swapping stay in force for later tracks, while size, padSectors and
            // isosize held for this track alone and fall back to their defaults.
            TrackSpec keep;
            keep.pad = next.pad;
            keep.swab = next.swab;
            next = keep;
            continue;
        }
        // Of several write modes the last one wins, and the four -raw forms all become "RAW". A
        // dash followed by nothing but v raises the verbosity by the number of letters, so -vvv
        // adds 3. Flags in kIgnoredFlags pass without effect, and what remains is thrown as a bad
        // option.
        if (a == "-version")
            o.version = true;
        else if (a == "-help" || a == "-h")
            o.help = true;
        else if (a == "-scanbus")
            o.scanbus = true;
        else if (a == "-inq")
            o.inq = true;
        else if (a == "-prcap")
            o.prcap = true;
        else if (a == "-atip")
            o.atip = true;
        else if (a == "-toc")
            o.toc = true;
        else if (a == "-msinfo")
            o.msinfo = true;
        else if (a == "-eject")
            o.eject = true;
        else if (a == "-load")
            o.load = true;
        else if (a == "-dummy")
            o.dummy = true;
        else if (a == "-multi")
            o.multi = true;
        else if (a == "-tao")
            o.writeMode = "TAO";
        else if (a == "-dao" || a == "-sao")
            o.writeMode = "SAO";
        else if (a == "-raw" || a == "-raw96r" || a == "-raw96p" || a == "-raw16")
            o.writeMode = "RAW";
        else if (a == "-overburn")
            o.overburn = true;
        else if (a == "-ignsize")
            o.ignsize = true;
        else if (a == "-waiti")
            o.waiti = true;
        else if (a == "-text")
            o.text = true;
        else if (a == "-useinfo")
            o.useinfo = true;
        else if (a == "-force")
            o.force = true;
        else if (a == "-checkdrive")
            o.checkdrive = true;
        else if (a == "-fix")
            o.fix = true;
        else if (a == "-data")
            type = data;
        else if (a == "-audio")
            type = audio;
        else if (a == "-swab")
            next.swab = true;
        else if (a == "-pad")
            next.pad = true;
        else if (a == "-isosize")
            next.isosize = true;
        else if (a == "-V" || a == "-Verbose" || a == "-VV")
            o.scsiTrace = true;
        else if (a == "-verbose")
            o.verbose++;
        else if (a.find_first_not_of('v', 1) == std::string::npos)
            o.verbose += int(a.size() - 1);
        else if (!kIgnoredFlags.count(a))
            throw BadOption{a};
    }
    // Track options given after the last file name are still in next at this point and go nowhere.
    return o;
}

// The two flavours differ in the stream as well as the text: the original prints to standard
// output and wodim to standard error, which matters to a front end that reads just one of them.
void printVersion(const ScsiTool& tool) {
    if (tool.original())
        printf("Cdrecord-Clone 2.01 (x86_64-unknown-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\n");
    else
        // Debian's wodim 1.1.11 says all of it on standard error; the first line ends in a blank.
        fprintf(stderr,
                "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n"
                "Wodim 1.1.11\n"
                "Copyright (C) 2006 Cdrkit suite contributors\n"
                "Based on works from Joerg Schilling, Copyright (C) 1995-2006, J. Schilling\n");
}

// The original flavour opens its runs with the version line; wodim stays quiet.
void printBanner(const ScsiTool& tool) {
    if (tool.original()) printVersion(tool);
}

// Lists each bus that has at least one drive, with all eight targets, free ones shown as a star.
// Works on loaded copies, so no drive is changed. Having no drives at all is an error with exit
// code 255.
int scanbus(const ScsiTool& tool) {
    std::vector<Drive> drives;
    for (auto& n : driveNames()) drives.push_back(loadDrive(n));
    if (drives.empty()) {
        tool.cannotOpen("No such file or directory");
        return 255;
    }
    if (tool.original())
        fprintf(stderr, "Linux sg driver version: 3.5.27\nUsing libscg version 'schily-0.8'.\n");
    // The set removes duplicates and sorts the buses. atoi stops at the first comma, so "1,3,0"
    // gives bus 1.
    std::set<int> buses;
    for (auto& d : drives) buses.insert(atoi(d.bus.c_str()));
    for (int bus : buses) {
        printf("scsibus%d:\n", bus);
        for (int t = 0; t < 8; ++t) {
            // Addresses are compared as text, always with logical unit 0, so a drive is listed
            // only if its bus field has exactly this form. Bus 1 and target 3 give "1,3,0" and the
            // number 103.
            std::string addr = std::to_string(bus) + "," + std::to_string(t) + ",0";
            const Drive* found = nullptr;
            for (auto& d : drives)
                if (d.bus == addr) found = &d;
            // A b,t,l field of eight or more characters is followed by one blank instead of the tab.
            printf("\t%s%s%3d) ", addr.c_str(), addr.size() >= 8 ? " " : "\t", bus * 100 + t);
            // The paddings of 8, 16 and 4 are the widths of the vendor, product and revision
            // fields in a SCSI inquiry, so front ends can rely on fixed columns.
            if (found)
                printf("'%s' '%s' '%s' Removable CD-ROM\n", padRight(found->vendor, 8).c_str(),
                       padRight(found->product, 16).c_str(), padRight(found->revision, 4).c_str());
            else
                printf("*\n");
        }
    }
    return 0;
}

// -inq: the inquiry, with TEST UNIT READY first so that -V shows whether the drive is ready.
int inquiry(const ScsiTool& tool, const CdOptions& o, const std::string& name) {
    Settings s = loadSettings();
    // Stays null when the drive is ready; otherwise it points to the sense data that commandFailed
    // prints.
    const Sense* failure = nullptr;
    Drive d;
    withDrive(name, [&](Drive& dr) {
        bool changed = false;
        // The autoloader's robot takes out what lies in an open tray, puts in a fresh medium and closes it.
        if (s.autoloader && dr.trayOpen && !dr.defaultType.empty()) {
            autoload(dr, s);
            changed = true;
        }
        // The faults are asked for one after the other, so becoming-ready hides no-medium and
        // leaves it unfired for the next call. Both set changed, whereas the plain test for a
        // missing medium or an open tray alters nothing.
        if (dr.fire("becoming-ready")) {
            failure = &kBecomingReady;
            changed = true;
        } else if (dr.fire("no-medium")) {
            failure = &kNoMediumTrayClosed;
            changed = true;
        } else if (!dr.medium.present() || dr.trayOpen) {
            // The sense data tells an open tray from a closed empty one, which a caller polling
            // with -V can use to see what the user has to do.
            failure = dr.trayOpen ? &kNoMediumTrayOpen : &kNoMediumTrayClosed;
        }
        // Copied out so that the printing below happens after withDrive has returned.
        d = dr;
        return changed;
    });
    if (o.verbose) tool.verboseHeader(d, o.dev);
    if (failure)
        tool.commandFailed(d, "test unit ready", "00 00 00 00 00 00", *failure);
    else
        tool.commandOk(d, "test unit ready", "00 00 00 00 00 00");
    // An inquiry needs no medium, so it succeeds and the function returns 0 even after a failed
    // test unit ready. The 24 in the command is hexadecimal, a request for 36 bytes.
    tool.commandOk(d, "inquiry", "12 00 00 00 24 00");
    tool.inquiryBlock(d);
    return 0;
}

// Prints the capability page from the drive's description alone; no medium is needed and the tray
// is left as it is. Lines that call line() with a fixed true or false are the same for all drives,
// the others follow from d.writes and the DVD reading ability.
int prcap(const ScsiTool& tool, const std::string& name) {
    Drive d = loadDrive(name);
    tool.inquiryBlock(d);
    auto line = [](bool does, const char* what) { printf("  Does %s%s\n", does ? "" : "not ", what); };
    // A drive that writes either of the two types is reported as a DVD-R writer, since the page
    // has no separate line for DVD-RW.
    bool dvdR = d.canWrite("DVD-R") || d.canWrite("DVD-RW");
    printf("\nDrive capabilities, per MMC-3 page 2A:\n\n");
    line(true, "read CD-R media");
    line(d.canWrite("CD-R"), "write CD-R media");
    line(true, "read CD-RW media");
    line(d.canWrite("CD-RW"), "write CD-RW media");
    line(d.readsDvd(), "read DVD-ROM media");
    line(d.readsDvd(), "read DVD-R media");
    line(dvdR, "write DVD-R media");
    line(d.readsDvd(), "read DVD-RAM media");
    line(d.canWrite("DVD-RAM"), "write DVD-RAM media");
    line(!d.writes.empty(), "support test writing");
    printf("\n");
    line(true, "read Mode 2 Form 1 blocks");
    line(true, "read Mode 2 Form 2 blocks");
    line(true, "read digital audio blocks");
    line(true, "restart non-streamed digital audio reads accurately");
    line(!d.writes.empty(), "support Buffer-Underrun-Free recording");
    line(true, "read multi-session CDs");
    line(true, "read fixed-packet CD media using Method 2");
    line(false, "read CD bar code");
    line(true, "read R-W subcode information");
    line(true, "return R-W subcode de-interleaved and error-corrected");
    line(true, "read raw P-W subcode data from lead in");
    line(true, "return CD media catalog number");
    line(true, "return CD ISRC information");
    line(true, "support C2 error pointers");
    line(false, "deliver composite A/V data");
    printf("\n");
    line(true, "play audio CDs");
    printf("  Number of volume control levels: 256\n");
    line(true, "support individual volume control setting for each channel");
    line(true, "support independent mute setting for each channel");
    line(false, "support digital output on port 1");
    line(false, "support digital output on port 2");
    printf("\n  Loading mechanism type: tray\n");
    line(true, "support ejection of CD via START/STOP command");
    line(false, "lock media on power up via prevent jumper");
    line(true, "allow media to be locked in the drive via PREVENT/ALLOW command");
    printf("  Is not currently in a media-locked state\n");
    line(false, "support changing side of disk");
    line(false, "have load-empty-slot-in-changer feature");
    line(false, "support Individual Disk Present feature");
    // A drive that cannot read DVDs shows 0 in the DVD column instead of a speed.
    int readCd = d.readSpeed(false), readDvd = d.readsDvd() ? d.readSpeed(true) : 0;
    int writeCd = std::max(d.writeSpeed("CD-R"), d.writeSpeed("CD-RW"));
    // Takes the fastest of all types whose name begins with "DVD", whether plus or minus; it stays
    // 0 for a drive that writes CDs alone.
    int writeDvd = 0;
    for (auto& [m, sp] : d.writes)
        if (startsWith(m, "DVD")) writeDvd = std::max(writeDvd, sp);
    // One-times CD speed is 176.4 kB/s. The sum is done in tenths and the 9 rounds up: speed 1
    // gives 1773 / 10 = 177, and speed 48 gives 84681 / 10 = 8468.
    auto kbs = [](int cdSpeed) { return (cdSpeed * 1764 + 9) / 10; };
    printf("\n  Maximum read  speed: %5d kB/s (CD %3dx, DVD %2dx)\n", kbs(readCd), readCd, readDvd);
    printf("  Current read  speed: %5d kB/s (CD %3dx, DVD %2dx)\n", kbs(readCd), readCd, readDvd);
    printf("  Maximum write speed: %5d kB/s (CD %3dx, DVD %2dx)\n", kbs(writeCd), writeCd, writeDvd);
    printf("  Current write speed: %5d kB/s (CD %3dx, DVD %2dx)\n", kbs(writeCd), writeCd, writeDvd);
    printf(
        "  Rotational control selected: CLV/PCAV\n  Buffer size in KB: 2048\n"
        "  Copy management revision supported: 1\n  Number of supported write speeds: 0\n\n");
    printf("Supported CD-RW media types according to MMC-4 feature 0x37:\n");
    bool rw = d.canWrite("CD-RW");
    printf("  Does %swrite multi speed       CD-RW media\n", rw ? "" : "not ");
    printf("  Does %swrite high  speed       CD-RW media\n", rw ? "" : "not ");
    printf(
        "  Does not write ultra high speed  CD-RW media\n  Does not write ultra high speed+ CD-RW media\n");
    return 0;
}

int toc(const ScsiTool& tool, const CdOptions& o, const std::string& name) {
    Drive d;
    // The reason has already been printed when this returns false, so just the exit code is left
    // to set. The same holds for the other callers.
    if (!loadAndCheckMedium(tool, name, d)) return 255;
    if (o.verbose) tool.verboseHeader(d, o.dev);
    tool.inquiryBlock(d);
    tool.driverLines(d);
    const Medium& m = d.medium;
    // A blank medium passes the check above because it is present, but it has no table of contents
    // to show.
    if (m.tracks.empty()) {
        tool.error("Cannot read TOC header");
        tool.error("Cannot read TOC/PMA");
        return 255;
    }
    printf("first: 1 last %zu\n", m.tracks.size());
    int n = 1;
    for (auto& t : m.tracks) {
        // Disc time starts 150 blocks, or two seconds, before block 0, so a track at address 0 is
        // shown as 00:02:00.
        std::string time = msf(t.start + 150, ':', ':');
        // The number in brackets is the address in 512-byte units, four to a 2048-byte block: 16
        // becomes 64. Audio tracks have control 0 and mode -1, data tracks 4 and 1.
        printf("track:%4d lba: %9ld (%9ld) %s adr: 1 control: %d mode: %d\n", n++, t.start, t.start * 4,
               time.c_str(), t.audio ? 0 : 4, t.audio ? -1 : 1);
    }
    // The lead-out has no type of its own and borrows the control value of the last track.
    long lout = m.leadOut();
    printf("track:lout lba: %9ld (%9ld) %s adr: 1 control: %d mode: -1\n", lout, lout * 4,
           msf(lout + 150, ':', ':').c_str(), m.tracks.back().audio ? 0 : 4);
    return 0;
}

// Prints the start of the last session and the next writable address as one pair, the form mkisofs
// takes with -C. cdrecordMain leaves out the banner for this action, so that the pair stands alone
// on standard output.
int msinfo(const ScsiTool& tool, const std::string& name) {
    Drive d;
    if (!loadAndCheckMedium(tool, name, d)) return 255;
    const Medium& m = d.medium;
    if (m.tracks.empty()) {
        tool.error("Cannot read session offset.");
        return 255;
    }
    // A closed medium takes no further session, so there is no next address to give, even though
    // the session start is known.
    if (m.state == "closed") {
        tool.error("Cannot read first writable address.");
        return 255;
    }
    printf("%ld,%ld\n", m.lastSessionStart(), m.nextWritable());
    return 0;
}

int ejectTray(const ScsiTool& tool, const std::string& name) {
    bool stuck = false;
    Drive d;
    withDrive(name, [&](Drive& dr) {
        // A stuck tray keeps its state. The drive is copied out in both cases because the failure
        // message below needs it.
        stuck = dr.fire("tray-stuck");
        if (!stuck) dr.trayOpen = true;
        d = dr;
        return true;
    });
    if (stuck) {
        // This is the START STOP UNIT command; the 02 sets the load/eject bit with the start bit
        // clear, which asks for an eject.
        tool.commandFailed(d, "start/stop unit", "1B 00 00 00 02 00", kRemovalPrevented);
        tool.error("Cannot load or eject media.");
        return 255;
    }
    return 0;
}

// Closes the tray and lets the autoloader act if nothing lies in it. Returns 0 even if the drive
// is still empty afterwards.
int loadTray(const std::string& name) {
    Settings s = loadSettings();
    withDrive(name, [&](Drive& d) {
        d.trayOpen = false;
        if (!d.medium.present()) autoload(d, s);
        return true;
    });
    return 0;
}

// -fix: closes an appendable medium without writing a track.
int fixate(const ScsiTool& tool, const std::string& name, bool dummy) {
    Drive d;
    if (!loadAndCheckMedium(tool, name, d)) return 255;
    // There must be something to close and a drive able to write this type of medium; a blank one
    // is refused.
    if (d.medium.tracks.empty() || !d.canWrite(d.medium.type)) {
        tool.error("Cannot fixate disk.");
        return 255;
    }
    printf("Fixating...\n");
    hangIfArmed(name, "fixate");
    double start = nowSeconds();
    // 6750 blocks at 75 a second are 90 seconds at single speed, so a drive writing at 10 takes 9.
    // The lower bound of 1 keeps the division from meeting a zero.
    Pacer(1, loadSettings().speed).sleepSeconds(double(6750) / 75 / std::max(1, d.writeSpeed(d.medium.type)));
    printf("Fixating time: %8.3fs\n", nowSeconds() - start);
    if (!dummy)
        withDrive(name, [](Drive& dr) {
            // d is a snapshot from before the wait, so the stored drive is checked again before
            // its medium is marked closed. A dummy run goes through the same wait but skips this
            // step.
            if (dr.medium.present() && !dr.medium.tracks.empty()) dr.medium.state = "closed";
            return true;
        });
    return 0;
}

}  // namespace

// Returns the name of the drive to use, or an empty string once the error has been printed.
// Actions that need a drive go through here first.
std::string openCdDrive(const ScsiTool& tool, const CdOptions& o) {
    std::string name;
    if (o.dev.empty()) {
        auto names = driveNames();
        // Without dev= a drive is chosen only when there is exactly one; with several the user has
        // to name it, and the call fails as for an unknown device.
        if (names.size() == 1) name = names[0];
    } else {
        name = resolveDevice(o.dev);
    }
    if (name.empty()) {
        tool.cannotOpen("No such file or directory");
        return "";
    }
    bool gone = false;
    // The fault is tested after the name was resolved, so it gives a different message from a
    // drive that was not found.
    withDrive(name, [&](Drive& d) { return gone = d.fire("no-device"); });
    if (gone) {
        tool.cannotOpen("No such device or address");
        return "";
    }
    return name;
}

// Closes the tray, lets the autoloader fill an empty drive and copies the state to out. Returns
// false, with the error already printed, if there is still no medium. out is filled in that case
// too, since commandFailed prints from it.
bool loadAndCheckMedium(const ScsiTool& tool, const std::string& name, Drive& out) {
    Settings s = loadSettings();
    bool missing = false;
    withDrive(name, [&](Drive& d) {
        // Closing an open tray is itself a change that has to be kept, so the flag starts from the
        // old tray state and must be read before the next line clears it.
        bool changed = d.trayOpen;
        d.trayOpen = false;
        if (!d.medium.present()) {
            autoload(d, s);
            changed = true;
        }
        // Asked for after the autoloader had its turn, so the fault can report a missing medium
        // even when one has just been loaded.
        if (d.fire("no-medium")) {
            missing = true;
            changed = true;
        }
        missing = missing || !d.medium.present();
        out = d;
        return changed;
    });
    if (missing) {
        tool.commandFailed(out, "test unit ready", "00 00 00 00 00 00", kNoMediumTrayClosed);
        tool.error("No disk / Wrong disk!");
        return false;
    }
    return true;
}

void atipLines(const Drive& d) {
    const Medium& m = d.medium;
    printf("Current Secsize: 2048\n");
    // ATIP is the information pressed into the groove of recordable CDs, so a DVD gets the sector
    // size line and nothing more.
    if (m.kind().dvd) return;
    printf("ATIP info from disk:\n  Indicated writing power: 5\n");
    if (m.erasable) printf("  Reference speed: 6\n");
    printf("  Is not unrestricted\n  Is %serasable\n", m.erasable ? "" : "not ");
    printf("  Disk sub type: %s\n", m.erasable ? "High speed Rewritable (CAV) media (1)"
                                               : "Medium Type A, high Beta category (A+) (3)");
    // Lead-in addresses are negative and wrap at 100 minutes, or 450000 blocks: -11634 + 150 +
    // 450000 = 438516, which is 97:26/66. The lead-out needs just the 150: a capacity of 359849 is
    // shown as 79:59/74.
    printf("  ATIP start of lead in:  -11634 (97:26/66)\n  ATIP start of lead out: %ld (%s)\n", m.capacity,
           msf(m.capacity + 150, ':', '/').c_str());
    printf("Disk type:    %s\n",
           m.erasable ? "Phase change" : "Short strategy type (Phthalocyanine or similar)");
    static const std::map<int, const char*> makers = {{3, "CMC Magnetics Corporation"},
                                                      {11, "Mitsubishi Chemical Corporation"},
                                                      {13, "TDK Corporation"},
                                                      {20, "Ritek Co."}};
    // An index outside the table is still printed as a number, with the maker given as unknown.
    auto it = makers.find(m.atip);
    printf("Manuf. index: %d\nManufacturer: %s\n", m.atip,
           it == makers.end() ? "unknown (not in table)" : it->second);
}

// Parses the options and carries out one action, the first that applies in the order of the tests
// below. dummyName forces a dummy run as if -dummy had been given. Errors end with 255, not with 1
// as in cdrdaoMain.
int cdrecordMain(const std::vector<std::string>& args, bool dummyName) {
    unbufferOutput();
    try {
        Settings s = loadSettings();
        std::string prog = s.flavour == "cdrecord" ? "cdrecord" : "wodim";
        CdOptions o;
        bool trace = false;
        // The tool has to exist before parseOptions runs, because it prints the message for a bad
        // option. The trace flags are therefore looked up beforehand, with the same three
        // spellings the parser knows.
        for (auto& a : args) trace = trace || a == "-V" || a == "-Verbose" || a == "-VV";
        ScsiTool tool(prog, s, trace);
        try {
            o = parseOptions(args);
        } catch (const BadOption& b) {
            tool.error("Bad Option: " + b.text + ".");
            fprintf(stderr, "Usage: %s [options] track1...trackn\n%s", prog.c_str(), kHelp);
            return 255;
        }
        o.dummy = o.dummy || dummyName;
        if (o.version) {
            printVersion(tool);
            return 0;
        }
        if (o.help) {
            fprintf(stderr, "Usage: %s [options] track1...trackn\n%s", prog.c_str(), kHelp);
            return 0;
        }
        // Skipped for -msinfo, whose output is meant to be read by another program.
        if (!o.msinfo) printBanner(tool);
        // The bus scan and blank=help come before openCdDrive because they need no particular
        // drive and should work when dev= is missing or wrong.
        if (o.scanbus) return scanbus(tool);
        if (o.blank == "help") {
            fprintf(
                stderr,
                "Blanking options:\n\tall\t\tblank the entire disk\n\tdisc\t\tblank the entire disk\n"
                "\tdisk\t\tblank the entire disk\n\tfast\t\tminimally blank the entire disk (PMA, TOC, "
                "pregap)\n"
                "\tminimal\t\tminimally blank the entire disk (PMA, TOC, pregap)\n\ttrack\t\tblank a track\n"
                "\tunclose\t\tunclose last session\n\tsession\t\tblank last session\n");
            return 0;
        }
        std::string name = openCdDrive(tool, o);
        if (name.empty()) return 255;
        hangIfArmed(name, "start");
        // The queries come first, so if -toc or -msinfo is given together with tracks, the medium
        // is read and nothing is written.
        if (o.inq) return inquiry(tool, o, name);
        if (o.prcap) return prcap(tool, name);
        if (o.msinfo) return msinfo(tool, name);
        if (o.toc) return toc(tool, o, name);
        if (o.atip) {
            Drive d;
            if (!loadAndCheckMedium(tool, name, d)) return 255;
            if (o.verbose) tool.verboseHeader(d, o.dev);
            tool.inquiryBlock(d);
            tool.driverLines(d);
            atipLines(d);
            return 0;
        }
        if (!o.blank.empty()) {
            int rc = cdBlank(tool, o, name);
            // The tray opens just after success, so a failed run keeps the medium inside and its
            // own exit code. Writing tracks follows the same rule.
            if (rc == 0 && o.eject) return ejectTray(tool, name);
            return rc;
        }
        if (!o.tracks.empty()) {
            int rc = cdWrite(tool, o, name);
            if (rc == 0 && o.eject) return ejectTray(tool, name);
            return rc;
        }
        if (o.load) return loadTray(name);
        // -fix is reached when neither tracks nor blank= were given; it closes what an earlier run
        // left open.
        if (o.fix) return fixate(tool, name, o.dummy);
        if (o.checkdrive) {
            Drive d = loadDrive(name);
            if (o.verbose) tool.verboseHeader(d, o.dev);
            tool.inquiryBlock(d);
            tool.driverLines(d);
            return 0;
        }
        // A lone -eject is an action by itself, handled here because the branches above that
        // combine with it have already returned.
        if (o.eject) return ejectTray(tool, name);
        if (o.verbose) tool.verboseHeader(loadDrive(name), o.dev);
        // Reached when the options name no action at all, so the drive is opened and described
        // before the complaint.
        tool.error("No tracks specified. Need at least one.");
        return 255;
    } catch (const KitError& e) {
        fprintf(stderr, "cdrecord (zafkit): %s\n", e.what());
        return 255;
    }
}

}  // namespace zafkit
