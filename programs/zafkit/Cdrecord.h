// cdrecord's options as the kit reads them, shared by its query part (Cdrecord.cpp) and its writing part
// (CdWrite.cpp).
#pragma once

#include <string>
#include <vector>

#include "Kit.h"
#include "Scsi.h"

namespace zafkit {

struct TrackSpec {
    std::string path;    // "-" for standard input
    bool audio = false;  // -audio, or no -data/-audio yet and a name ending in ".au" or ".wav"
    bool pad = false;
    bool swab = false;    // raw audio samples come low byte first
    long padSectors = 0;  // padsize=
    long long size = -1;  // tsize= in bytes; -1 when unknown
    bool isosize = false;
};

struct CdOptions {
    std::string dev;
    int verbose = 0;
    bool scsiTrace = false;
    bool version = false, help = false, scanbus = false, inq = false, prcap = false, atip = false,
         toc = false, msinfo = false, eject = false, load = false, dummy = false, multi = false,
         overburn = false, ignsize = false, waiti = false, text = false, useinfo = false, force = false,
         checkdrive = false, fix = false;
    std::string writeMode;  // "", "TAO", "SAO", "RAW"
    std::string blank;
    int speed = 0;
    int gracetime = -1;            // -1: cdrecord's default
    long long fifoSize = 4 << 20;  // fs=
    std::string driveropts;
    std::vector<TrackSpec> tracks;
};

// The drive a run works on, found and opened as cdrecord opens it; prints the refusal and returns "" when
// there is none. Fires the "no-device" fault.
std::string openCdDrive(const ScsiTool& tool, const CdOptions& o);
// Closes an open tray the way cdrecord loads the medium before it works on it (with the autoloader); then
// checks for a medium. Prints the failed TEST UNIT READY and "No disk / Wrong disk!" when there is none.
bool loadAndCheckMedium(const ScsiTool& tool, const std::string& name, Drive& out);

int cdWrite(const ScsiTool& tool, const CdOptions& o, const std::string& name);
int cdBlank(const ScsiTool& tool, const CdOptions& o, const std::string& name);
void atipLines(const Drive& d);

}  // namespace zafkit
