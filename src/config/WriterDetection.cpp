/*
 * Finds the CD and DVD writers of a reload and fills the writers table of Config. detectWriters
 * drives it: it probes the IDE drives under /proc/ide, then takes the drives of cdrecord -scanbus
 * or the pairs of the "devices" setting, and hands each to addWriter. That method asks cdrecord
 * about the drive twice, derives its item key, creates missing items and appends a record. Sorting
 * and the image file names come last, since both need the complete table. The free functions in
 * between work on text alone; failures leave as heap Exceptions.
 */
#include "config/WriterDetection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "config/CdrecordReport.h"
#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "core/StringTokenizer.h"
#include "tools/Process.h"

namespace {

// Seconds cdrecord may stay silent between two lines of a report.
constexpr int kLineTimeout = 120;

// Up to 255 bytes of a small kernel file; empty when it cannot be opened or read.
String readKernelFile(const String& path) {
    String text;
    FileDescriptor in(open(path.cStr(), O_RDONLY | O_CLOEXEC));
    if (!in.isOpen()) return text;
    char buffer[256];
    int total = 0;
    // One read may return less than was asked for, so the loop goes on until end of file, an error
    // or 255 bytes. An error after some bytes keeps what has arrived.
    while (total < 255) {
        ssize_t n = read(in.get(), buffer + total, static_cast<size_t>(255 - total));
        if (n <= 0) break;
        total += static_cast<int>(n);
    }
    text.append(buffer, total);
    return text;
}

// The whole of a file that the kernel makes up as it is read (its size says 0).
bool readWholeFile(const String& path, String& text) {
    // The text is appended to what the caller passes in, so pass an empty String. False means only
    // that the file could not be opened.
    FileHandle f(fopen(path.cStr(), "r"));
    if (!f) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, static_cast<int>(n));
    return true;
}

String joined(const String& left, const char* right) {
    String text(left);
    text.append(right);
    return text;
}

}  // namespace

// Builds the stem of a drive's item names: the last word of the type is cut off, then blanks,
// control characters and "=" are dropped. "ACME CD=RW 40 1.05" gives "device.ACMECDRW40". A type
// without a blank is used whole.
String writerKeyBase(const String& type) {
    const char* text = type.cStr();
    int end = type.lastIndexOf(" ");
    if (end <= 0) end = type.length();
    String base("device.");
    for (int i = 0; i < end; i++) {
        // Plain char: bytes 128-255 are negative and go with the control characters.
        char c = text[i];
        if (c <= ' ' || c == '=') continue;
        base.append(c);
    }
    return base;
}

// Splits the "devices" setting into pairs of cdrecord address and raw device. The loop has no end
// test of its own: running out of tokens throws, and that is the normal way out. A pair is stored
// only once both halves are read, so an address without a raw device at the end is dropped.
std::vector<DevicePair> parseDevicesList(const char* value) {
    std::vector<DevicePair> pairs;
    StringTokenizer tokens(value, " )(;");
    try {
        for (;;) {
            String device(tokens.nextToken(" )(;"));
            // "(0,0,0 /dev/scd0) , (1,0,0 /dev/scd1)": the comma between two pairs.
            if (device.equals(",")) device = tokens.nextToken(" (;");
            DevicePair pair;
            pair.device = device;
            pair.rawDevice = tokens.nextToken(" ;)");
            pairs.push_back(std::move(pair));
        }
    } catch (NoSuchElementException* raw) {
        ExceptionGuardT<NoSuchElementException> end(raw);
    }
    return pairs;
}

String mediaListText(const int speeds[kMediumCount], int writerNo) {
    static constexpr std::pair<int, const char*> kListed[] = {
        {kMediumCDR, "CD-R, "},       {kMediumCDRW, "CD-RW, "},         {kMediumDVDR, "DVD-R, "},
        {kMediumDVDRW, "DVD-RW, "},   {kMediumDVDPlusR, "DVD+R, "},     {kMediumDVDPlusRW, "DVD+RW, "},
        {kMediumDVDRAM, "DVD-RAM, "}, {kMediumDVDPlusRDL, "DVD+R DL, "}};
    String text;
    for (const auto& [medium, word] : kListed)
        if (speeds[medium] > 0) text.append(word);
    // Each word ends with ", ", so a list that is not empty loses its last two characters: "CD-R,
    // CD-RW, " becomes "CD-R, CD-RW". A writer numbered 0 or below shows "-" whatever its speeds
    // are.
    if (writerNo <= 0 || text.length() <= 1) return String("-");
    std::unique_ptr<String> list(text.substring(0, text.length() - 2));
    return String(*list);
}

bool mountedIn(const char* mounts, const char* rawDevice) {
    // "/dev/sr0 /media/cdrom0 iso9660 ro,nosuid,nodev 0 0"
    String device(rawDevice);
    // The blank closes the name, so that "/dev/sr1" is not found in a line for "/dev/sr10".
    device.append(' ');
    return strstr(mounts, device.cStr()) != nullptr;
}

String noWriterHint(const String& kernelHints, const char* procVersion) {
    String hint;
    // 2.4 kernels wrote to IDE drives only through the SCSI emulation.
    if (!kernelHints.isEmpty() && strstr(procVersion, " 2.4.") != nullptr) {
        hint.append("Add \"").append(kernelHints).append("\" to your kernel boot parameters!");
    } else {
        hint.append("Install a CD- or DVD-writer or try the ")
            .append("<a href=\"/config/general.html\">")
            .append("simulation mode</h3></a>!");
    }
    return hint;
}

// Rebuilds the table from nothing on each call. Throws when no writer is found or when one has no
// raw device.
void Config::detectWriters() {
    copySource = false;
    writerCount = 0;
    for (WriterRecord& record : writers) record.writerRawDevice = "";
    maxSpeed = 1;
    bool automatic = getActiveValue("devices").indexOf("auto") >= 0;

    String kernelHints;
    // The IDE drives are probed even with a fixed device list, because the kernel hints gathered
    // here serve the error message below; only adding them depends on "auto". A drive hdc adds
    // "hdc=ide-scsi".
    for (char c = 'a'; c <= 'z'; c++) {
        String ide = String::tmp + systemRoot + "/proc/ide/hd" + c;
        String media = readKernelFile(joined(ide, "/media"));
        if (media.isEmpty()) continue;
        // The kernel's line end must go, or the comparison with "cdrom" below would fail.
        if (media.endsWith("\n")) {
            std::unique_ptr<String> cut(media.substring(0, media.length() - 1));
            media = *cut;
        }
        String driver = readKernelFile(joined(ide, "/driver"));
        if (driver.isEmpty()) continue;
        // "ide-cdrom version 4.61"
        int blank = driver.indexOf(" ");
        if (blank > 0) {
            std::unique_ptr<String> cut(driver.substring(0, blank));
            driver = *cut;
        }
        String device = String::tmp + systemRoot + "/dev/hd" + c;
        gLog.log(5, String::tmp + "IDE: " + device + " " + media + " " + driver);
        // A drive bound to another driver, such as ide-scsi, is passed over here and left to the
        // SCSI scan.
        if (media.equals("cdrom") && driver.startsWith("ide-cd")) {
            if (!kernelHints.isEmpty()) kernelHints.append(' ');
            kernelHints.append("hd").append(c).append("=ide-scsi");
            if (automatic) addWriter(device.cStr(), device.cStr());
        }
    }

    bool scanFailed = false;
    // A failed scan does not stop the reload by itself, as writers may have been added already; it
    // only chooses the message when the table stays empty.
    if (automatic) {
        scanFailed = cdrecordScanbus() != 0;
    } else {
        for (const DevicePair& pair : parseDevicesList(getActiveValue("devices").cStr()))
            addWriter(pair.device.cStr(), pair.rawDevice.cStr());
    }

    // Exchange sort by writer number; 0 counts as 999, so writers taking no part come last.
    auto number = [this](int index) {
        int no = getActiveInt(joined(writers[index].key, ".no").cStr());
        return no == 0 ? 999 : no;
    };
    // Whole records change places, so each key stays with its drive. Numbers 0, 3, 1 count as 999,
    // 3, 1 and end up as 1, 3, 999.
    for (int i = 0; i < writerCount; i++)
        for (int j = i + 1; j < writerCount; j++)
            if (number(i) > number(j)) std::swap(writers[i], writers[j]);

    gLog.log(2, String::tmp + "writers = " + writerCount);
    String version = readKernelFile(joined(systemRoot, "/proc/version"));
    gLog.log(5, String::tmp + "/proc/version: " + version);

    if (writerCount == 0) {
        String hint = noWriterHint(kernelHints, version.cStr());
        String message(scanFailed ? "Error running \"cdrecord -scanbus\"" : "Cannot autodetect a writer.");
        throw new Exception(message, hint);
    }

    // Done after the sort, so that cdimage0.iso belongs to the first writer in the final order.
    // Trailing slashes are removed because one is added below.
    std::unique_ptr<String> spool(withoutTrailingSlashes(getActiveValue("spoolDir").cStr()));
    for (int i = 0; i < writerCount; i++) {
        WriterRecord& record = writers[i];
        if (record.writerRawDevice.isEmpty())
            throw new Exception(String::tmp + "Cannot find writer " + record.writer);
        record.imageFile = String::tmp + *spool + "/" + "cdimage" + i + ".iso";
        gLog.log(2, String::tmp + "writer = [" + record.writer + "], writerRawDevice = [" +
                        record.writerRawDevice + "]");
    }
}

// Returns cdrecord's exit status; drives listed before a failure are added all the same.
int Config::cdrecordScanbus() {
    gLog.log(5, "Config::cdrecordScanbus()");
    Process scan(getToolPath("cdrecord"));
    scan.addArg("-scanbus");
    scan.start(nullptr, false);
    // The drives are added once the scan has ended, so that only one cdrecord runs at a time.
    std::vector<String> addresses;
    bool ataReached = false;
    while (char* line = scan.readLine(kLineTimeout)) {
        if (ataReached) continue;  // read on, so that cdrecord can finish its output
        String address;
        switch (parseScanbusLine(line, address)) {
            case ScanbusLine::kStop:
                ataReached = true;
                break;
            case ScanbusLine::kDrive:
                gLog.log(5, String::tmp + "SCSI [" + line + "]");
                addresses.push_back(address);
                break;
            case ScanbusLine::kOther:
                break;
        }
    }
    int result = scan.getResult();
    // The position in the scan is also the device number: the third address found gets /dev/scd2
    // or /dev/sr2. Leaving out an address earlier would shift all later ones.
    for (int n = 0; n < static_cast<int>(addresses.size()); n++) {
        String raw = scsiRawDevice(n);
        gLog.log(3, String::tmp + "SCSI [" + addresses[n] + "] [" + raw + "]");
        addWriter(addresses[n].cStr(), raw.cStr());
    }
    return result;
}

// Prefers the scd name and falls back to sr. When neither exists the scd name is returned, so the
// result is never empty.
String Config::scsiRawDevice(int n) {
    String scd = String::tmp + systemRoot + "/dev/scd" + n;
    if (pathExists(scd.cStr())) return scd;
    String sr = String::tmp + systemRoot + "/dev/sr" + n;
    if (pathExists(sr.cStr())) return sr;
    return scd;
}

// Reads the inquiry to its end before asking for the status; the type counts only if cdrecord
// ended with 0.
String Config::inquire(const char* writer) {
    Process inquiry(getToolPath("cdrecord"));
    inquiry.addArg("dev=%s", writer);
    inquiry.addArg("-inq");
    inquiry.start(nullptr, false);
    String type;
    while (char* line = inquiry.readLine(kLineTimeout)) parseInquiryLine(line, type);
    if (inquiry.getResult() != 0)
        throw new Exception(String::tmp + "Error running cdrecord dev=" + writer + " -inq");
    return type;
}

// Returns 0 when the writer was added and -1, before any cdrecord run, when the table is full.
int Config::addWriter(const char* writer, const char* rawDevice) {
    if (writerCount == kMaxWriters) return -1;
    String type = inquire(writer);

    String base = writerKeyBase(type);
    gLog.log(5, String::tmp + "Config::addWriter(): " + base);
    String key;
    // Drives of the same model differ only in this counter: the first becomes "...-1", the second
    // "...-2". Their settings therefore follow the order in which the drives are added.
    for (int counter = 1;; counter++) {
        key = String::tmp + base + "-" + counter;
        bool taken = false;
        for (int i = 0; i < writerCount && !taken; i++) taken = writers[i].key.equals(key);
        if (!taken) break;
    }

    String mountsPath = joined(systemRoot, "/proc/mounts");
    String mounts;
    if (!readWholeFile(mountsPath, mounts)) throw new Exception(String::tmp + "Cannot open " + mountsPath);
    bool mounted = mountedIn(mounts.cStr(), rawDevice);

    // The pointer is released only after addItem has returned, so the item is freed if addItem
    // throws; afterwards the configuration holds it.
    auto create = [this](const String& name, int value) {
        std::unique_ptr<ConfigItem> item(new ConfigItem(name.cStr(), value));
        addItem(item.get());
        return item.release();
    };

    String numberName = joined(key, ".no");
    if (findItem(numberName.cStr()) < 0) {
        // A drive seen for the first time: the next number after the highest one in the files.
        ConfigItem* numberItem = create(numberName, 99);
        highestWriterNo++;
        char text[16];
        snprintf(text, sizeof text, "%d", highestWriterNo);
        numberItem->setFileFromText(text);
        numberItem->copyFileToActive();
    }

    String cdName = joined(key, ".CD");
    if (findItem(cdName.cStr()) < 0) create(cdName, 16);
    // One unmounted drive with a CD speed above 0 is enough to make copying possible. The item is
    // created first so that this test finds a value.
    if (!mounted && getActiveInt(cdName.cStr()) > 0) copySource = true;

    bool dvdSupport = getActiveBoolean("DVDSupport");
    bool dvdPlusDrive = type.indexOf("DVD+") >= 0;
    Process report(getToolPath("cdrecord"));
    report.addArg("dev=%s", writer);
    report.addArg("-prcap");
    report.start(nullptr, false);
    while (char* line = report.readLine(kLineTimeout)) {
        // A mounted drive serves the system; its report is read and ignored.
        if (mounted) continue;
        SpeedOffer offers[kMaxOffers];
        int count = parseCapabilityLine(line, dvdSupport, dvdPlusDrive, offers);
        for (int k = 0; k < count; k++) {
            String name = String::tmp + key + "." + offers[k].suffix;
            int index = findItem(name.cStr());
            if (index < 0) {
                create(name, offers[k].speed);
            } else {
                // What the administrator chose stays in force; only the default follows the drive.
                char text[16];
                snprintf(text, sizeof text, "%d", offers[k].speed);
                item(index)->setDefaultFromText(text);
            }
        }
    }
    // The status is known only after the whole report is read. Items created up to here remain,
    // but no writer is counted.
    if (report.getResult() != 0) {
        String help("/config/error/cdrecord_prcap.html");
        throw new Exception(String::tmp + "\"cdrecord dev=" + writer + " -prcap\" failed", help);
    }

    // The record is filled in place behind the counted ones and writerCount rises last, so an
    // exception leaves no half-filled writer in the table. The key is stored before the
    // getWriterInt calls, which name the writer by its index.
    WriterRecord& record = writers[writerCount];
    record.writer = writer;
    record.key = key;
    record.writerType = type;
    record.writerRawDevice = rawDevice;
    record.writerNo = getWriterInt(writerCount, "no");
    for (int m = 0; m < kMediumCount; m++) record.speeds[m] = getWriterInt(writerCount, kMediumWords[m]);
    record.mediaList = mediaListText(record.speeds, record.writerNo);
    writerCount++;

    // Only the CD-R speed raises the maximum, which detectWriters starts at 1.
    int cdrSpeed = getActiveInt(joined(key, ".CD-R").cStr());
    if (cdrSpeed > maxSpeed) maxSpeed = cdrSpeed;
    return 0;
}
