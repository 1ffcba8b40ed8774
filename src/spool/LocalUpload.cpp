#include "spool/LocalUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "spool/Session.h"

namespace {

constexpr int kBlock = 65536;

// The resolved form of a directory of the configuration; empty when it does not resolve.
String resolved(const String& path) {
    char real[PATH_MAX];
    if (path.length() == 0 || realpath(path.cStr(), real) == nullptr) return String();
    return String(real);
}

// The character after the prefix decides: /var/spool2 begins with /var/spool but has '2' at index
// 10, so it is outside, while /var/spool/x has '/' there. An empty directory, which resolved
// returns for one that does not resolve, contains nothing.
bool isInside(const String& path, const String& directory) {
    if (directory.length() == 0 || !path.startsWith(directory.cStr())) return false;
    return path.length() == directory.length() || directory.endsWith("/") ||
           path.cStr()[directory.length()] == '/';
}

// Everything the server keeps for itself: its settings and accounts, other clients' uploads, its logs
// and the saved projects. Comparing against them would tell a local client what they hold, and a link
// would put them on a disc.
bool isServerOwn(const String& path) {
    const String own[] = {resolved(gConfig.configDir), resolved(gConfig.getActiveValue("spoolDir")),
                          resolved(gConfig.getActiveValue("logDir")),
                          resolved(gConfig.getActiveValue("projectsDir"))};
    for (const String& directory : own)
        if (isInside(path, directory)) return true;
    return false;
}

// The path the kernel keeps for the open descriptor: the file that was opened, whatever a directory
// on the way was swapped for meanwhile. False for a file removed since.
bool openedPath(int fd, String& path) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = readlink(proc, target, sizeof target - 1);
    if (n <= 0 || target[0] != '/') return false;
    target[n] = '\0';
    path.assign(target);
    return true;
}

// Whether every account on this host may read the file at path (with the status st): readable by
// others, each directory above it searchable by others.
bool everyoneMayRead(const String& path, const struct stat& st) {
    if ((st.st_mode & S_IROTH) == 0) return false;
    for (int slash = path.lastIndexOf("/"); slash > 0;) {
        String directory;
        directory.append(path.cStr(), slash);
        struct stat up;
        if (stat(directory.cStr(), &up) != 0 || !S_ISDIR(up.st_mode) || (up.st_mode & S_IXOTH) == 0)
            return false;
        slash = directory.lastIndexOf("/");
    }
    return true;
}

// Reads up to count bytes of fd at offset; fewer only at the end of the file or on an error.
long long readAt(int fd, char* buffer, long long count, long long offset) {
    // pread may return less than asked, so the loop goes on until count is reached; an interrupted
    // call is repeated. Callers notice a shortened file by a result below count.
    long long got = 0;
    while (got < count) {
        ssize_t r =
            pread(fd, buffer + got, static_cast<size_t>(count - got), static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

void skipBytes(InputStream* stream, long long n) {
    char scratch[kBlock];
    while (n > 0) {
        int got = stream->read(scratch, static_cast<int>(n < kBlock ? n : kBlock));
        if (got <= 0) return;
        n -= got;
    }
}

}  // namespace

bool mayCompareLocalFile(const char* path, String& realPath) {
    char real[PATH_MAX];
    if (realpath(path, real) == nullptr) return false;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    String candidate(real);
    if (isServerOwn(candidate)) return false;
    // Set only after the tests passed, so a refused path leaves the caller's string unchanged.
    realPath.assign(candidate);
    return true;
}

LocalUpload::LocalUpload() = default;

LocalUpload::~LocalUpload() = default;

void LocalUpload::close() {
    file.reset();
}

void LocalUpload::reset() {
    close();
    linked = false;
}

bool LocalUpload::begin(const char* localPath, const char* name) {
    reset();
    String path(localPath);
    while (path.length() > 1 && path.endsWith("/")) {
        std::unique_ptr<String> shorter(path.substring(0, path.length() - 1));
        path.assign(*shorter);
    }
    String real;
    if (!mayCompareLocalFile(path.cStr(), real)) return false;
    // Not blocking on a file that turned into a FIFO meanwhile; the descriptor is checked once more.
    auto opened =
        std::make_unique<FileDescriptor>(open(real.cStr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!opened->isOpen() || fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    String openedReal;
    if (!openedPath(opened->get(), openedReal) || isServerOwn(openedReal) || !everyoneMayRead(openedReal, st))
        return false;
    file = std::move(opened);
    realPath.assign(openedReal);
    uploadName.assign(name);
    fileSize = st.st_size;
    compared = 0;
    return true;
}

bool LocalUpload::link(Session& session) {
    if (session.linkOpenFile(file->get(), uploadName.cStr())) {
        linked = true;
        return true;
    }
    storeMatchedBytes(session);
    return false;
}

void LocalUpload::storeMatchedBytes(Session& session) {
    session.putFileStart(uploadName.cStr());
    std::vector<char> block(kBlock);
    for (long long at = 0; at < compared;) {
        long long want = compared - at < kBlock ? compared - at : kBlock;
        long long got = readAt(file->get(), block.data(), want, at);
        if (got != want) throw new Exception("local file changed during the upload");
        session.putFileContinue(block.data(), static_cast<int>(got));
        at += got;
    }
    // With file gone and linked false, the next take and end go straight to the session's open
    // upload.
    close();
    linked = false;
}

const char* LocalUpload::take(Session& session, InputStream* stream, long long n) {
    if (linked) {
        // More than the local file holds: not the same data after all.
        {
            OnFailure skipChunk([&] { skipBytes(stream, n); });
            gLog.log(3, String::tmp + realPath + " does not match");
            session.removeLinkOf(file->get(), uploadName.cStr());
            storeMatchedBytes(session);
        }
        session.putFileContinue(stream, n);
        return "file continued";
    }
    if (!comparing()) {
        session.putFileContinue(stream, n);
        return "file continued";
    }
    {
        // A local file too large for the image tool is refused as an upload of it would be.
        OnFailure refuse([&] {
            skipBytes(stream, n);
            reset();
        });
        Session::checkFileSize(uploadName.cStr(), compared + n);
    }
    std::vector<char> sent(kBlock), local(kBlock);
    while (n > 0) {
        int want = static_cast<int>(n < kBlock ? n : kBlock);
        int got = stream->read(sent.data(), want);
        if (got <= 0) throw new Exception("unexpected end of inStream");
        n -= got;
        long long same = compared + got <= fileSize ? readAt(file->get(), local.data(), got, compared) : -1;
        if (same != got || memcmp(sent.data(), local.data(), static_cast<size_t>(got)) != 0) {
            gLog.log(3, String::tmp + realPath + " does not match");
            {
                OnFailure skipRest([&] { skipBytes(stream, n); });
                storeMatchedBytes(session);
                session.putFileContinue(sent.data(), got);
            }
            session.putFileContinue(stream, n);
            return "file continued";
        }
        compared += got;
    }
    if (compared < fileSize) return "file continued";
    return link(session) ? "file linked" : "file continued";
}

void LocalUpload::end(Session& session, int mode, long long time, const char* digest) {
    if (linked) {
        if (digest != nullptr) session.checkLinkedDigest(file->get(), uploadName.cStr(), digest);
        close();
        return;
    }
    if (!comparing()) {
        session.putFileEnd(mode, time, digest);
        return;
    }
    if (compared == fileSize) {
        if (link(session)) {
            if (digest != nullptr) session.checkLinkedDigest(file->get(), uploadName.cStr(), digest);
            close();
            return;
        }
        session.putFileEnd(mode, time, digest);
        return;
    }
    // The upload ended before the local file did.
    gLog.log(3, String::tmp + realPath + " does not match");
    storeMatchedBytes(session);
    session.putFileEnd(mode, time, digest);
}
