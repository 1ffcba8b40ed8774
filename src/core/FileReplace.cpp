/*
 * Puts new contents in place by one of two routes. replaceFileContents settles the mode and tries
 * a sibling file that it renames over path; when permissions or a read-only file system forbid the
 * sibling and path exists, rewriteInPlace overwrites the file itself. Both routes end in
 * syncAndClose.
 */
#include "core/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/FileOps.h"

namespace {

bool syncAndClose(int fd) {
    bool ok = fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0) return false;
    errno = saved;
    return ok;
}

bool rewriteInPlace(const char* path, const char* data, size_t length, mode_t mode, bool forceMode) {
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (forceMode) fchmod(fd, mode);
    bool ok = true;
    for (size_t done = 0; ok && done < length;) {
        ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The file was opened without O_TRUNC, so a 10-byte file given 6 new bytes loses its last 4
    // only here, after every write succeeded.
    ok = ok && ftruncate(fd, static_cast<off_t>(length)) == 0;
    int saved = errno;
    bool closed = syncAndClose(fd);
    if (!ok) errno = saved;
    return ok && closed;
}

}  // namespace

std::string replacementName(const char* path) {
    return std::string(path) + ".new";
}

void removeReplacementLeftover(const char* path) {
    unlink(replacementName(path).c_str());
}

bool replaceFileContents(const char* path, const char* data, size_t length, mode_t newFileMode,
                         bool forceMode) {
    struct stat old;
    bool haveOld = stat(path, &old) == 0;
    // The mask drops the file type bits: 0100640 becomes 0640.
    mode_t mode = forceMode || !haveOld ? newFileMode : (old.st_mode & 07777);
    std::string fresh = replacementName(path);
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        bool directoryClosed = errno == EACCES || errno == EPERM || errno == EROFS;
        if (directoryClosed && haveOld) return rewriteInPlace(path, data, length, mode, forceMode);
        return false;
    }
    // open lets the umask clear bits (0660 under 022 gives 0640); fchmod sets the exact mode.
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, data, length);
    if (ok && haveOld && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root may give the file away; anyone else keeps it as the owner of the old one.
    }
    int saved = errno;
    ok = syncAndClose(fd) && ok;
    if (ok && rename(fresh.c_str(), path) == 0) return true;
    // Only rename has failed here; its errno is kept before unlink can change it.
    if (ok) saved = errno;
    unlink(fresh.c_str());
    errno = saved;
    return false;
}
