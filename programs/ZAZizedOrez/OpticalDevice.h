// Recognises the device nodes of CD/DVD drives.
//
// Used by the root gate before it hands a node to the server's user, and by the verify tool before it reads
// a drive with elevated rights. Pure inspection: reads only sysfs, changes nothing, any thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zafaux {

// Whether the node described by st (from fstat on an opened descriptor, so that the answer is about the file
// actually opened) is a CD/DVD drive:
//  - a block device of the SCSI CD-ROM driver (major 11, /dev/sr*);
//  - a block device of the old IDE driver (majors 3, 22, 33, 34, 56, 57, 88-91) whose sysfs entry says its
//    media is "cdrom" (IDE disks share these majors, so the major alone proves nothing);
//  - a SCSI generic character device (major 21, /dev/sg*) whose SCSI peripheral type is 5 (CD/DVD).
// The sysfs entries are found through the device number (/sys/dev/block/M:m, /sys/dev/char/M:m), never
// through a name the caller chose. On false, why says what the node is instead.
bool isOpticalDevice(const struct stat& st, std::string& why);

}  // namespace zafaux
