// VOVedovov, the verify tool: compares a written medium with its source, and reads a session's ISO 9660
// header.
//   VOVedovov [maxSpeed=N] SOURCE DEVICE     SOURCE: a directory (a data session), an image file, or the
//                                            raw device of another drive (a disc copy)
//   VOVedovov [maxSpeed=N] -digests FILE DEVICE
//                                            the files of FILE (sha256sum's format) against their SHA-256
//                                            on the medium's last session
//   VOVedovov -readISOHeader START DEVICE    prints "preparer ID = " + the preparer of the session at START
// Exit status: 0 equal (or header printed), 1 different, 2 wrong call or failure, 3 no medium, 4 cancelled.
//
// It may be installed set-user-id root, to read drives the server's user cannot open. Then it opens only
// CD/DVD drive nodes with those rights, and gives them up before it touches anything else, so that the
// caller can never compare (and so learn) a file it could not read itself.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Comparison.h"
#include "Elevation.h"
#include "IsoVolume.h"
#include "Medium.h"
#include "OpticalDevice.h"
#include "Report.h"

namespace {

using verify::Failure;
using verify::Medium;

enum Status { kEqual = 0, kDifferent = 1, kFailed = 2, kNoMedium = 3, kCancelled = 4 };

int usage() {
    std::fputs(
        "usage: VOVedovov [maxSpeed=N] SOURCE DEVICE\n"
        "       VOVedovov [maxSpeed=N] -digests FILE DEVICE\n"
        "       VOVedovov -readISOHeader START_BLOCK DEVICE\n",
        stderr);
    return kFailed;
}

// A decimal number of at most digits digits.
std::optional<uint64_t> parseNumber(const char* text, size_t digits) {
    size_t length = std::strlen(text);
    if (length == 0 || length > digits) return std::nullopt;
    uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    return value;
}

// With elevated rights: opens path while they last, but only when it is a CD/DVD drive's block device.
// Returns the descriptor, or -1 when the path is to be opened with the caller's own rights.
int openDriveElevated(const std::string& path) {
    struct stat before;
    std::string why;
    if (stat(path.c_str(), &before) != 0 || !S_ISBLK(before.st_mode) || !zafaux::isOpticalDevice(before, why))
        return -1;
    int fd = verify::openForReading(path);
    struct stat after;
    if (fstat(fd, &after) != 0 || !S_ISBLK(after.st_mode) || after.st_rdev != before.st_rdev ||
        !zafaux::isOpticalDevice(after, why)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<Medium> openMedium(const std::string& path, int elevatedFd) {
    return elevatedFd >= 0 ? Medium::adopt(elevatedFd, path) : Medium::open(path);
}

int readHeader(const Medium& medium, uint64_t start) {
    std::vector<unsigned char> sector(verify::kBlockSize);
    verify::PrimaryVolume volume;
    uint64_t block = start + 16;
    if (medium.read(block * verify::kBlockSize, sector.data(), sector.size()) != sector.size() ||
        !verify::parsePrimaryVolume(sector.data(), volume)) {
        std::printf("error: no ISO 9660 primary volume descriptor at block %llu\n",
                    static_cast<unsigned long long>(block));
        return kDifferent;
    }
    // A control character in the identifier could forge a line of its own.
    std::printf("preparer ID = %s\n", verify::printable(volume.preparer).c_str());
    return kEqual;
}

int compare(const std::string& sourcePath, int sourceFd, const Medium& medium, verify::Report& report) {
    struct stat info;
    if (sourceFd < 0 && stat(sourcePath.c_str(), &info) != 0)
        throw Failure("the source " + sourcePath + " does not exist");
    if (sourceFd < 0 && S_ISDIR(info.st_mode))
        return verify::compareTree(sourcePath, medium, report) ? kEqual : kDifferent;

    std::unique_ptr<Medium> source;
    try {
        source = openMedium(sourcePath, sourceFd);
    } catch (const verify::NoMedium&) {
        throw Failure("no medium in the source " + sourcePath);
    }
    uint64_t length = source->size();
    // A session's image is compared whole. Another drive's medium (the virtual drives keep theirs in plain
    // files) is compared as far as its file system reaches; past that a copy need not match.
    bool image = sourcePath.find(".iso") != std::string::npos;
    if (!image) {
        std::optional<verify::Session> last = verify::findLastSession(*source);
        if (last)
            length = last->end * verify::kBlockSize;
        else if (source->isDrive())
            throw Failure("no ISO 9660 file system on the source " + sourcePath);
    }
    return verify::compareBytes(*source, length, medium, report) ? kEqual : kDifferent;
}

}  // namespace

int main(int argc, char** argv) {
    zafaux::keepStandardDescriptorsOpen();
    bool elevated = zafaux::isElevated();
    verify::Report report;
    try {
        if (argc == 4 && std::strcmp(argv[1], "-readISOHeader") == 0) {
            std::optional<uint64_t> start = parseNumber(argv[2], 10);
            if (!start) return usage();
            int fd = elevated ? openDriveElevated(argv[3]) : -1;
            if (elevated) zafaux::dropPrivileges();
            return readHeader(*openMedium(argv[3], fd), *start);
        }

        int first = 1;
        std::optional<uint64_t> speed;
        if (argc > 1 && std::strncmp(argv[1], "maxSpeed=", 9) == 0) {
            speed = parseNumber(argv[1] + 9, 4);
            if (!speed) return usage();
            first = 2;
        }
        if (argc - first == 3 && std::strcmp(argv[first], "-digests") == 0) {
            std::string devicePath = argv[first + 2];
            int deviceFd = elevated ? openDriveElevated(devicePath) : -1;
            if (elevated) zafaux::dropPrivileges();
            std::setlocale(LC_CTYPE, "C.UTF-8");
            std::unique_ptr<Medium> medium = openMedium(devicePath, deviceFd);
            if (speed && *speed > 0) medium->limitSpeed(static_cast<unsigned>(*speed));
            return verify::compareDigests(argv[first + 1], *medium, report) ? kEqual : kDifferent;
        }
        if (argc - first != 2 || argv[first][0] == '-') return usage();
        std::string sourcePath = argv[first];
        std::string devicePath = argv[first + 1];

        int deviceFd = elevated ? openDriveElevated(devicePath) : -1;
        int sourceFd = -1;
        try {
            if (elevated) sourceFd = openDriveElevated(sourcePath);
        } catch (const verify::NoMedium&) {
            throw Failure("no medium in the source " + sourcePath);
        }
        if (elevated) zafaux::dropPrivileges();
        std::setlocale(LC_CTYPE, "C.UTF-8");  // names on the medium (Joliet) are converted to UTF-8

        std::unique_ptr<Medium> medium = openMedium(devicePath, deviceFd);
        if (speed && *speed > 0) medium->limitSpeed(static_cast<unsigned>(*speed));
        return compare(sourcePath, sourceFd, *medium, report);
    } catch (const verify::NoMedium&) {
        report.line("No medium found");
        return kNoMedium;
    } catch (const verify::Cancelled&) {
        report.line("cancelled");
        return kCancelled;
    } catch (const Failure& failure) {
        report.error(failure.what());
        return kFailed;
    }
}
