/*
 * Puts a device node through a chain of checks and then changes its owner and mode. The uid and
 * the path text come first, then the node is opened once with O_PATH, and the later checks and
 * both changes go through that one descriptor. Each failed step leaves through refuse(), which
 * prints the reason and supplies the exit status 1. The order matters: nothing is modified until
 * the last check has passed.
 */
#include "DevicePreparation.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "OpticalDevice.h"

namespace zafaux {

namespace {

constexpr mode_t kDeviceMode = 0600;

int refuse(const std::string& why) {
    std::fprintf(stderr, "-prepareDevice refused: %s\n", why.c_str());
    return 1;
}

std::optional<uid_t> parseUid(const std::string& text) {
    // Ten digits cannot overflow the 64-bit value, and they are enough for 4294967294, the largest
    // id accepted with a 32-bit uid_t.
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // (uid_t)-1 means "no change" to chown and is no user.
    if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(value);
}

bool startsWithDev(const std::string& path) {
    // The length test refuses "/dev/" itself, which names no node.
    return path.rfind("/dev/", 0) == 0 && path.size() > 5;
}

// Closes the node on every return path of prepareDevice().
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

int prepareDevice(const std::string& devPath, const std::string& uidText) {
    std::optional<uid_t> uid = parseUid(uidText);
    if (!uid) return refuse("uid is not a user id");
    if (*uid != getuid()) return refuse("a device can only be given to the calling user");
    if (devPath.empty() || devPath.size() >= PATH_MAX) return refuse("no usable device path");

    // lstat looks at the last path component without following it. The result is kept to be
    // compared with the node opened later; links in the directories above are resolved by
    // realpath.
    struct stat linkInfo;
    if (lstat(devPath.c_str(), &linkInfo) != 0)
        return refuse("cannot examine the device: " + std::string(std::strerror(errno)));
    if (S_ISLNK(linkInfo.st_mode)) return refuse("the device path is a symbolic link");

    std::unique_ptr<char, decltype(&std::free)> canonical(realpath(devPath.c_str(), nullptr), &std::free);
    if (!canonical) return refuse("cannot resolve the device path: " + std::string(std::strerror(errno)));
    if (!startsWithDev(canonical.get())) return refuse("the device is not below /dev");

    // O_PATH opens the node without talking to the driver (no tray movement, no medium needed).
    Descriptor node{open(canonical.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (node.fd < 0) return refuse("cannot open the device: " + std::string(std::strerror(errno)));
    struct stat info;
    if (fstat(node.fd, &info) != 0)
        return refuse("cannot examine the device: " + std::string(std::strerror(errno)));
    // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing. A link or another
    // file put in place since the lstat shows up here as a different device or inode number.
    if (info.st_dev != linkInfo.st_dev || info.st_ino != linkInfo.st_ino)
        return refuse("the device path changed while it was checked");

    // The kernel's own name for the opened file: proves it lies below /dev whatever happened to the path.
    std::string self = "/proc/self/fd/" + std::to_string(node.fd);
    char opened[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t length = readlink(self.c_str(), opened, sizeof opened - 1);
    if (length <= 0) return refuse("cannot confirm where the device lies");
    opened[length] = '\0';
    if (!startsWithDev(opened)) return refuse("the device is not below /dev");

    std::string why;
    if (!isOpticalDevice(info, why)) return refuse(why);

    // The empty path with AT_EMPTY_PATH applies the change to the descriptor itself; a group of -1
    // leaves the group as it is.
    if (fchownat(node.fd, "", *uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0)
        return refuse("cannot change the owner: " + std::string(std::strerror(errno)));
    // fchmod does not take O_PATH descriptors; the /proc link names exactly the opened node.
    if (chmod(self.c_str(), kDeviceMode) != 0)
        return refuse("cannot change the mode: " + std::string(std::strerror(errno)));

    std::printf("Owner of %s changed to %u, mode 0600\n", opened, static_cast<unsigned>(*uid));
    return 0;
}

}  // namespace zafaux
