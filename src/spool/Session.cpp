#include "spool/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/AudioDecoders.h"
#include "audio/AudioToWAV.h"
#include "audio/WAVInfo.h"
#include "config/Config.h"
#include "core/ClientCount.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/FileReplace.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "spool/SessionRecovery.h"
#include "spool/Sha256.h"
#include "spool/TrackTags.h"

namespace {

constexpr const char* kDigestMismatch = "the file arrived with another SHA-256 than the client's: not stored";

// Reads the info file of dir: the three counters of its name=value lines (configuration line syntax,
// names without regard to case, unknown names ignored). False when it cannot be opened.
bool parseInfoFile(const char* dir, SessionInfo& info, bool& sawSize) {
    String path(dir);
    path.append('/').append(Session::kInfoFileName);
    FILE* file = fopen(path.cStr(), "r");
    if (file == nullptr) return false;
    char line[1024];
    String name, value;
    while (fgets(line, sizeof line, file) != nullptr) {
        Config::parseLine(line, name, value);
        if (name.equalsIgnoreCase("files"))
            sscanf(value.cStr(), "%d", &info.files);
        else if (name.equalsIgnoreCase("tracks"))
            sscanf(value.cStr(), "%d", &info.tracks);
        else if (name.equalsIgnoreCase("sizeInKBytes")) {
            sscanf(value.cStr(), "%lld", &info.sizeInKBytes);
            sawSize = true;
        }
    }
    fclose(file);
    return true;
}

}  // namespace

// The info file alone marks a session, so a new directory becomes one only when the constructor
// has created that file. stat follows links, so a link to a regular file counts as well.
bool Session::isSessionDirectory(const char* dir) {
    String path(dir);
    path.append('/').append(kInfoFileName);
    struct stat st;
    return stat(path.cStr(), &st) == 0 && S_ISREG(st.st_mode);
}

long long Session::readSizeKB(const char* dir) {
    SessionInfo info;
    bool sawSize = false;
    if (!parseInfoFile(dir, info, sawSize)) throw new Exception("internal error: can't read sessionInfo");
    // A file without a sizeInKBytes line, such as the empty one of a new session, counts as 0 KB;
    // only a file that cannot be opened is an error.
    return sawSize ? info.sizeInKBytes : 0;
}

SessionInfo Session::readInfo(const char* dir) {
    SessionInfo info;
    bool sawSize = false;
    if (!parseInfoFile(dir, info, sawSize)) throw new Exception("internal error: Cannot read sessionInfo.");
    gLog.log(3, String::tmp + "read previous session: files=" + info.files + ", tracks=" + info.tracks +
                    ", size_KB=" + info.sizeInKBytes);
    return info;
}

Session::Session(int connectionNo, const char* dirName, const char* path, Store* store)
    : connectionNo(connectionNo),
      store(store),
      name(dirName),
      directory(path),
      uploadFd(-1),
      uploadEntry(path),
      trackPending(false),
      currentNumber(0),
      files(0),
      tracks(0),
      size(0),
      digests(path) {
    if (directory.exists()) {
        // A session that ended with the process has more on disk than its info file tells: the
        // numbering continues after the last entry and the size counts what is stored.
        SessionInfo info = recoverSessionInfo(directory.cStr(), readInfo(directory.cStr()), size);
        files = info.files;
        tracks = info.tracks;
    } else {
        makeDirectories(directory.cStr());
        String info(directory.path());
        info.append('/').append(kInfoFileName);
        FileDescriptor fd(open(info.cStr(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
        if (!fd.isOpen()) throw new Exception("internal error: Cannot create infofile.");
    }
    int dir = open(directory.cStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) sessionFd = std::make_unique<FileDescriptor>(dir);
}

Session::~Session() {
    if (converter) closeAudioTrack();
    try {
        if (uploadFd >= 0) finishUpload(-1, 0);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "Session::~Session: " + e->message);
    }
    digests.save();
    writeInfo();
    if (store == nullptr) return;
    store->unregister(this);
    if (gConfig.removeSessions) {
        try {
            store->removeSession(name.cStr());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            gLog.log(1, String::tmp + "Session::~Session: " + e->message);
        }
    }
}

String Session::pathInSession(const char* fileName) const {
    String path(directory.path());
    path.append('/').append(fileName);
    return path;
}

void Session::writeInfo() {
    SessionInfo info;
    info.sizeInKBytes = (size + 1023) / 1024;
    info.files = files;
    info.tracks = tracks;
    writeInfoFile(directory.cStr(), info);
}

bool Session::writeInfoFile(const char* dir, const SessionInfo& info) {
    // A crash while writing must not leave an empty info file, which would count the session as empty.
    String path(String::tmp + dir + "/" + kInfoFileName);
    char text[128];
    int length = snprintf(text, sizeof text, "sizeInKBytes=%lld\nfiles=%d\ntracks=%d\n", info.sizeInKBytes,
                          info.files, info.tracks);
    return replaceFileContents(path.cStr(), text, static_cast<size_t>(length), 0600, false);
}

void Session::makeDirectories(const char* path) {
    // Whatever is at the whole path has all its prefixes: one look settles the usual case.
    struct stat whole;
    if (lstat(path, &whole) == 0) return;
    String prefix;
    // For "/a/b" the prefixes tried are "/a" and "/a/b"; at the leading '/' prefix is still empty
    // and nothing is made. A failing mkdir is not reported here; it shows when something below the
    // path is used.
    for (const char* p = path;; p++) {
        if ((*p == '/' || *p == '\0') && prefix.length() > 0) {
            struct stat st;
            if (lstat(prefix.cStr(), &st) != 0) ::mkdir(prefix.cStr(), 0700);
        }
        if (*p == '\0') break;
        prefix.append(*p);
    }
}

// "a//b/" passes with two components, and so does "...", because only components of exactly one or
// two dots are refused. An empty name or "/" has no component and throws.
void Session::checkName(const char* name) {
    // ".." leads out of the entry (up to the spool); "." and a name of no component would make the
    // upload replace the whole entry.
    int components = 0;
    for (const char* p = name; *p != '\0';) {
        while (*p == '/') p++;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && *p != '/') p++;
        if (p - start == 2 && start[0] == '.' && start[1] == '.')
            throw new Exception("file name contains /../");
        if (p - start == 1 && start[0] == '.') throw new Exception("invalid file name");
        components++;
    }
    if (components == 0) throw new Exception("invalid file name");
}

// Drops n bytes, so that the data of a refused transfer is not taken for whatever comes next. An
// early end of the stream is no error here: the callers already have a failure to report.
void Session::skip(InputStream* stream, long long n) {
    char scratch[kCopyBlock];
    while (n > 0) {
        int got = stream->read(scratch, static_cast<int>(n < kCopyBlock ? n : kCopyBlock));
        if (got <= 0) return;
        n -= got;
    }
}

void Session::setEntry(const String& path) {
    treeChanged();
    entry = std::make_unique<File>(path.cStr());
}

void Session::treeChanged() {
    uploadDirectory.forget();
    uploadParentFd = -1;
}

void Session::openDirectoryEntry() {
    if (entry && (uploadDirectory.holds(entry->getName()) || entry->isDirectory())) return;
    openTrack("dir", false);
}

int Session::uploadDirectoryFor(const char* relative, String& leaf) {
    if (!sessionFd) return -1;
    int length = static_cast<int>(strlen(relative));
    while (length > 0 && relative[length - 1] == '/') length--;
    int start = length;
    while (start > 0 && relative[start - 1] != '/') start--;
    int dir = uploadDirectory.open(sessionFd->get(), entry->getName(), relative, start);
    if (dir < 0) return -1;
    leaf.assign("");
    leaf.append(relative + start, length - start);
    // In a directory made for this walk only this session's own uploads and directories can be in
    // the way, never a link: the link and the rename settle those, so the name needs no look.
    if (uploadDirectory.madeEmpty()) return dir;
    struct stat st;
    if (fstatat(dir, leaf.cStr(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) throw new Exception("file name contains link");
        // A directory in the way is deleted when the upload is put in place, by path.
        if (S_ISDIR(st.st_mode)) return -1;
    }
    return dir;
}

void Session::checkLinks(const File& base, const char* relative) {
    // Also without a linkFile of this connection: a reopened session may hold links made earlier.
    if (!base.isDirectory()) return;
    // For "a/b/c" this looks at base/a, base/a/b and base/a/b/c, so a link in the last place is
    // refused too. Components that do not exist yet pass.
    String path(base.path());
    for (const char* p = relative; *p != '\0';) {
        while (*p == '/') p++;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && *p != '/') p++;
        path.append('/').append(start, static_cast<int>(p - start));
        struct stat st;
        if (lstat(path.cStr(), &st) == 0 && S_ISLNK(st.st_mode))
            throw new Exception("file name contains link");
    }
}

void Session::openUploadFile() {
    String temporary = pathInSession(kUploadFileName);
    int at = sessionFd ? sessionFd->get() : AT_FDCWD;
    const char* name = sessionFd ? kUploadFileName : temporary.cStr();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    uploadFd = openat(at, name, flags, 0666);
    // Left behind by an upload that never finished (a crash): made again.
    if (uploadFd < 0 && errno == EEXIST && unlinkat(at, name, 0) == 0)
        uploadFd = openat(at, name, flags, 0666);
}

bool Session::linkUnnamedUpload() {
    char opened[64];
    snprintf(opened, sizeof opened, "/proc/self/fd/%d", uploadFd);
    // A link never replaces a name: anything in the way fails it, and the rename below settles it.
    if (uploadParentFd >= 0 &&
        linkat(AT_FDCWD, opened, uploadParentFd, uploadLeaf.cStr(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    String temporary = pathInSession(kUploadFileName);
    int at = sessionFd ? sessionFd->get() : AT_FDCWD;
    const char* name = sessionFd ? kUploadFileName : temporary.cStr();
    if (linkat(AT_FDCWD, opened, at, name, AT_SYMLINK_FOLLOW) != 0 && errno == EEXIST &&
        unlinkat(at, name, 0) == 0)
        linkat(AT_FDCWD, opened, at, name, AT_SYMLINK_FOLLOW);
    return false;
}

void Session::putFileStart(const char* relative) {
    checkName(relative);
    if (uploadFd >= 0) finishUpload(-1, 0);
    openDirectoryEntry();
    // The entry and the file's directories exist from the start, as for a file written in place.
    uploadParentFd = uploadDirectoryFor(relative, uploadLeaf);
    if (uploadParentFd < 0) {
        checkLinks(*entry, relative);
        makeParentDirectories(File(*entry, relative).cStr());
    }
    // Without a name until it is whole, in the directory it goes to: one directory entry made
    // instead of a temporary one made, looked up and moved. Filesystems without unnamed files take
    // the temporary name.
    uploadUnnamed = false;
    if (uploadParentFd >= 0) {
        uploadFd = openat(uploadParentFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        uploadUnnamed = uploadFd >= 0;
    }
    if (!uploadUnnamed) openUploadFile();
    if (uploadFd < 0) {
        gLog.log(3, "Session::putFileStart: fopen");
        throw new Exception("cannot open file");
    }
    uploadEntry = *entry;
    uploadName = relative;
    uploadWritten = Written();
    // "putFileEnd" may bring a digest for the bytes still to come.
    uploadHash = std::make_unique<Sha256>();
    files++;
}

long long Session::sizeLimit() {
    long long megabytes = gConfig.maxMBytesPerSession;
    return megabytes > 0 ? megabytes * 1048576 : 0;
}

void Session::checkSize(long long more) {
    // Held against the room left, not summed with the size: an announced count near 2^63 would wrap.
    if (checkCount(more, sizeLimit() - size) != CountCheck::kValid) throw new Exception("session to big");
}

void Session::checkFileSize(const char* name, long long bytes) {
    long long largest = largestImageFile(gConfig.imageTool);
    if (bytes <= largest) return;
    throw new Exception(String::tmp + "\"" + name + "\" is too large: the image tool " +
                        imageToolName(gConfig.imageTool) + " takes files of at most " + largest + " bytes");
}

void Session::copyFromStream(int fd, InputStream* stream, long long n, Written& written) {
    long long unread = n;
    OnFailure skipRest([&] { skip(stream, unread); });
    checkSize(n);
    if (fd < 0) throw new Exception("Session::copy2: fd == -1");
    char block[kCopyBlock];
    while (unread > 0) {
        int want = static_cast<int>(unread < kCopyBlock ? unread : kCopyBlock);
        int got = 0;
        while (got < want) {
            int r = stream->read(block + got, want - got);
            if (r <= 0) throw new Exception("unexpected end of inStream");
            got += r;
            unread -= r;
        }
        size += got;
        written.bytes += got;
        written.kilobytes += (got + 1023) / 1024;
        store->spoolWrite(fd, block, got, eviction());
        if (fd == uploadFd && uploadHash) uploadHash->update(block, static_cast<size_t>(got));
    }
}

void Session::putFileContinue(InputStream* stream, long long n) {
    if (uploadFd < 0) {
        skip(stream, n);
        gLog.log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    {
        // Refused before anything was read: the file so far stays open for a smaller piece.
        OnFailure skipPiece([&] { skip(stream, n); });
        checkSize(n);
    }
    {
        // A file that grows past what the image tool takes can never be imaged: it goes at once.
        OnFailure dropFile([&] {
            skip(stream, n);
            discardUpload();
        });
        checkFileSize(uploadName.cStr(), uploadWritten.bytes + n);
    }
    OnFailure discard([&] { discardUpload(); });
    copyFromStream(uploadFd, stream, n, uploadWritten);
}

void Session::putFileContinue(const char* buffer, int length) {
    if (uploadFd < 0) {
        gLog.log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copyBuffer(uploadFd, buffer, length, uploadWritten);
}

void Session::copyBuffer(int fd, const char* buffer, int length, Written& written) {
    checkSize(length);
    if (fd < 0) throw new Exception("Session::copy: fd == -1");
    size += length;
    written.bytes += length;
    if (length > 0) written.kilobytes += (length + 1023) / 1024;
    store->spoolWrite(fd, buffer, length, eviction());
    if (fd == uploadFd && uploadHash) uploadHash->update(buffer, static_cast<size_t>(length));
}

// Gives the bytes back to the session and the kilobytes to the store's count. Clearing written
// makes a second call for the same transfer subtract zero.
void Session::uncount(Written& written) {
    size -= written.bytes;
    if (size < 0) size = 0;
    if (store != nullptr) store->uncount(written.kilobytes);
    written = Written();
}

void Session::discardUpload() {
    if (uploadFd < 0) return;
    close(uploadFd);
    uploadFd = -1;
    if (!uploadUnnamed) unlink(pathInSession(kUploadFileName).cStr());
    uploadUnnamed = false;
    uncount(uploadWritten);
    files--;
}

void Session::finishUpload(int mode, long long time, const char* digest) {
    // Mode and times go to the open file itself: the name may meanwhile be a link to a server file.
    if (mode >= 0) {
        fchmod(uploadFd, static_cast<mode_t>(mode & 07777));
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        futimens(uploadFd, times);
    }
    std::unique_ptr<Sha256> hash = std::move(uploadHash);
    bool digestMatches = digest == nullptr || (hash && hash->hex() == Sha256::normalised(digest));
    // A whole unnamed upload gets its name before the descriptor goes; one that failed never gets one.
    bool linked = uploadUnnamed && digestMatches && linkUnnamedUpload();
    bool named = !uploadUnnamed || (digestMatches && !linked);
    uploadUnnamed = false;
    bool closed = close(uploadFd) == 0;
    uploadFd = -1;
    String temporary = pathInSession(kUploadFileName);
    File target(uploadEntry, uploadName.cStr());
    {
        OnFailure undo([&] {
            if (named) unlink(temporary.cStr());
            uncount(uploadWritten);
            files--;
        });
        if (!closed) {
            if (linked) unlinkat(uploadParentFd, uploadLeaf.cStr(), 0);
            throw new Exception("cannot open file");
        }
        if (!digestMatches) throw new Exception(kDigestMismatch);
        // The directory reached without links at the start is still at its name unless the tree
        // changed otherwise meanwhile (treeChanged); a rename never follows a link at the last name.
        bool moved = linked || (uploadParentFd >= 0 && renameat(sessionFd->get(), kUploadFileName,
                                                                uploadParentFd, uploadLeaf.cStr()) == 0);
        // The entry may have changed since the upload started (remove, linkFile).
        if (!moved) checkLinks(uploadEntry, uploadName.cStr());
        // Mostly nothing is in the way: the rename alone settles it. A directory in the way, or
        // parents removed meanwhile, are dealt with before the second attempt.
        if (!moved) moved = rename(temporary.cStr(), target.cStr()) == 0;
        if (!moved) {
            treeChanged();
            if (target.isDirectory()) store->deleteTree(target.cStr());
            makeParentDirectories(target.cStr());
            moved = rename(temporary.cStr(), target.cStr()) == 0;
        }
        if (!moved) {
            gLog.log(3,
                     String::tmp + "Session::putFileEnd: rename " + target.path() + ": " + strerror(errno));
            throw new Exception("cannot open file");
        }
    }
    uploadWritten = Written();
    if (digest != nullptr)
        digests.set(uploadName.cStr(), Sha256::normalised(digest));
    else
        digests.drop(uploadName.cStr());
}

void Session::putFileEnd(int mode, long long time, const char* digest) {
    if (uploadFd < 0) {
        gLog.log(3, "Session::putFileEnd: no open file");
        throw new Exception("no open file");
    }
    finishUpload(mode, time, digest);
}

void Session::putFile(InputStream* stream, const char* relative, long long n, int mode, long long time,
                      const char* digest) {
    {
        OnFailure skipFile([&] { skip(stream, n); });
        checkFileSize(relative, n);
        putFileStart(relative);
    }
    // Nothing will ask for the digest of a file that came without one.
    if (digest == nullptr) uploadHash.reset();
    {
        OnFailure discard([&] { discardUpload(); });
        copyFromStream(uploadFd, stream, n, uploadWritten);
    }
    finishUpload(mode, time, digest);
}

void Session::putDummy(const char* text, const char* relative, long long fileSize, int mode, long long time) {
    checkName(relative);
    checkSize(fileSize > 0 ? fileSize : 0);
    checkFileSize(relative, fileSize);
    putFileStart(relative);
    uploadHash.reset();
    {
        OnFailure discard([&] { discardUpload(); });
        int textLength = static_cast<int>(strlen(text));
        putFileContinue(text, textLength);
        long long left = fileSize - textLength;
        if (left > 0) {
            // The zeros become a hole: counted and made room for block by block as if they were
            // written, but never written, nor read back from the disk by the image tool.
            while (left > 0) {
                int n = static_cast<int>(left < kDummyBlock ? left : kDummyBlock);
                size += n;
                uploadWritten.bytes += n;
                uploadWritten.kilobytes += (n + 1023) / 1024;
                store->spoolCount(n, eviction());
                left -= n;
            }
            if (ftruncate(uploadFd, static_cast<off_t>(fileSize)) != 0) {
                gLog.log(3, String::tmp + "Session::putDummy: ftruncate: " + strerror(errno));
                throw new Exception(errno == EFBIG ? "file to big" : "out of disk space");
            }
        }
    }
    finishUpload(mode, time);
}

void Session::linkFile(const char* target, const char* relative) {
    checkName(relative);
    treeChanged();
    openDirectoryEntry();
    checkLinks(*entry, relative);
    File link(*entry, relative);
    makeParentDirectories(link.cStr());
    if (symlink(target, link.cStr()) != 0)
        gLog.log(3, String::tmp + "Session::linkFile: symlink " + link.path() + ": " + strerror(errno));
    else
        digests.drop(relative);
}

bool Session::linkOpenFile(int fd, const char* relative) {
    checkName(relative);
    treeChanged();
    openDirectoryEntry();
    checkLinks(*entry, relative);
    File link(*entry, relative);
    makeParentDirectories(link.cStr());
    struct stat st;
    if (lstat(link.cStr(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(link.cStr());
    digests.drop(relative);
    char opened[64];
    snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, opened, AT_FDCWD, link.cStr(), AT_SYMLINK_FOLLOW) == 0) return true;
    gLog.log(3, String::tmp + "Session::linkOpenFile: link " + link.path() + ": " + strerror(errno));
    return false;
}

void Session::removeLinkOf(int fd, const char* relative) {
    checkName(relative);
    treeChanged();
    if (!entry || !entry->isDirectory()) return;
    File link(*entry, relative);
    struct stat named, opened;
    if (lstat(link.cStr(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlink(link.cStr());
}

void Session::mkdir(const char* relative, int, long long time) {
    checkName(relative);
    openDirectoryEntry();
    checkLinks(*entry, relative);
    File dir(*entry, relative);
    makeDirectories(dir.cStr());
    // A file already at the name may be a local upload's hard link: its times are not the session's.
    if (!dir.isDirectory()) return;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, dir.cStr(), times, AT_SYMLINK_NOFOLLOW);
}

void Session::remove(const char* relative) {
    checkName(relative);
    treeChanged();
    openDirectoryEntry();
    checkLinks(*entry, relative);
    File target(*entry, relative);
    makeDirectories(target.getParent());
    store->deleteTree(target.cStr());
    digests.drop(relative);
}

void Session::checkLinkedDigest(int fd, const char* relative, const char* digest) {
    Sha256 hash;
    char block[kCopyBlock];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, block, sizeof block, at)) > 0) {
        hash.update(block, static_cast<size_t>(n));
        at += n;
    }
    if (n < 0 || hash.hex() != Sha256::normalised(digest)) {
        removeLinkOf(fd, relative);
        digests.drop(relative);
        throw new Exception(kDigestMismatch);
    }
    digests.set(relative, Sha256::normalised(digest));
}

static bool isAudioKind(const char* kind) {
    return strcasecmp(kind, "wav") == 0 || strcasecmp(kind, "mp3") == 0 || strcasecmp(kind, "ogg") == 0;
}

void Session::openTrack(const char* kind, bool storeUnchanged) {
    if (converter) closeAudioTrack();
    const char* suffix = "";
    if (strcasecmp(kind, "image") == 0 || strcasecmp(kind, "iso") == 0) {
        suffix = ".iso";
    } else if (strcasecmp(kind, "inf") == 0) {
        if (entry && strlen(entry->getName()) > 3) {
            // The track information belongs to the current audio track: same number, ".inf".
            String sibling;
            sibling.append(entry->cStr(), entry->path().length() - 4).append(".inf");
            setEntry(sibling);
            return;
        }
    } else if (isAudioKind(kind)) {
        suffix = ".wav";
        if (!storeUnchanged) {
            converter.reset(newAudioToWAV(kind));
            convertedKind = kind;
        }
    }
    tracks++;
    char number[32];
    snprintf(number, sizeof number, "track%03d", tracks);
    String path(directory.path());
    path.append('/').append(number).append(suffix);
    setEntry(path);
    currentNumber = tracks;
}

int Session::openTrackFile(InputStream* stream, long long n) {
    String temporary = pathInSession(kTrackFileName);
    if (!trackPending && !appending && entry) {
        struct stat st;
        if (lstat(entry->cStr(), &st) != 0) {
            // A new track is written aside and renamed once its first chunk is whole.
            unlink(temporary.cStr());
            trackPending = true;
        } else if (S_ISREG(st.st_mode)) {
            // A stored track grows in place: moving it aside would lose its acknowledged chunks to a
            // crash within the next one. The marker tells a restart where they end; it is not synced
            // (no more than the track's data), and one cut off while written names nothing.
            char marker[128];
            int length = snprintf(marker, sizeof marker, "%s %lld\n", entry->getName(),
                                  static_cast<long long>(st.st_size));
            FileDescriptor file(open(pathInSession(kAppendFileName).cStr(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            appending = file.isOpen() && writeAll(file.get(), marker, static_cast<size_t>(length));
        } else if (S_ISLNK(st.st_mode)) {
            // A linked track is a server file: it is never written through.
            skip(stream, n);
            throw new Exception("cannot add to a linked track");
        }
    }
    int fd = trackPending || appending
                 ? open(trackFilePath().cStr(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666)
                 : -1;
    if (fd < 0) {
        finishTrack();
        skip(stream, n);
        throw new Exception("cannot store track");
    }
    return fd;
}

String Session::trackFilePath() const {
    return appending ? String(entry->path()) : pathInSession(kTrackFileName);
}

void Session::putTrackData(InputStream* stream, long long n) {
    FileDescriptor track(openTrackFile(stream, n));
    struct stat before;
    off_t kept = fstat(track.get(), &before) == 0 ? before.st_size : 0;
    Written chunk;
    {
        // The track keeps what was whole before the chunk came; a converted track is lost, since the
        // decoder's output no longer matches what the file holds.
        OnFailure undoChunk([&] {
            track.closeNow();
            if (converter) {
                discardTrack();
            } else if (kept == 0 && !appending) {
                discardTrack();
                uncount(chunk);
            } else {
                if (truncate(trackFilePath().cStr(), kept) != 0)
                    gLog.log(1, String::tmp + "Session::putTrackData: truncate: " + strerror(errno));
                uncount(chunk);
                finishTrack();
            }
        });
        if (converter)
            convertChunk(track.get(), stream, n);
        else
            copyFromStream(track.get(), stream, n, chunk);
    }
    // An audio track is complete only with its header (closeAudioTrack).
    if (!converter) finishTrack();
}

void Session::checkRoom(long long bytes) {
    checkSize(bytes);
    if (store != nullptr && !store->hasRoomFor(bytes, eviction())) throw new Exception("out of disk space");
}

void Session::importData(const char* buffer, int length) {
    String temporary = pathInSession(kTrackFileName);
    if (!trackPending) {
        if (!entry) throw new Exception("cannot store track");
        unlink(temporary.cStr());
        trackPending = true;
        trackWritten = Written();
    }
    FileDescriptor fd(open(temporary.cStr(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.isOpen()) throw new Exception("cannot store track");
    copyBuffer(fd.get(), buffer, length, trackWritten);
}

void Session::endImport() {
    finishTrack();
}

void Session::abandonImport() {
    discardTrack();
    if (entry && currentNumber == tracks) {
        treeChanged();
        entry.reset();
        tracks--;
        currentNumber = tracks;
    }
}

void Session::finishTrack() {
    if (appending) {
        appending = false;
        unlink(pathInSession(kAppendFileName).cStr());
    }
    if (!trackPending) return;
    trackPending = false;
    trackWritten = Written();
    String temporary = pathInSession(kTrackFileName);
    struct stat st;
    if (!entry || lstat(temporary.cStr(), &st) != 0) return;
    if (rename(temporary.cStr(), entry->cStr()) != 0)
        gLog.log(1, String::tmp + "Session::finishTrack: rename " + entry->path() + ": " + strerror(errno));
}

void Session::discardTrack() {
    unlink(pathInSession(kTrackFileName).cStr());
    trackPending = false;
    uncount(trackWritten);
    converter.reset();
}

void Session::convertChunk(int fd, InputStream* stream, long long n) {
    converter->setInput(stream);
    converter->addInput(n);
    const char* block;
    // Draining the decoder takes the rest of the chunk from the stream.
    OnFailure drain([&] {
        while (converter->nextBlock(block) > 0) {
        }
    });
    while (int length = converter->nextBlock(block)) copyBuffer(fd, block, length, trackWritten);
}

void Session::closeAudioTrack() {
    gLog.logTopic("audioToWAV", "Session::closeAudioTrack()");
    if (!converter) {
        gLog.log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    converter->inputComplete();
    FILE* file = trackPending ? fopen(pathInSession(kTrackFileName).cStr(), "r+e") : nullptr;
    if (file != nullptr) {
        int fd = fileno(file);
        lseek(fd, 0, SEEK_END);
        try {
            const char* block;
            while (int length = converter->nextBlock(block)) copyBuffer(fd, block, length, trackWritten);
        } catch (Exception* raw) {
            // The track keeps the samples it got; its header describes them.
            ExceptionGuard e(raw);
            gLog.log(3, String::tmp + "Session::closeAudioTrack(): " + e->message);
        }
        converter->writeHeader(file);
        fclose(file);
        recordTrackTags(directory.cStr(), tracks,
                        tagsOfUpload(convertedKind.c_str(), converter->uploadHead()));
    }
    converter.reset();
    finishTrack();
    gLog.logTopic("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::linkTrack(const char* path, const char* kind) {
    // Non-audio kinds are linked, mp3 and ogg are converted, and a WAV is linked only when it is
    // CD audio. After an exception from readWAVInfo link is still false, so that file is
    // converted.
    bool link = !isAudioKind(kind);
    if (strcasecmp(kind, "wav") == 0) {
        try {
            link = readWAVInfo(path).isCDAudio();
        } catch (Exception* raw) {
            // A header the reader does not take (another format code, say) is left to sox.
            ExceptionGuard e(raw);
            gLog.log(3, String::tmp + "Session::linkTrack: " + path + ": " + e->message);
        }
    }
    if (link) {
        openTrack(kind, true);
        if (symlink(path, entry->cStr()) != 0)
            gLog.log(3,
                     String::tmp + "Session::linkTrack: symlink " + entry->path() + ": " + strerror(errno));
        return;
    }
    FileDescriptor source(open(path, O_RDONLY));
    struct stat st;
    if (!source.isOpen() || fstat(source.get(), &st) != 0)
        throw new Exception(String::tmp + "Cannot open track " + path + " on the server");
    InputStream stream(source.get(), kCopyBlock);
    openTrack(kind, false);
    putTrackData(&stream, static_cast<long long>(st.st_size));
}

File* Session::firstTrack() {
    // Finishes a running conversion first, so that its track is back under its own name when the
    // directory is read.
    if (converter) closeAudioTrack();
    currentNumber = 0;
    return nextTrack();
}

File* Session::nextTrack() {
    DIR* dir = opendir(directory.cStr());
    if (dir == nullptr) return nullptr;
    String found;
    bool haveFound = false;
    while (dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        size_t length = strlen(n);
        if (length >= 4 && strcmp(n + length - 4, ".inf") == 0) continue;
        if (strncmp(n, "track", 5) != 0 || n[5] < '0' || n[5] > '9') continue;
        if (atoi(n + 5) != currentNumber + 1) continue;
        found = n;
        haveFound = true;
        break;
    }
    closedir(dir);
    if (!haveFound) return nullptr;
    File next(directory, found.cStr());
    if (!next.exists()) return nullptr;
    treeChanged();
    entry = std::make_unique<File>(next);
    currentNumber++;
    return entry.get();
}
