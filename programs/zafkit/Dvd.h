// What the dvd+rw-tools (growisofs, dvd+rw-format, dvd+rw-mediainfo) share: opening a drive by its device
// path with their ":-(" refusals and exit codes (128 + errno for fatal start errors).
#pragma once

#include <string>

#include "Kit.h"

namespace zafkit {

constexpr int kExitNoMedium = 128 + 123;     // ENOMEDIUM
constexpr int kExitWrongMedium = 128 + 124;  // EMEDIUMTYPE

// The drive at `dev`, after the "no-device" fault and, for growisofs, "unable-to-open". Prints
// ":-( unable to open64(...)" and sets `rc` when it cannot be opened. An open tray is closed (the drive
// loads the medium when the device is opened), with the autoloader.
std::string openDvdDrive(const std::string& dev, bool growisofs, int& rc);
// The drive's state after openDvdDrive, with the "no-medium" fault applied: `present` false when the tool
// must see an empty drive.
Drive loadDvdDrive(const std::string& name, bool& present);

}  // namespace zafkit
