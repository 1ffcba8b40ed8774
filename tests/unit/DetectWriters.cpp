// Writer detection end to end inside one Config: a stand-in cdrecord that prints prepared
// reports, and a sandbox root holding /proc/ide, /proc/mounts, /proc/version and /dev.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConfigSandbox.h"
#include "config/WriterDetection.h"

namespace {

// cdrecord for the tests: prints the file named after the operation and the last path
// component of dev= (e.g. tools/inq.0,0,0 or tools/prcap.hdc), else the operation's file
// (tools/inq), and exits with the number in the same name + ".rc" (else 0).
const char* kFakeCdrecord = R"sh(#!/bin/sh
here=${0%/*}
op=
dev=
for a in "$@"; do
  case "$a" in
    dev=*) dev=${a#dev=}; dev=${dev##*/} ;;
    -scanbus) op=scanbus ;;
    -inq) op=inq ;;
    -prcap) op=prcap ;;
  esac
done
f="$here/$op.$dev"
[ -f "$f" ] || f="$here/$op"
[ -f "$f" ] && cat "$f"
[ -f "$f.rc" ] && exit "$(cat "$f.rc")"
exit 0
)sh";

// Builds the report that cdrecord prints for an inquiry. Original selects the spelling
// "Identifikation", so tests can cover both tools.
std::string inquiry(const char* vendor, const char* product, const char* revision, bool original = false) {
    // Pads a value to its column width inside quotes, as the real report does: "ACME" with width 8
    // becomes 'ACME    '. Detection has to cut these blanks again.
    auto field = [](const char* text, size_t width) {
        std::string s(text);
        // The check keeps the unsigned subtraction from wrapping; a longer text stays uncut.
        if (s.size() < width) s.append(width - s.size(), ' ');
        return "'" + s + "'";
    };
    return std::string("Device type    : Removable CD-ROM\nVersion        : 5\nResponse Format: 2\n") +
           "Vendor_info    : " + field(vendor, 8) + "\n" +
           (original ? "Identifikation : " : "Identification : ") + field(product, 16) + "\n" +
           "Revision       : " + field(revision, 4) + "\nDevice seems to be: Generic mmc2 DVD-R/DVD-RW.\n";
}

// A drive that writes CDs only. Of these lines two bring an offer, CD-R at 8 and CD-RW at 4, and
// the DVD lines say "Does not".
const char* kCdWriterReport =
    "\nDrive capabilities, per MMC-3 page 2A:\n\n"
    "  Does read CD-R media\n  Does write CD-R media\n  Does read CD-RW media\n  Does write CD-RW media\n"
    "  Does not read DVD-ROM media\n  Does not read DVD-R media\n  Does not write DVD-R media\n"
    "  Does not read DVD-RAM media\n  Does not write DVD-RAM media\n  Does support test writing\n";

class Detection {
  public:
    // Uses box while the object is being built, which works because box is declared before sys.
    Detection() : sys(box.path("sys")) {
        // Parents come before their children, since create_directory makes one level at a time.
        for (const char* dir : {"sys", "sys/proc", "sys/proc/ide", "sys/dev"})
            std::filesystem::create_directory(box.path(dir));
        // Names no drive, so none counts as mounted. The file must be there: detection ends with
        // an error if it cannot open it.
        box.write("sys/proc/mounts", "proc /proc proc rw,nosuid 0 0\n");
        box.write("sys/proc/version", "Linux version 6.1.0-18-amd64 (gcc-12 (Debian 12.2.0-14) 12.2.0)\n");
        box.write("tools/cdrecord", kFakeCdrecord);
        chmod(box.path("tools/cdrecord").c_str(), 0755);
        answer("inq", "", inquiry("ACME", "CD-RW X48", "1.0", true));
        answer("prcap", "", kCdWriterReport);
    }

    // What the stand-in prints for op ("scanbus", "inq", "prcap") on the device named by its
    // last path component (empty: every other device), and its exit code.
    void answer(const std::string& op, const std::string& device, const std::string& text, int rc = 0) const {
        // For "inq" and "2,0,0" this gives tools/inq.2,0,0, the name the script looks for first;
        // without a device it is tools/inq, the fallback.
        std::string name = "tools/" + op + (device.empty() ? "" : "." + device);
        box.write(name, text);
        // The file is written for failures only, as the script exits with 0 without it. A later
        // call with rc 0 leaves an earlier .rc file in place.
        if (rc != 0) box.write(name + ".rc", std::to_string(rc));
    }

    // Adds /proc/ide/hdX with the two files that tell a CD drive from a disk and name its driver.
    // The texts need their line end, as in the real files.
    void ideDrive(char letter, const char* media, const char* driver) const {
        std::string dir = std::string("sys/proc/ide/hd") + letter;
        std::filesystem::create_directory(box.path(dir));
        box.write(dir + "/media", media);
        box.write(dir + "/driver", driver);
    }

    // Loads the configuration file text into config and points detection at the sandbox root.
    void load(Config& config, const std::string& configText) const {
        box.write("etc/config", configText);
        box.load(config);
        // Set after the load; from here on the paths of the kernel and the devices are looked up
        // below sys.
        config.systemRoot = sys.c_str();
    }

    // The message and help of the Exception that detection throws ("" and "" for none).
    static std::pair<std::string, std::string> detect(Config& config) {
        try {
            config.detectWriters();
        } catch (Exception* raw) {
            // The exception arrives as a pointer. The pair copies both texts into strings, so they
            // outlive the guard.
            ExceptionGuard e(raw);
            return {e->getMessage(), e->link.cStr()};
        }
        return {"", ""};
    }

    // Has to stay above sys, whose initialiser asks it for the path.
    ConfigSandbox box;
    std::string sys;
};

// The ten speeds separated by blanks, in the order of kMediumWords: reading CDs first, then CD-R
// and CD-RW, reading DVDs fourth, DVD+R DL last.
std::string speedsOf(const WriterRecord& r) {
    std::string text;
    for (int m = 0; m < kMediumCount; m++) {
        if (m > 0) text += ' ';
        text += std::to_string(r.speeds[m]);
    }
    return text;
}

// The pointer to member chooses which value of the item is read: the default, the editor's or the
// file's. The cast is unchecked, so the name must be that of an integer item.
int itemValue(Config& config, const std::string& name, Object* ConfigItem::*which) {
    ConfigItem& item = config.getItem(name.c_str());
    return static_cast<Integer*>(item.*which)->intValue();
}

// Two of the drives are of the same type, so their keys are told apart by a counter, -1 and -2,
// given in the order of the devices list. The file numbers the first ACME drive 2 and the HL-DT-ST
// drive 1. The second ACME drive has no number and gets 3, one above the highest. Sorting by
// number then puts 2,0,0 first, 0,0,0 second and 1,0,0 last.
TEST(DetectWriters, KeysNumbersAndSortOrder) {
    Detection d;
    // The other two addresses fall back to the ACME inquiry of the sandbox.
    d.answer("inq", "2,0,0", inquiry("HL-DT-ST", "DVDRAM GH24NSC0", "LY00"));
    Config config;
    d.load(config,
           "devices=(0,0,0 /dev/scd0) , (1,0,0 /dev/scd1) , (2,0,0 /dev/scd2)\n"
           "device.ACMECD-RWX48-1.no=2\n"
           "device.HL-DT-STDVDRAMGH24NSC0-1.no=1\n");
    ASSERT_EQ(Detection::detect(config), std::make_pair(std::string(), std::string()));

    struct Expected {
        const char* writer;
        const char* raw;
        const char* type;
        const char* key;
        int no;
    };
    const Expected expected[] = {
        {"2,0,0", "/dev/scd2", "HL-DT-ST DVDRAM GH24NSC0 LY00", "device.HL-DT-STDVDRAMGH24NSC0-1", 1},
        {"0,0,0", "/dev/scd0", "ACME CD-RW X48 1.0", "device.ACMECD-RWX48-1", 2},
        {"1,0,0", "/dev/scd1", "ACME CD-RW X48 1.0", "device.ACMECD-RWX48-2", 3},
    };
    ASSERT_EQ(config.writerCount, 3);
    for (int i = 0; i < 3; i++) {
        const WriterRecord& r = config.writers[i];
        EXPECT_STREQ(r.writer.cStr(), expected[i].writer);
        EXPECT_STREQ(r.writerRawDevice.cStr(), expected[i].raw);
        EXPECT_STREQ(r.writerType.cStr(), expected[i].type);
        EXPECT_STREQ(r.key.cStr(), expected[i].key);
        EXPECT_EQ(r.writerNo, expected[i].no);
        // The image file follows the position after sorting, counted from 0, not the writer
        // number: number 1 gets cdimage0.iso.
        EXPECT_EQ(std::string(r.imageFile.cStr()), d.box.path("spool/cdimage" + std::to_string(i) + ".iso"));
        EXPECT_STREQ(r.mediaList.cStr(), "CD-R, CD-RW");
    }
    // The new drive's number item: created with 99, numbered after the highest in the file.
    EXPECT_EQ(itemValue(config, "device.ACMECD-RWX48-2.no", &ConfigItem::defaultValue), 99);
    EXPECT_EQ(itemValue(config, "device.ACMECD-RWX48-2.no", &ConfigItem::editorValue), 99);
    // The assigned number is stored as the file's value, so it takes effect like one from the
    // configuration, while default and editor value stay 99.
    EXPECT_EQ(itemValue(config, "device.ACMECD-RWX48-2.no", &ConfigItem::fileValue), 3);
    EXPECT_EQ(config.highestWriterNo, 3);

    // A second detection finds the same drives under the same keys and numbers.
    ASSERT_EQ(Detection::detect(config).first, "");
    // Three again rather than six: detection starts its list over. The number 3 comes from the
    // item of the first run, so the drive is not numbered anew.
    ASSERT_EQ(config.writerCount, 3);
    for (int i = 0; i < 3; i++) EXPECT_STREQ(config.writers[i].key.cStr(), expected[i].key);
    EXPECT_EQ(config.writers[2].writerNo, 3);
}

// A zero in the file switches a drive off. It goes behind the numbered ones although it was found
// first, its speeds are all set to 0 and its media list is "-". It does not raise the highest
// number either, so the other drive gets 0 + 1 = 1.
TEST(DetectWriters, NumberZeroSortsLastAndTakesNoPart) {
    Detection d;
    Config config;
    d.load(config, "devices=(0,0,0 /dev/scd0) (1,0,0 /dev/scd1)\ndevice.ACMECD-RWX48-1.no=0\n");
    ASSERT_EQ(Detection::detect(config).first, "");
    ASSERT_EQ(config.writerCount, 2);
    const WriterRecord& first = config.writers[0];
    const WriterRecord& last = config.writers[1];
    // Still counter 2: the keys follow the order of the devices list, before the sorting.
    EXPECT_STREQ(first.key.cStr(), "device.ACMECD-RWX48-2");
    EXPECT_EQ(first.writerNo, 1);
    EXPECT_EQ(speedsOf(first), "16 8 4 0 0 0 0 0 0 0");
    EXPECT_STREQ(last.key.cStr(), "device.ACMECD-RWX48-1");
    EXPECT_STREQ(last.writer.cStr(), "0,0,0");
    EXPECT_EQ(last.writerNo, 0);
    EXPECT_EQ(speedsOf(last), "0 0 0 0 0 0 0 0 0 0");
    EXPECT_STREQ(last.mediaList.cStr(), "-");
}

// Runs one real capability report through three configurations. Switching DVD support off clears
// the DVD speeds, including the one for reading, and leaves the CD speeds alone.
TEST(DetectWriters, OfferedSpeedsWithAndWithoutDvdSupport) {
    std::ifstream report(zaftest::fixture("detect/prcap_wodim.txt"));
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function.
    std::string prcap((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    struct Case {
        const char* config;
        const char* speeds;
        const char* mediaList;
        // The fastest writing speed in force. In the last row the configured 24 for CD-R counts,
        // not the offered 8; the reading speed of 16 is left out in the other rows.
        int maxSpeed;
        // The offer itself, which stays 8 even where the configuration sets 24.
        int cdrDefault;
    };
    const Case cases[] = {
        {"", "16 8 4 4 2 2 2 2 2 0", "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-RAM", 8, 8},
        {"DVDSupport=off\n", "16 8 4 0 0 0 0 0 0 0", "CD-R, CD-RW", 8, 8},
        // The administrator's values stay in force; the offer only becomes the default.
        {"device.LGDVD+-RWGSA-4163B-1.CD-R=24\ndevice.LGDVD+-RWGSA-4163B-1.DVD+R_DL=4\n",
         "16 24 4 4 2 2 2 2 2 4", "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-RAM, DVD+R DL", 24, 8},
    };
    // A new sandbox and Config per row, so no item of an earlier configuration remains.
    for (const Case& c : cases) {
        Detection d;
        d.answer("inq", "", inquiry("LG", "DVD+-RW GSA-4163B", "A104"));
        d.answer("prcap", "", prcap);
        Config config;
        d.load(config, std::string("devices=(0,0,0 /dev/scd0)\n") + c.config);
        ASSERT_EQ(Detection::detect(config).first, "") << c.config;
        ASSERT_EQ(config.writerCount, 1);
        EXPECT_EQ(speedsOf(config.writers[0]), c.speeds) << c.config;
        EXPECT_STREQ(config.writers[0].mediaList.cStr(), c.mediaList) << c.config;
        EXPECT_EQ(config.maxSpeed, c.maxSpeed) << c.config;
        EXPECT_EQ(itemValue(config, "device.LGDVD+-RWGSA-4163B-1.CD-R", &ConfigItem::defaultValue),
                  c.cdrDefault);
        EXPECT_TRUE(config.copySource);
    }
}

// A mounted drive keeps its reading speed of 16 but gets no writing speeds from the report. A
// value in the configuration still holds, so CD-R=4 gives "16 4 0 ..." and the media list "CD-R".
// A copy source has to be unmounted and able to read CDs.
TEST(DetectWriters, MountedDriveGetsNoOffersAndIsNoCopySource) {
    struct Case {
        const char* mounts;
        const char* config;
        const char* speeds;
        const char* mediaList;
        bool copySource;
    };
    const Case cases[] = {
        {"/dev/scd0 /media/cdrom0 iso9660 ro,nosuid 0 0\n", "", "16 0 0 0 0 0 0 0 0 0", "-", false},
        {"/dev/scd0 /media/cdrom0 iso9660 ro 0 0\n", "device.ACMECD-RWX48-1.CD-R=4\n", "16 4 0 0 0 0 0 0 0 0",
         "CD-R", false},
        // /dev/scd01 is another device; an unmounted drive that reads no CDs is no copy source.
        {"/dev/scd01 /media/cdrom0 iso9660 ro 0 0\n", "device.ACMECD-RWX48-1.CD=0\n", "0 8 4 0 0 0 0 0 0 0",
         "CD-R, CD-RW", false},
        {"/dev/scd01 /media/cdrom0 iso9660 ro 0 0\n", "", "16 8 4 0 0 0 0 0 0 0", "CD-R, CD-RW", true},
    };
    for (const Case& c : cases) {
        Detection d;
        // Replaces the harmless table of the sandbox.
        d.box.write("sys/proc/mounts", c.mounts);
        Config config;
        d.load(config, std::string("devices=(0,0,0 /dev/scd0)\n") + c.config);
        ASSERT_EQ(Detection::detect(config).first, "") << c.mounts << c.config;
        ASSERT_EQ(config.writerCount, 1);
        EXPECT_EQ(speedsOf(config.writers[0]), c.speeds) << c.mounts << c.config;
        EXPECT_STREQ(config.writers[0].mediaList.cStr(), c.mediaList) << c.mounts << c.config;
        EXPECT_EQ(config.copySource, c.copySource) << c.mounts << c.config;
    }
}

// Each row must end with no writer, a message and a help text. The kernel version and the IDE
// drives decide the help, and the devices value decides the message.
TEST(DetectWriters, NoWriterMessagesAndTheIdeHint) {
    const std::string simulation =
        "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!";
    struct Case {
        const char* name;
        bool ide;  // IDE CD drives hdc and hdd under ide-cd, a disk hda, a CD hde under ide-scsi
        const char* version;
        // "()", the empty value and "none" hold no complete pair, so no drive is tried. "auto" is
        // the value that starts the bus scan.
        const char* devices;
        const char* message;
        std::string help;
    };
    const Case cases[] = {
        {"2.4 with IDE CD drives", true, "Linux version 2.4.22 (gcc version 3.3.2)\n", "()",
         "Cannot autodetect a writer.", "Add \"hdc=ide-scsi hdd=ide-scsi\" to your kernel boot parameters!"},
        {"2.6 with IDE CD drives", true, "Linux version 2.6.8 (gcc version 3.3.4)\n", "",
         "Cannot autodetect a writer.", simulation},
        {"2.4 without IDE drives", false, "Linux version 2.4.22 (gcc version 3.3.2)\n", "none",
         "Cannot autodetect a writer.", simulation},
        {"bus scan fails", false, "Linux version 6.1.0\n", "auto", "Error running \"cdrecord -scanbus\"",
         simulation},
    };
    for (const Case& c : cases) {
        Detection d;
        // Only hdc and hdd belong in the advice: hda is a disk, and hde already runs under
        // ide-scsi.
        if (c.ide) {
            d.ideDrive('a', "disk\n", "ide-disk version 1.17\n");
            d.ideDrive('c', "cdrom\n", "ide-cdrom version 4.59\n");
            d.ideDrive('d', "cdrom\n", "ide-cdrom version 4.59\n");
            d.ideDrive('e', "cdrom\n", "ide-scsi version 0.93\n");
        }
        d.box.write("sys/proc/version", c.version);
        // The scan is made to fail in every row, yet just the "auto" row reports it, which shows
        // that the other values do not depend on it.
        d.answer("scanbus", "", "", 255);
        Config config;
        d.load(config, std::string("devices=") + c.devices + "\n");
        EXPECT_EQ(Detection::detect(config), std::make_pair(std::string(c.message), c.help)) << c.name;
        // A failed detection leaves no half-filled record counted.
        EXPECT_EQ(config.writerCount, 0) << c.name;
    }
}

// With "auto" the IDE drives from /proc/ide are joined with the drives of the bus scan.
TEST(DetectWriters, AutomaticDetectionOfIdeAndScsiDrives) {
    Detection d;
    d.ideDrive('c', "cdrom\n", "ide-cdrom version 4.59\n");
    d.answer("inq", "hdc", inquiry("MATSHITA", "DVD-RAM UJ-820S", "1.50"));
    std::ifstream in(zaftest::fixture("detect/scanbus_ata.txt"));
    d.answer("scanbus", "",
             std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    // Makes the raw device of the first scanned drive exist as sr0. The IDE drive does not use up
    // this index.
    d.box.write("sys/dev/sr0", "");
    Config config;
    d.load(config, "devices=auto\n");
    ASSERT_EQ(Detection::detect(config).first, "");
    // The IDE drive first; of the scan only the SCSI drive before the ATA transport header.
    ASSERT_EQ(config.writerCount, 2);
    // An IDE drive is addressed by its path, so device and raw device are the same, and both lie
    // below the sandbox root.
    EXPECT_EQ(std::string(config.writers[0].writer.cStr()), d.sys + "/dev/hdc");
    EXPECT_EQ(std::string(config.writers[0].writerRawDevice.cStr()), d.sys + "/dev/hdc");
    EXPECT_STREQ(config.writers[0].key.cStr(), "device.MATSHITADVD-RAMUJ-820S-1");
    EXPECT_STREQ(config.writers[1].writer.cStr(), "1,0,0");
    EXPECT_EQ(std::string(config.writers[1].writerRawDevice.cStr()), d.sys + "/dev/sr0");

    // A failed scan is no error once a writer is recorded.
    d.answer("scanbus", "", "", 255);
    ASSERT_EQ(Detection::detect(config).first, "");
    // The SCSI drive of the first run is gone, since the list is built anew and the failed scan
    // adds nothing.
    EXPECT_EQ(config.writerCount, 1);
}

// The older name scdN is preferred, and srN is taken when scdN does not exist: index 0 has sr0
// alone, index 1 has both and gives scd1. With neither there, index 2 still returns a name, scd2,
// instead of failing.
TEST(DetectWriters, ScsiRawDeviceProbesScdThenSr) {
    Detection d;
    d.box.write("sys/dev/sr0", "");
    d.box.write("sys/dev/sr1", "");
    d.box.write("sys/dev/scd1", "");
    Config config;
    d.load(config, "");
    EXPECT_EQ(std::string(config.scsiRawDevice(0).cStr()), d.sys + "/dev/sr0");
    EXPECT_EQ(std::string(config.scsiRawDevice(1).cStr()), d.sys + "/dev/scd1");
    EXPECT_EQ(std::string(config.scsiRawDevice(2).cStr()), d.sys + "/dev/scd2");
}

// All three failures end detection with an Exception. The failed capability report is the one that
// also brings a help page.
TEST(DetectWriters, FailuresOfCdrecordAndProc) {
    struct Case {
        const char* failing;  // "inq", "prcap" or "mounts"
        std::string message;
        std::string help;
    };
    const Case cases[] = {
        {"inq", "Error running cdrecord dev=0,0,0 -inq", ""},
        {"prcap", "\"cdrecord dev=0,0,0 -prcap\" failed", "/config/error/cdrecord_prcap.html"},
        {"mounts", "Cannot open ", ""},
    };
    for (const Case& c : cases) {
        Detection d;
        std::string message = c.message;
        if (std::string(c.failing) == "mounts") {
            std::filesystem::remove(d.box.path("sys/proc/mounts"));
            // The path is known only once the sandbox exists, so the table holds just the start of
            // this message.
            message += d.sys + "/proc/mounts";
        } else {
            d.answer(c.failing, "0,0,0", "wodim: No such file or directory. Cannot open SCSI driver!\n", 255);
        }
        Config config;
        d.load(config, "devices=(0,0,0 /dev/scd0)\n");
        EXPECT_EQ(Detection::detect(config), std::make_pair(message, c.help)) << c.failing;
    }
}

// Every writer brings 11 items (its number and ten speeds) into the item table; while the table
// cannot hold the items of kMaxWriters writers, the first writer that does not fit ends
// detection with the table's error instead of being dropped silently.
TEST(DetectWriters, RecordAndItemTableLimits) {
    Detection d;
    Config config;
    std::string devices = "devices=";
    // The loop includes kMaxWriters, so the list offers one drive more than there are records.
    for (int i = 0; i <= Config::kMaxWriters; i++)
        devices += "(0," + std::to_string(i) + ",0 /dev/sr" + std::to_string(i) + ") ";
    d.load(config, devices + "\n");
    // How many writers the free items can hold, rounded down. With 100 items free it would be 100
    // / 11 = 9, and the tenth writer would be the one refused.
    int room = (Config::kMaxItems - config.itemCount()) / (kMediumCount + 1);
    std::string message = Detection::detect(config).first;
    if (room >= Config::kMaxWriters) {
        EXPECT_EQ(message, "");
        ASSERT_EQ(config.writerCount, Config::kMaxWriters);
        // The drives are alike, so the counter in the key equals the position: the last record has
        // -20, and the surplus drive has replaced none.
        EXPECT_STREQ(config.writers[Config::kMaxWriters - 1].key.cStr(), "device.ACMECD-RWX48-20");
    } else {
        // Searching backwards from position 0 tests the start of the message. The dot after the
        // number keeps, for instance, -1 from matching -10.
        EXPECT_EQ(message.rfind("Cannot add device.ACMECD-RWX48-" + std::to_string(room + 1) + ".", 0), 0u)
            << message;
        EXPECT_NE(message.find("the item table is full"), std::string::npos) << message;
        // The writer that did not fit is not counted, but those before it are kept.
        EXPECT_EQ(config.writerCount, room);
    }

    // With every record in use a further drive is ignored before cdrecord is asked.
    d.answer("inq", "9,9,9", "", 255);
    // Set by hand, so that the records count as full in either of the two outcomes above.
    config.writerCount = Config::kMaxWriters;
    // The inquiry for this address would fail and throw; the plain -1 therefore shows that the
    // limit is checked before cdrecord is run.
    EXPECT_EQ(config.addWriter("9,9,9", "/dev/sr99"), -1);
}

}  // namespace
