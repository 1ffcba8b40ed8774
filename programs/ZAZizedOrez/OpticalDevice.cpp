/*
 * Decides from a node's type and major number whether it is a CD/DVD drive, and asks sysfs where
 * the major number is shared with other devices. An attribute that cannot be read comes back empty
 * and matches nothing, so doubt ends in false. The reason is written only on false; on true, why
 * keeps its old content.
 */
#include "OpticalDevice.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <string>

namespace zafaux {

namespace {

constexpr unsigned kScsiCdromMajor = 11;
constexpr unsigned kScsiGenericMajor = 21;
constexpr std::array<unsigned, 10> kIdeMajors = {3, 22, 33, 34, 56, 57, 88, 89, 90, 91};

// The first line of a small sysfs attribute, without its line end; empty when it cannot be read.
std::string readAttribute(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    // Longer content is cut at 64 bytes, which is ample for the one-word values compared here.
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return "";
    std::string text(buffer, static_cast<size_t>(n));
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string number(const struct stat& st) {
    // Gives the "major:minor" form that sysfs uses for its entries: major 3, minor 0 becomes
    // "3:0", read at /sys/dev/block/3:0/device/media.
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

}  // namespace

bool isOpticalDevice(const struct stat& st, std::string& why) {
    unsigned maj = major(st.st_rdev);
    if (S_ISBLK(st.st_mode)) {
        if (maj == kScsiCdromMajor) return true;
        for (unsigned ide : kIdeMajors) {
            // The first matching major settles the answer either way, so the general refusal after
            // the loop is reached only by majors outside the list.
            if (maj != ide) continue;
            if (readAttribute("/sys/dev/block/" + number(st) + "/device/media") == "cdrom") return true;
            why = "IDE block device " + number(st) + " is not a CD/DVD drive";
            return false;
        }
        why = "block device " + number(st) + " is not a CD/DVD drive";
        return false;
    }
    if (S_ISCHR(st.st_mode)) {
        if (maj == kScsiGenericMajor) {
            // The sg type file holds the SCSI peripheral device type; 5 is "CD/DVD device".
            if (readAttribute("/sys/dev/char/" + number(st) + "/device/type") == "5") return true;
            why = "SCSI generic device " + number(st) + " is not a CD/DVD drive";
            return false;
        }
        why = "character device " + number(st) + " is not a CD/DVD drive";
        return false;
    }
    why = "not a device node";
    return false;
}

}  // namespace zafaux
