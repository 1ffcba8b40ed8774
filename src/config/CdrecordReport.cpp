#include "config/CdrecordReport.h"

#include <cstring>

#include "core/String.h"

ScanbusLine parseScanbusLine(const char* line, String& address) {
    // With an ATAPI transport cdrecord first names the device, e.g. "devname: 'ATA:1,0,0'";
    // what it lists after that are not drives on the SCSI bus.
    if (strncmp(line, "devname: ", 9) == 0 && strstr(line + 1, "ATA") != nullptr) return ScanbusLine::kStop;

    // "\t0,0,0\t  0) 'HL-DT-ST' 'DVDRAM GH24NSC0 ' 'LY00' Removable CD-ROM"
    // "\t1,0,0\t100) 'ATA     ' 'ST3500418AS     ' 'CC38' Disk" is no CD drive.
    if (strstr(line, "CD-ROM") == nullptr && strstr(line, "WORM") == nullptr) return ScanbusLine::kOther;

    const char* p = line;
    while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') p++;
    const char* start = p;
    int commas = 0;
    while ((*p >= '0' && *p <= '9') || *p == ',') {
        if (*p == ',') commas++;
        p++;
    }
    // A line such as "Removable CD-ROM" in the middle of other output has no b,t,l in front.
    if (commas != 2) return ScanbusLine::kOther;
    address = "";
    address.append(start, static_cast<int>(p - start));
    return ScanbusLine::kDrive;
}

bool parseInquiryLine(const char* line, String& type) {
    // "Vendor_info    : 'HL-DT-ST'"
    // "Identification : 'DRW-24F1ST   a  '"  (wodim)
    // "Identifikation : 'CRW2100S        '"  (the original cdrecord)
    // "Revision       : '1.00'"
    if (strncmp(line, "Vendor_info", 11) != 0 && strncmp(line, "Identifikation", 14) != 0 &&
        strncmp(line, "Identification", 14) != 0 && strncmp(line, "Revision", 8) != 0)
        return false;
    const char* open = strchr(line, '\'');
    if (open == nullptr || open[1] == '\0') return false;
    const char* begin = open + 1;
    const char* close = strchr(begin, '\'');
    if (close == nullptr || close == begin) return false;
    // The fields are padded with blanks to their fixed widths; inner blanks are the drive's own.
    const char* end = close;
    while (end > begin && static_cast<unsigned char>(end[-1]) <= ' ') end--;
    if (end == begin) return false;
    if (!type.isEmpty()) type.append(' ');
    type.append(begin, static_cast<int>(end - begin));
    return true;
}

int parseCapabilityLine(const char* line, bool dvdSupport, bool dvdPlusDrive, SpeedOffer* offers) {
    int n = 0;
    auto offer = [&](const char* suffix, int speed) { offers[n++] = SpeedOffer{suffix, speed}; };
    auto has = [line](const char* marker) { return strstr(line, marker) != nullptr; };

    // "  Does write CD-R media" (the blank keeps "Does write CD-RW media" apart)
    if (has("Does write CD-R ")) offer("CD-R", 8);
    // "  Does write CD-RW media"
    if (has("Does write CD-RW")) offer("CD-RW", 4);
    if (!dvdSupport) return n;
    // "  Does read DVD-ROM media", also "  Does read DVD-R media" and "  Does read DVD-RAM media"
    if (has("Does read DVD")) offer("DVD", 4);
    // "  Does write DVD-R media"
    if (has("Does write DVD-R ")) {
        offer("DVD-R", 2);
        offer("DVD-RW", 2);
    }
    // The report has no line for DVD+ media; the drive's name tells, e.g. "DVD+-RW GSA-4163B".
    if (dvdPlusDrive) {
        offer("DVD+R", 2);
        offer("DVD+RW", 2);
    }
    // "  Does write DVD-RAM media"
    if (has("Does write DVD-RAM ")) offer("DVD-RAM", 2);
    return n;
}
