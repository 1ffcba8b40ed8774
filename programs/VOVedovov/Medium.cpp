/*
 * Turns a path or an open descriptor into a Medium whose size is fixed at creation, and serves
 * positioned reads within that size. Both ways in end in adopt, which settles size and kind; the
 * kind then decides whether the drive ioctls are tried. An absent medium is thrown as NoMedium,
 * other failures as Failure.
 */
#include "Medium.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace verify {

namespace {

// ENOENT counts too, so a nonexistent image path also ends as NoMedium.
bool meansNoMedium(int error) {
    return error == ENOENT || error == ENOMEDIUM || error == ENXIO;
}

}  // namespace

int openForReading(const std::string& path) {
    // Opening a FIFO or a tape would wait or act; only files and block devices hold a medium's bytes.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (meansNoMedium(errno)) throw NoMedium{};
        throw Failure("cannot examine " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode))
        throw Failure(path + " is neither a file nor a block device");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (meansNoMedium(errno)) throw NoMedium{};
    throw Failure("cannot open " + path + ": " + std::strerror(errno));
}

std::unique_ptr<Medium> Medium::open(const std::string& path) {
    return adopt(openForReading(path), path);
}

// Owns fd from the call on: the throws here close it first, since no Medium exists yet to do so.
std::unique_ptr<Medium> Medium::adopt(int fd, const std::string& path) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // Saved because close may overwrite errno.
        int error = errno;
        close(fd);
        throw Failure("cannot examine " + path + ": " + std::strerror(error));
    }
    uint64_t size = 0;
    bool blockDevice = S_ISBLK(info.st_mode);
    if (S_ISREG(info.st_mode)) {
        size = static_cast<uint64_t>(info.st_size);
    } else if (blockDevice) {
        // A failed size query counts as size 0 and so ends as NoMedium below, as does an empty
        // image file.
        if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    } else {
        close(fd);
        throw Failure(path + " is neither a file nor a block device");
    }
    if (size == 0) {
        close(fd);
        throw NoMedium{};
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<Medium>(new Medium(fd, path, size, blockDevice));
}

Medium::~Medium() {
    close(fd_);
}

size_t Medium::read(uint64_t offset, void* buffer, size_t length) const {
    if (offset >= size_) return 0;
    // Subtracting avoids overflow in offset + length, and the check above keeps the difference
    // positive. With size 5000, offset 4096 and length 2048, 904 bytes remain.
    if (length > size_ - offset) length = static_cast<size_t>(size_ - offset);
    size_t done = 0;
    while (done < length) {
        ssize_t n =
            pread(fd_, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOMEDIUM) throw NoMedium{};
        if (n < 0)
            throw Failure("cannot read block " + std::to_string((offset + done) / kBlockSize) + " of " +
                          path_ + ": " + std::strerror(errno));
        // The file may have shrunk since its size was taken; the caller then gets a short count.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::optional<uint64_t> Medium::reportedLastSession() const {
    if (!isBlockDevice_) return std::nullopt;
    cdrom_multisession info{};
    info.addr_format = CDROM_LBA;
    // Nothing makes findLastSession search the blocks itself, whereas 0 tells it that the first
    // session is the last.
    if (ioctl(fd_, CDROMMULTISESSION, &info) != 0 || info.addr.lba < 0) return std::nullopt;
    // Without the multi-session flag the disc has a single session, whatever the address says.
    if (!info.xa_flag) return 0;
    return static_cast<uint64_t>(info.addr.lba);
}

void Medium::limitSpeed(unsigned speed) const {
    if (isBlockDevice_) ioctl(fd_, CDROM_SELECT_SPEED, static_cast<unsigned long>(speed));
}

}  // namespace verify
