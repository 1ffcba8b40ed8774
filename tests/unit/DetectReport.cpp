// The parsers of cdrecord's bus scan, inquiry and capability report, and the text pieces of
// writer detection, on lines of the real tools.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/CdrecordReport.h"
#include "config/WriterDetection.h"
#include "core/String.h"
#include "paths.h"

namespace {

// Returns the lines without their line ends. A missing file is reported and gives an empty list,
// so the comparison in the calling test fails as well.
std::vector<std::string> fixtureLines(const std::string& name) {
    std::ifstream in(zaftest::fixture("detect/" + name));
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The addresses a whole scan yields, read as detection reads it (up to the ATA stop).
std::vector<std::string> scanAddresses(const std::string& fixture) {
    std::vector<std::string> found;
    for (const std::string& line : fixtureLines(fixture)) {
        // Starts with a text that must disappear: a parser that appended to the address instead of
        // replacing it would yield "junk1,0,0".
        String address("junk");
        ScanbusLine kind = parseScanbusLine(line.c_str(), address);
        if (kind == ScanbusLine::kStop) break;
        if (kind == ScanbusLine::kDrive) found.push_back(address.cStr());
    }
    return found;
}

// Runs whole scans, where the stop matters: a drive listed after the ATA transport header must not
// turn up a second time under another address.
TEST(DetectScanbus, FindsTheCdDrivesOfRealScans) {
    struct Case {
        const char* fixture;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"scanbus_wodim_bus11.txt", {"1,0,0", "11,0,0"}},
        {"scanbus_cdrecord19.txt", {"1,0,0"}},  // the optical disk at 0,4,0 is no CD drive
        {"scanbus_tabs.txt", {"0,0,0"}},        // the ATA hard disk on bus 1 is no CD drive
        {"scanbus_ata.txt", {"1,0,0"}},         // 11,0,0 comes after the ATA transport header
    };
    for (const Case& c : cases) EXPECT_EQ(scanAddresses(c.fixture), c.addresses) << c.fixture;
}

// A drive line needs three numbers in front and a removable CD-ROM or WORM behind; an empty slot,
// shown as "*", is none. The stop line must start with "devname:" in the first column and name a
// transport that begins with ATA, so the indented one and the one with /dev/sr0 are ignored. Lines
// that are no drive leave the address empty.
TEST(DetectScanbus, ClassifiesSingleLines) {
    struct Case {
        const char* line;
        ScanbusLine kind;
        const char* address;
    };
    const Case cases[] = {
        {"\t0,0,0\t  0) 'HL-DT-ST' 'DVDRAM GH24NSC0 ' 'LY00' Removable CD-ROM", ScanbusLine::kDrive, "0,0,0"},
        {"\t100,10,0 10010) 'ACME    ' 'CD-R 1           ' '1.0 ' Removable CD-ROM", ScanbusLine::kDrive,
         "100,10,0"},
        {"0,6,0) 'TOSHIBA ' 'XM-3401TASUNSLCD' '3593' Removable CD-ROM", ScanbusLine::kDrive, "0,6,0"},
        {"\t2,3,0\t203) 'PHILIPS ' 'CDD2000         ' '1.26' Removable WORM", ScanbusLine::kDrive, "2,3,0"},
        {"\t0,1,0\t  1) *", ScanbusLine::kOther, ""},
        // No bus address in front: neither a drive nor an end.
        {"Device type    : Removable CD-ROM", ScanbusLine::kOther, ""},
        {"\t0,0\t  0) 'X' 'Y' 'Z' Removable CD-ROM", ScanbusLine::kOther, ""},
        {"devname: 'ATAPI'", ScanbusLine::kStop, ""},
        {"devname: 'ATA:1,0,0'", ScanbusLine::kStop, ""},
        {"devname: '/dev/sr0'", ScanbusLine::kOther, ""},
        {"  devname: 'ATAPI'", ScanbusLine::kOther, ""},
    };
    for (const Case& c : cases) {
        String address;
        EXPECT_EQ(parseScanbusLine(c.line, address), c.kind) << c.line;
        EXPECT_STREQ(address.cStr(), c.address) << c.line;
    }
}

// Every line of the report goes through the parser, and type collects the values: vendor, product
// and revision are joined by single blanks. The padding at the end of a field is cut, but the
// blanks inside "DRW-24F1ST   a" stay.
TEST(DetectInquiry, JoinsVendorProductAndRevisionOfBothSpellings) {
    struct Case {
        const char* fixture;
        const char* type;
    };
    const Case cases[] = {
        {"inq_wodim.txt", "ASUS DRW-24F1ST   a 1.00"},  // wodim: "Identification"
        {"inq_cdrecord.txt", "YAMAHA CRW2100S 1.0N"},   // the original: "Identifikation"
    };
    for (const Case& c : cases) {
        String type;
        for (const std::string& line : fixtureLines(c.fixture)) parseInquiryLine(line.c_str(), type);
        EXPECT_STREQ(type.cStr(), c.type) << c.fixture;
    }
}

// A field without a closed quote, with blanks only, or with an indented name counts as no value.
// The parser then returns false and leaves the text as it was, which the preset "T" makes visible.
TEST(DetectInquiry, SkipsLinesWithoutAValue) {
    const char* skipped[] = {
        "Vendor_info    : ",
        "Vendor_info    : '",
        "Vendor_info    : ''",
        "Vendor_info    : '   '",
        "Revision       : 'open",
        "Capabilities   : SYNC ",
        "Device type    : Removable CD-ROM",
        "  Vendor_info    : 'ACME'",
    };
    for (const char* line : skipped) {
        String type("T");
        EXPECT_FALSE(parseInquiryLine(line, type)) << line;
        EXPECT_STREQ(type.cStr(), "T") << line;
    }
    // With an empty text no joining blank is put in front: the result starts with the two blanks
    // of the value itself, not three, and its trailing tab is cut.
    String type;
    EXPECT_TRUE(parseInquiryLine("Identification : '  CD-RW  X48\t'", type));
    EXPECT_STREQ(type.cStr(), "  CD-RW  X48");  // leading and inner blanks are the drive's
}

// Writes the offers of one line as "name=speed " in the order given. The blank after each offer
// lets the texts of several lines simply be strung together; a line without an offer gives an
// empty text.
std::string offersText(const char* line, bool dvdSupport, bool dvdPlus) {
    SpeedOffer offers[kMaxOffers];
    // The count returned is the number of entries filled; the rest of the array must not be read.
    int n = parseCapabilityLine(line, dvdSupport, dvdPlus, offers);
    std::string text;
    for (int i = 0; i < n; i++)
        text += std::string(offers[i].suffix) + "=" + std::to_string(offers[i].speed) + " ";
    return text;
}

// The speeds depend on the kind of line, not on a number in it: CD-R gives 8, CD-RW 4, reading
// DVDs 4, writing them 2. One DVD-R line stands for DVD-RW too. With dvdPlus the DVD+ pair follows
// the line's own offers, and even a line about audio CDs brings it, though not without dvdSupport.
TEST(DetectCapabilities, OffersSpeedsByReportLine) {
    struct Case {
        const char* line;
        bool dvdSupport;
        bool dvdPlus;
        const char* offers;
    };
    const Case cases[] = {
        {"  Does write CD-R media", true, false, "CD-R=8 "},
        {"  Does write CD-RW media", true, false, "CD-RW=4 "},
        {"  Does not write CD-R media", true, false, ""},
        {"  Does write multi speed       CD-RW media", true, false, ""},
        {"  Does read DVD-ROM media", true, false, "DVD=4 "},
        {"  Does read DVD-RAM media", true, false, "DVD=4 "},
        {"  Does write DVD-R media", true, false, "DVD-R=2 DVD-RW=2 "},
        {"  Does write DVD-RAM media", true, false, "DVD-RAM=2 "},
        {"  Does not write DVD-RAM media", true, false, ""},
        {"  Does play audio CDs", true, true, "DVD+R=2 DVD+RW=2 "},
        {"  Does write DVD-R media", true, true, "DVD-R=2 DVD-RW=2 DVD+R=2 DVD+RW=2 "},
        // Without DVD support only the CD lines count.
        {"  Does write CD-R media", false, true, "CD-R=8 "},
        {"  Does read DVD-ROM media", false, false, ""},
        {"  Does write DVD-R media", false, true, ""},
        {"  Does write DVD-RAM media", false, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offersText(c.line, c.dvdSupport, c.dvdPlus), c.offers) << c.line << " dvd " << c.dvdSupport;
}

// Repeated offers are expected: three lines about reading DVDs give DVD=4 each, since the parser
// handles every line by itself. Without dvdPlus the report yields no DVD+ medium.
TEST(DetectCapabilities, RealReportOffersWhatTheDriveWrites) {
    std::string all;
    for (const std::string& line : fixtureLines("prcap_wodim.txt"))
        all += offersText(line.c_str(), true, false);
    EXPECT_EQ(all, "CD-R=8 CD-RW=4 DVD=4 DVD=4 DVD-R=2 DVD-RW=2 DVD=4 DVD-RAM=2 ");
}

// The key drops the last word, the revision, so drives that differ only there share a base: "ACME
// CD-RW X48 1.0" becomes "ACME CD-RW X48" and then "ACMECD-RWX48". Blanks, the equals sign that
// separates key and value in the configuration, control characters and bytes outside ASCII are
// left out.
TEST(DetectText, WriterKeyBase) {
    struct Case {
        const char* type;
        const char* base;
    };
    const Case cases[] = {
        {"ACME CD-RW X48 1.0", "device.ACMECD-RWX48"},
        {"ASUS DRW-24F1ST   a 1.00", "device.ASUSDRW-24F1STa"},
        {"SOLO", "device.SOLO"},
        {" SOLO", "device.SOLO"},  // the only blank at the start: the whole type
        {"", "device."},
        {"A=B\xc3\xa9\tC\x01 1.0", "device.ABC"},
    };
    for (const Case& c : cases) EXPECT_STREQ(writerKeyBase(String(c.type)).cStr(), c.base) << c.type;
}

// The words are taken two by two, as device and raw device. Parentheses, semicolons and a comma
// standing alone only separate, while the commas in "0,0,0" belong to the word. A last word
// without a partner, such as "(2,0,0)", is dropped.
TEST(DetectText, DevicesList) {
    struct Case {
        const char* value;
        std::vector<std::string> pairs;
    };
    const Case cases[] = {
        {"(0,0,0 /dev/scd0) , (1,0,0 /dev/scd1)", {"0,0,0=/dev/scd0", "1,0,0=/dev/scd1"}},
        {"(0,0,0 /dev/scd0) (1,0,0 /dev/scd1) (2,0,0)", {"0,0,0=/dev/scd0", "1,0,0=/dev/scd1"}},
        {"/dev/hdc /dev/hdc;0,1,0 /dev/sr1", {"/dev/hdc=/dev/hdc", "0,1,0=/dev/sr1"}},
        {"ATA:1,0,0   /dev/sr0 ", {"ATA:1,0,0=/dev/sr0"}},
        {"(0,0,0 /dev/scd0) ,", {"0,0,0=/dev/scd0"}},
        {"", {}},
        {"() ;", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // Shows a pair as "device=raw", so that a failure prints readable text.
        for (const DevicePair& p : parseDevicesList(c.value))
            got.push_back(std::string(p.device.cStr()) + "=" + p.rawDevice.cStr());
        EXPECT_EQ(got, c.pairs) << c.value;
    }
}

// Lists the media with a writing speed above zero. The first and fourth speeds are for reading CDs
// and DVDs and add nothing, so a drive that only reads gets "-". Writer number 0 also gives "-",
// whatever the speeds are.
TEST(DetectText, MediaList) {
    struct Case {
        std::vector<int> speeds;  // in the order of kMediumWords
        int writerNo;
        const char* list;
    };
    const Case cases[] = {
        {{16, 8, 4, 0, 0, 0, 0, 0, 0, 0}, 1, "CD-R, CD-RW"},
        {{16, 8, 4, 4, 2, 2, 2, 2, 2, 1}, 3, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-RAM, DVD+R DL"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1, "DVD+R DL"},
        {{16, 0, 0, 4, 0, 0, 0, 0, 0, 0}, 1, "-"},  // reads only
        {{16, 8, 4, 0, 0, 0, 0, 0, 0, 0}, 0, "-"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(mediaListText(c.speeds.data(), c.writerNo).cStr(), c.list) << c.list;
}

// The device must match as a whole name: /dev/scd1 is not mounted just because a line starts with
// /dev/scd10. A name with nothing behind it, as in the last check, is no mount entry.
TEST(DetectText, MountedDevice) {
    const char* mounts =
        "proc /proc proc rw 0 0\n"
        "/dev/sr0 /media/cdrom0 iso9660 ro,nosuid 0 0\n"
        "/dev/scd10 /media/cdrom1 udf ro 0 0\n";
    EXPECT_TRUE(mountedIn(mounts, "/dev/sr0"));
    EXPECT_FALSE(mountedIn(mounts, "/dev/scd1"));
    EXPECT_FALSE(mountedIn(mounts, "/dev/sr1"));
    EXPECT_FALSE(mountedIn("/dev/sr1", "/dev/sr1"));
}

// The boot parameter advice needs both a list of IDE drives and a 2.4 kernel. With a 2.6 kernel or
// an empty list the text points to the simulation mode instead.
TEST(DetectText, NoWriterHint) {
    const std::string simulation =
        "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!";
    EXPECT_EQ(noWriterHint(String("hdc=ide-scsi hdd=ide-scsi"), "Linux version 2.4.22 (gcc 3.3)").cStr(),
              std::string("Add \"hdc=ide-scsi hdd=ide-scsi\" to your kernel boot parameters!"));
    EXPECT_EQ(noWriterHint(String("hdc=ide-scsi"), "Linux version 2.6.8 (gcc 3.3)").cStr(), simulation);
    EXPECT_EQ(noWriterHint(String(""), "Linux version 2.4.22 (gcc 3.3)").cStr(), simulation);
}

}  // namespace
