#include "burn/parse/CdrecordParser.h"

#include <cstdio>
#include <cstring>

#include "burn/parse/MediumInfo.h"

namespace {

bool startsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

CdrecordParser::CdrecordParser(MediumInfo* medium) : medium(medium) {}

void CdrecordParser::parse(const char* line) {
    int a = 0, b = 0, c = 0;
    unsigned x = 0, y = 0, z = 0;
    // "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359549"
    if (std::sscanf(line, "Blocks total: %d Blocks current: %d Blocks remaining: %d", &a, &b, &c) == 3) {
        if (medium != nullptr) {
            medium->blocksTotal = a;
            medium->blocksCurrent = b;
            medium->blocksRemaining = c;
        }
        return;
    }
    // "wodim: Cannot read session offset"
    if (std::strstr(line, "Cannot read session offset") != nullptr) {
        sessionOffsetUnreadable = true;
        return;
    }
    // "wodim: Cannot read TOC header" (cdrecord: "Cannot read TOC/PMA")
    if (std::strstr(line, "Cannot read TOC header") != nullptr ||
        std::strstr(line, "Cannot read TOC/PMA") != nullptr) {
        tocUnreadable = true;
        return;
    }
    // "CDB:  00 00 00 00 00 00": the command whose result lines follow.
    if (std::sscanf(line, "CDB: %x", &x) == 1) {
        if (x > 255) {
            current = -1;
        } else {
            current = static_cast<int>(x);
            Command& command = commands[current];
            command.senseKey = command.senseCode = command.senseQualifier = 0;
            command.text.assign("");
        }
        return;
    }
    // "cmd finished after 0.000s timeout 40s"
    if (startsWith(line, "cmd finished")) {
        if (current >= 0) {
            Command& command = commands[current];
            if (command.senseKey == 0 && command.senseCode == 0 && command.senseQualifier == 0)
                command.okCount++;
        }
        return;
    }
    // "Current Secsize: 2048"
    if (std::sscanf(line, "Current Secsize: %d", &a) == 1) {
        if (medium != nullptr) medium->sectorSize = a;
        return;
    }
    // "  Is erasable" / "  Is not erasable"
    if (std::strstr(line, "Is erasable") != nullptr) {
        if (medium != nullptr) medium->erasable = true;
        return;
    }
    if (std::strstr(line, "Is not erasable") != nullptr) {
        if (medium != nullptr) medium->erasable = false;
        return;
    }
    // "Manuf. index: 3"
    if (std::sscanf(line, "Manuf. index: %d", &a) == 1) {
        if (medium != nullptr) medium->manufacturerIndex = a;
        return;
    }
    // "Mode Sense Data 00 1C 00 00": a non-zero third byte carries the tray state in its lowest bit.
    if (std::sscanf(line, "Mode Sense Data %x %x %x", &x, &y, &z) == 3) {
        if (trayOpen == -1 && z > 0) trayOpen = static_cast<int>(z & 1);
        return;
    }
    // "wodim: No such device or address. Cannot open SCSI driver!"
    if (std::strstr(line, "No such device") != nullptr) {
        noSuchDevice = true;
        return;
    }
    // "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0"
    if (std::sscanf(line, "Sense Code: %x Qual %x", &x, &y) == 2) {
        senseCodeLine(line, static_cast<int>(x), static_cast<int>(y));
        return;
    }
    // "Sense Key: 0x2 Not Ready, Segment 0"
    if (std::sscanf(line, "Sense Key: %x", &x) == 1) senseKey = static_cast<int>(x);
}

void CdrecordParser::senseCodeLine(const char* line, int code, int qualifier) {
    if (current < 0) return;
    if (firstFailed < 0) firstFailed = current;
    lastFailed = current;
    Command& command = commands[current];
    command.senseKey = senseKey;
    command.senseCode = code;
    command.senseQualifier = qualifier;
    const char* open = std::strchr(line, '(');
    const char* close = open != nullptr ? std::strchr(open, ')') : nullptr;
    if (close != nullptr) {
        int count = static_cast<int>(close - open - 1);
        command.text.append(open + 1, count > 44 ? 44 : count);
    }
    if (current == kTestUnitReady && code == kNoMediumCode) {
        noMedium = true;
        if (qualifier == 1) trayOpen = 0;
        if (qualifier == 2) trayOpen = 1;
    }
}

const String* CdrecordParser::firstErrorText() const {
    return firstFailed < 0 ? nullptr : &commands[firstFailed].text;
}

const String* CdrecordParser::lastErrorText() const {
    return lastFailed < 0 ? nullptr : &commands[lastFailed].text;
}

bool CdrecordParser::isTrackLine(const char* line) {
    return startsWith(line, "track:");
}

bool CdrecordParser::parseTrackStart(const char* line, int& start) {
    int track = 0, lba = 0;
    // "track:   2 lba:       512 (     2048) 00:08:62 adr: 1 control: 5 mode: 2"; the lead-out
    // "track:lout lba: ..." has no track number and does not match.
    if (std::sscanf(line, "track: %d lba: %d", &track, &lba) != 2) return false;
    start = lba;
    return true;
}

bool CdrecordParser::parseDriverFlags(const char* line, bool& burnFree) {
    if (!startsWith(line, "Driver flags")) return false;
    burnFree = std::strstr(line, "BURNFREE") != nullptr;
    return true;
}

bool CdrecordParser::parseMsinfo(const char* line, int& start, int& next) {
    int a = 0, b = 0;
    if (std::sscanf(line, "%d,%d", &a, &b) != 2) return false;
    start = a;
    next = b;
    return true;
}
