// The record of one detected CD or DVD writer.
//
// Config keeps kMaxWriters of them; writer detection fills them in detection order and then
// sorts them by writer number. Between two detections a record does not change, so the burning
// code, the queues and the status pages read the fields without a lock from any thread; only
// detection (during a reload, while no connection exists) writes them.
//
// The speeds are indexed by the medium words of kMediumWords: "CD" and "DVD" are the speeds at
// which the drive reads such discs (a positive "CD" makes it a copy source), the others the
// speeds at which it writes that medium; 0 means the drive is not used for it.
#pragma once

#include "core/String.h"

// The medium words in the order of WriterRecord::speeds; each is also the suffix of a
// per-writer configuration item (key + "." + word).
inline constexpr int kMediumCount = 10;
inline constexpr const char* kMediumWords[kMediumCount] = {
    "CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD-RAM", "DVD+R_DL"};

enum MediumIndex {
    kMediumCD = 0,
    kMediumCDR,
    kMediumCDRW,
    kMediumDVD,
    kMediumDVDR,
    kMediumDVDRW,
    kMediumDVDPlusR,
    kMediumDVDPlusRW,
    kMediumDVDRAM,
    kMediumDVDPlusRDL,
};

// The order in which the configuration editor's writer table shows the media, one column each (the
// heads of share/http/config/writers.html).
inline constexpr MediumIndex kEditorMediumOrder[kMediumCount] = {
    kMediumCD,    kMediumCDR,      kMediumCDRW,       kMediumDVD,       kMediumDVDR,
    kMediumDVDRW, kMediumDVDPlusR, kMediumDVDPlusRDL, kMediumDVDPlusRW, kMediumDVDRAM};

struct WriterRecord {
    // The device argument cdrecord takes after "dev=": a SCSI address such as 0,0,0, an IDE
    // device path such as /dev/hdc, or an entry of the item devices.
    String writer;
    // Prefix of the writer's per-writer items: "device." + type text without blanks + "-" + n.
    String key;
    // The device node the server opens for the drive, e.g. /dev/scd0; empty until detected.
    String writerRawDevice;
    // The writer's image file: spoolDir + "/cdimage" + index + ".iso".
    String imageFile;
    // Vendor, product and revision from cdrecord's inquiry, joined by blanks.
    String writerType;
    // The writable media, e.g. "CD-R, CD-RW, DVD-R", or "-".
    String mediaList;
    // Active value of key + ".no"; 0 when that is 0 or less (the writer takes no part).
    int writerNo = 0;
    int speeds[kMediumCount] = {};
};
