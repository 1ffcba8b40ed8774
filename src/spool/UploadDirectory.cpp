/*
 * Walks from the session directory down to an upload's directory, opening each name relative to
 * the descriptor before it, and keeps the last descriptor. A repeated request for the same entry
 * and path gets the kept one; a different request drops it before walking.
 */
#include "spool/UploadDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The directory name in dirFd, made when missing; never through a link (O_NOFOLLOW on a single
// name), so a link there fails with ELOOP or ENOTDIR. made tells whether this call made it.
int openOrMake(int dirFd, const char* name, bool& made) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    made = false;
    int fd = openat(dirFd, name, flags);
    if (fd < 0 && errno == ENOENT) {
        made = mkdirat(dirFd, name, 0700) == 0;
        // EEXIST means the name appeared after the first openat; the second still refuses a link
        // there.
        if (made || errno == EEXIST) fd = openat(dirFd, name, flags);
    }
    return fd;
}

}  // namespace

void UploadDirectory::forget() {
    if (fd >= 0) close(fd);
    fd = -1;
    made = false;
    entry.assign("");
    path.assign("");
}

bool UploadDirectory::holds(const char* entryName) const {
    return fd >= 0 && strcmp(entry.cStr(), entryName) == 0;
}

int UploadDirectory::open(int sessionFd, const char* entryName, const char* parent, int parentLength) {
    // Brings spellings of one directory to a single form for the comparison below: "/a//b/"
    // becomes "a/b".
    String wanted;
    for (int i = 0; i < parentLength;) {
        while (i < parentLength && parent[i] == '/') i++;
        int start = i;
        while (i < parentLength && parent[i] != '/') i++;
        if (i == start) break;
        if (wanted.length() > 0) wanted.append('/');
        wanted.append(parent + start, i - start);
    }
    if (fd >= 0 && strcmp(entry.cStr(), entryName) == 0 && strcmp(path.cStr(), wanted.cStr()) == 0) return fd;
    forget();
    if (sessionFd < 0) return -1;
    bool madeHere = false;
    int current = openOrMake(sessionFd, entryName, madeHere);
    const char* p = wanted.cStr();
    while (current >= 0 && *p != '\0') {
        const char* slash = strchr(p, '/');
        int length = slash ? static_cast<int>(slash - p) : static_cast<int>(strlen(p));
        String name;
        name.append(p, length);
        // Each step overwrites madeHere, so in the end it speaks for the last directory alone.
        int next = openOrMake(current, name.cStr(), madeHere);
        close(current);
        current = next;
        p += length;
        if (*p == '/') p++;
    }
    if (current < 0) return -1;
    // Remembered only once the whole walk succeeded; after a failure the object stays empty and
    // the next call walks again.
    fd = current;
    made = madeHere;
    entry.assign(entryName);
    path = wanted;
    return fd;
}
