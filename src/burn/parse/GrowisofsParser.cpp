#include "burn/parse/GrowisofsParser.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool startsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

bool contains(const char* line, const char* text) {
    return std::strstr(line, text) != nullptr;
}

}  // namespace

GrowisofsLine GrowisofsParser::parse(const char* line) {
    GrowisofsLine facts;
    if (startsWith(line, ":-( unable to open64(")) {
        // ":-( unable to open64("/dev/dvd",O_RDONLY): No medium found"
        facts.stop = GrowisofsLine::kUnableToOpen;
        return facts;
    }
    if (startsWith(line, ":-(") && contains(line, "aborting...")) {
        // ":-( next session would cross 4GB boundary, aborting..."
        facts.stop = GrowisofsLine::kAborting;
        return facts;
    }
    if (startsWith(line, ":-( ") || startsWith(line, ":-[ ")) {
        // ":-( /dev/dvd: 894048 blocks are free, 2033746 to be written!"
        // ":-[ WRITE@LBA=0h failed with SK=5h/ASC=30h/ACQ=05h]: Wrong medium type"
        error.assign(line + 4);
    } else if (startsWith(line, "FATAL: ")) {
        error.assign(line + 7);
    }
    if (contains(line, "you most likely want to use -Z option")) {
        // "    you most likely want to use -Z option." after a failed read of the volume descriptor
        facts.stop = GrowisofsLine::kUseZ;
        return facts;
    }
    // "/dev/dvd: reloading tray"
    if (contains(line, "reloading tray")) facts.trayReloaded = true;
    // "/dev/hdc: writing lead-out" (DVD+RW), "/dev/hdb: closing session" (DVD±R), "/dev/sr0: closing
    // disc" (DVD±R with -dvd-compat)
    if (contains(line, "writing lead-out") || contains(line, "closing session") ||
        contains(line, "closing disc"))
        facts.fixationStarted = true;
    if (const char* at = std::strstr(line, " -C ")) {
        // "Executing 'genisoimage -C 16,102400 -M /dev/fd/3 -R -J dir | builtin_dd of=/dev/dvd obs=32k
        // seek=6400'"
        int start = 0, next = 0;
        if (std::sscanf(at, " -C %d,%d", &start, &next) == 2) {
            facts.hasNextSession = true;
            facts.nextSession = next;
            base = -1.0;
        }
    }
    long long done = 0, total = 0;
    if (std::sscanf(line, "%lld/%lld", &done, &total) == 2 && total > 0) {
        // " 1444610048/3243413504 (44.5%) @4.0x, remaining 5:43 RBU 100.0% UBU  99.9%"
        facts.hasBytes = true;
        facts.bytesPercent = (done / 1024 * 100) / (total / 1024 > 0 ? total / 1024 : 1);
        facts.bytesDone = done;
        facts.bytesTotal = total;
    }
    // The messages of xorrisofs as the mkisofs growisofs runs (the MKISOFS variable naming it).
    if (startsWith(line, "xorriso : UPDATE : ")) {
        // "xorriso : UPDATE :  68.54% done, estimate finish Wed Dec 30 21:58:46 2026"
        char* end = nullptr;
        double value = std::strtod(line + 19, &end);
        if (end == line + 19 || !startsWith(end, "% done")) return facts;
        if (base < 0) base = value;
        facts.hasPercent = true;
        facts.percent = base < 100 ? (value - base) * 100 / (100 - base) : value;
        return facts;
    }
    long long sectors = 0;
    if (std::sscanf(line, "Written to medium : %lld sectors", &sectors) == 1) {
        // "Written to medium : 1649 sectors at LBA 0"
        facts.hasExtents = true;
        facts.extents = sectors;
        facts.hasKByte = true;
        facts.kbyte = 2 * sectors;
        return facts;
    }
    const char* p = line;
    while (*p == ' ') p++;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return facts;
    char* end = nullptr;
    long long n = std::strtoll(p, &end, 10);
    if (startsWith(end, " extents written")) {
        // "914847 extents written (1786 MB)"
        facts.hasExtents = true;
        facts.extents = n;
    }
    if (*end == ' ') {
        facts.hasKByte = true;
        facts.kbyte = 2 * n;
    } else if (*end == '.') {
        // " 99.47% done, estimate finish Sat Mar 11 11:36:45 2006"
        double value = std::strtod(p, nullptr);
        if (base < 0) base = value;
        facts.hasPercent = true;
        facts.percent = base < 100 ? (value - base) * 100 / (100 - base) : value;
    }
    return facts;
}
