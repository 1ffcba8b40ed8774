// Writer detection: the pieces of Config::detectWriters (declared in Config.h) that work on
// text alone.
//
// Detection itself runs inside the reload, while no connection is open, and takes no lock; it
// runs cdrecord (the tool path "cdrecord") once for the bus scan and twice per drive (-inq,
// -prcap), one child at a time, and reads /proc/ide, /proc/mounts, /proc/version and the /dev
// device nodes under Config::systemRoot. The functions below are free of shared state: any
// thread may call them, and they throw nothing.
#pragma once

#include <vector>

#include "config/WriterRecord.h"
#include "core/String.h"

// The prefix of a writer's per-writer item names, without its counter: "device." + the type
// text up to its last blank (the revision goes), without control characters, blanks, bytes
// above 127 and "=" (which would end the name in the configuration file).
String writerKeyBase(const String& type);

// One entry of the item devices: the dev= argument of cdrecord and the drive's device node.
struct DevicePair {
    String device;
    String rawDevice;
};

// The pairs of a devices value such as "(0,0,0 /dev/scd0) , (1,0,0 /dev/scd1)"; a device
// without its raw device at the end is dropped.
std::vector<DevicePair> parseDevicesList(const char* value);

// The writable media of a writer for the status pages, e.g. "CD-R, CD-RW, DVD+R DL"; "-" for
// none or a writer with number 0.
String mediaListText(const int speeds[kMediumCount], int writerNo);

// True when the text of /proc/mounts lists rawDevice as a mounted device.
bool mountedIn(const char* mounts, const char* rawDevice);

// The help text of "no writer found": the kernel parameters that hand IDE CD drives to
// ide-scsi on a 2.4 kernel, else the way to the simulation mode.
String noWriterHint(const String& kernelHints, const char* procVersion);
