/*
 * Walks the directory of SCSI hosts and writes a scan request to the scan file of each entry that
 * isHostName accepts. A host that fails is reported and counted, but the walk goes on to the rest,
 * and the count decides the result. Only a directory that cannot be opened ends the run early.
 */
#include "ScsiRescan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace zafaux {

namespace {

struct CloseDirectory {
    void operator()(DIR* dir) const { closedir(dir); }
};

constexpr const char* kHostDirectory = "/sys/class/scsi_host";

// "host0" and "host12" pass; "host" alone, "hostx" and the entries "." and ".." do not.
bool isHostName(const char* name) {
    if (std::strncmp(name, "host", 4) != 0 || name[4] == '\0') return false;
    for (const char* c = name + 4; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

int rescanScsiHosts() {
    std::unique_ptr<DIR, CloseDirectory> dir(opendir(kHostDirectory));
    if (!dir) {
        std::fprintf(stderr, "cannot open %s: %s\n", kHostDirectory, std::strerror(errno));
        return 1;
    }
    int failures = 0;
    while (dirent* entry = readdir(dir.get())) {
        if (!isHostName(entry->d_name)) continue;
        std::string scan = std::string(kHostDirectory) + "/" + entry->d_name + "/scan";
        int fd = open(scan.c_str(), O_WRONLY | O_CLOEXEC);
        bool done = fd >= 0 && write(fd, "- - -", 5) == 5;
        // Kept at once, because close and printf may change errno before the message is built.
        int error = errno;
        if (fd >= 0) close(fd);
        if (done) {
            std::printf("rescanned %s\n", entry->d_name);
        } else {
            ++failures;
            std::fprintf(stderr, "cannot rescan %s: %s\n", entry->d_name, std::strerror(error));
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace zafaux
