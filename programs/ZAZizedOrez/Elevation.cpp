/*
 * Compares, drops and cleans up what a process inherits from its caller: ids, standard descriptors
 * and environment. Failures end the process instead of being returned, so callers have no result
 * to check.
 */
#include "Elevation.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zafaux {

bool isElevated() {
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

void keepStandardDescriptorsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open() returns the lowest free descriptor, which is fd itself since the lower ones are open.
        if (opened != fd) _exit(2);
    }
}

void clearEnvironment() {
    if (clearenv() != 0 || setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1) != 0) {
        std::fputs("cannot clear the environment\n", stderr);
        std::exit(2);
    }
}

void dropPrivileges() {
    gid_t gid = getgid();
    uid_t uid = getuid();
    // The group ids go first, because without the elevated user id the process may no longer
    // change them.
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 || geteuid() != uid ||
        getegid() != gid) {
        std::fputs("cannot give up elevated rights\n", stderr);
        std::exit(2);
    }
}

}  // namespace zafaux
