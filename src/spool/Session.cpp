#include "spool/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/AudioDecoders.h"
#include "audio/AudioToWAV.h"
#include "audio/WAVInfo.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/InputStream.h"
#include "core/Log.h"

namespace {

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
      uploadPath(path),
      currentNumber(0),
      files(0),
      tracks(0),
      size(0),
      links(0) {
    if (directory.exists()) {
        SessionInfo info = readInfo(directory.cStr());
        files = info.files;
        tracks = info.tracks;
        size = info.sizeInKBytes * 1024;
        return;
    }
    makeDirectories(directory.cStr());
    String info(directory.path());
    info.append('/').append(kInfoFileName);
    FileDescriptor fd(open(info.cStr(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd.isOpen()) throw new Exception("internal error: Cannot create infofile.");
}

Session::~Session() {
    if (converter) closeAudioTrack();
    closeUpload();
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

void Session::writeInfo() {
    String path(directory.path());
    path.append('/').append(kInfoFileName);
    FILE* file = fopen(path.cStr(), "w");
    if (file == nullptr) return;
    fprintf(file, "sizeInKBytes=%lld\nfiles=%d\ntracks=%d\n", (size + 1023) / 1024, files, tracks);
    fclose(file);
}

void Session::makeDirectories(const char* path) {
    // Whatever is at the whole path has all its prefixes: one look settles the usual case.
    struct stat whole;
    if (lstat(path, &whole) == 0) return;
    String prefix;
    for (const char* p = path;; p++) {
        if ((*p == '/' || *p == '\0') && prefix.length() > 0) {
            struct stat st;
            if (lstat(prefix.cStr(), &st) != 0) ::mkdir(prefix.cStr(), 0700);
        }
        if (*p == '\0') break;
        prefix.append(*p);
    }
}

void Session::refuseDotDot(const char* name) {
    // ".." as a whole component: "/../" inside is refused by the caller, "..", "../x", "x/.." and
    // "../.." at the ends of the name are not, and they lead out of the entry (up to the spool).
    for (const char* p = name; *p != '\0';) {
        while (*p == '/') p++;
        const char* start = p;
        while (*p != '\0' && *p != '/') p++;
        if (p - start == 2 && start[0] == '.' && start[1] == '.')
            throw new Exception("file name contains /../");
    }
}

void Session::skip(InputStream* stream, long long n) {
    char scratch[kCopyBlock];
    while (n > 0) {
        int got = stream->read(scratch, static_cast<int>(n < kCopyBlock ? n : kCopyBlock));
        if (got <= 0) return;
        n -= got;
    }
}

void Session::setEntry(const String& path) {
    entry = std::make_unique<File>(path.cStr());
}

void Session::openDirectoryEntry() {
    if (entry && entry->isDirectory()) return;
    openTrack("dir", false);
}

void Session::checkLinks(const char* relative) {
    if (links <= 0 || !entry || !entry->isDirectory()) return;
    String path(entry->path());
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

void Session::putFileStart(const char* relative) {
    refuseDotDot(relative);
    if (uploadFd >= 0) putFileEnd(-1, 0);
    checkLinks(relative);
    // Mostly a new name in a directory that is there already: one call makes the file. Anything
    // else (no entry or no directory yet, a missing parent, something in the way) fails that call
    // and takes the full way.
    if (entry) {
        uploadPath = File(*entry, relative);
        uploadFd = open(uploadPath.cStr(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (uploadFd < 0) {
        openDirectoryEntry();
        checkLinks(relative);  // again: the entry may be a new one
        uploadPath = File(*entry, relative);
        makeParentDirectories(uploadPath.cStr());
        store->deleteTree(uploadPath.cStr());
        uploadFd = open(uploadPath.cStr(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    if (uploadFd < 0) {
        gLog.log(3, "Session::putFileStart: fopen");
        throw new Exception("cannot open file");
    }
    files++;
}

void Session::checkSize(long long more) {
    long long limitKB = static_cast<long long>(gConfig.maxMBytesPerSession) * 1024;
    if ((size + more + 1023) / 1024 > limitKB) throw new Exception("session to big");
}

void Session::copyFromStream(int fd, InputStream* stream, long long n, const char* noFdMessage) {
    long long unread = n;
    try {
        checkSize(n);
        if (fd < 0) throw new Exception("%s", noFdMessage);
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
            store->spoolWrite(fd, block, got);
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        skip(stream, unread);
        throw e.release();
    }
}

void Session::putFileContinue(InputStream* stream, long long n) {
    if (uploadFd < 0) {
        skip(stream, n);
        gLog.log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copyFromStream(uploadFd, stream, n, "Session::copy2: fd == -1");
}

void Session::putFileContinue(const char* buffer, int length) {
    if (uploadFd < 0) {
        gLog.log(3, "Session::putFileContinue: no open file");
        throw new Exception("no open file");
    }
    copyBuffer(uploadFd, buffer, length);
}

void Session::copyBuffer(int fd, const char* buffer, int length) {
    checkSize(length);
    if (fd < 0) throw new Exception("Session::copy: fd == -1");
    size += length;
    store->spoolWrite(fd, buffer, length);
}

void Session::closeUpload() {
    if (uploadFd < 0) return;
    close(uploadFd);
    uploadFd = -1;
}

void Session::putFileEnd(int mode, long long time) {
    if (mode >= 0) {
        const timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
        // Through the open file when there is one: its path need not be looked up again.
        if (uploadFd >= 0) {
            fchmod(uploadFd, static_cast<mode_t>(mode & 07777));
            futimens(uploadFd, times);
        } else {
            chmod(uploadPath.cStr(), static_cast<mode_t>(mode & 07777));
            utimensat(AT_FDCWD, uploadPath.cStr(), times, 0);
        }
    }
    closeUpload();
}

void Session::putFile(InputStream* stream, const char* relative, long long n, int mode, long long time) {
    try {
        putFileStart(relative);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        skip(stream, n);
        throw e.release();
    }
    try {
        copyFromStream(uploadFd, stream, n, "Session::copy2: fd == -1");
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        putFileEnd(mode, time);
        throw e.release();
    }
    putFileEnd(mode, time);
}

void Session::putDummy(const char* text, const char* relative, long long fileSize, int mode, long long time) {
    putFileStart(relative);
    try {
        int textLength = static_cast<int>(strlen(text));
        putFileContinue(text, textLength);
        long long left = fileSize - textLength;
        if (left > 0) {
            std::unique_ptr<char[]> zeros(new char[kDummyBlock]());
            while (left > 0) {
                int n = static_cast<int>(left < kDummyBlock ? left : kDummyBlock);
                putFileContinue(zeros.get(), n);
                left -= n;
            }
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        putFileEnd(mode, time);
        throw e.release();
    }
    putFileEnd(mode, time);
}

void Session::linkFile(const char* target, const char* relative) {
    refuseDotDot(relative);
    openDirectoryEntry();
    checkLinks(relative);
    File link(*entry, relative);
    makeParentDirectories(link.cStr());
    if (symlink(target, link.cStr()) != 0)
        gLog.log(3, String::tmp + "Session::linkFile: symlink " + link.path() + ": " + strerror(errno));
    links++;
}

void Session::removeLink(const char* relative) {
    refuseDotDot(relative);
    if (!entry || !entry->isDirectory()) return;
    File link(*entry, relative);
    struct stat st;
    if (lstat(link.cStr(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(link.cStr()) == 0) links--;
}

void Session::mkdir(const char* relative, int, long long time) {
    refuseDotDot(relative);
    openDirectoryEntry();
    checkLinks(relative);
    File dir(*entry, relative);
    makeDirectories(dir.cStr());
    struct utimbuf times;
    times.actime = static_cast<time_t>(time);
    times.modtime = static_cast<time_t>(time);
    utime(dir.cStr(), &times);
}

void Session::remove(const char* relative) {
    refuseDotDot(relative);
    openDirectoryEntry();
    checkLinks(relative);
    File target(*entry, relative);
    makeDirectories(target.getParent());
    store->deleteTree(target.cStr());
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
        if (!storeUnchanged) converter.reset(newAudioToWAV(kind));
    }
    tracks++;
    char number[32];
    snprintf(number, sizeof number, "track%03d", tracks);
    String path(directory.path());
    path.append('/').append(number).append(suffix);
    setEntry(path);
    currentNumber = tracks;
}

void Session::putTrackData(InputStream* stream, long long n) {
    int fd = entry ? open(entry->cStr(), O_WRONLY | O_CREAT | O_APPEND, 0666) : -1;
    if (fd < 0) {
        skip(stream, n);
        throw new Exception("cannot store track");
    }
    FileDescriptor track(fd);
    if (converter)
        convertChunk(fd, stream, n);
    else
        copyFromStream(fd, stream, n, "Session::copy2: fd == -1");
}

void Session::convertChunk(int fd, InputStream* stream, long long n) {
    converter->setInput(stream);
    converter->addInput(n);
    const char* block;
    try {
        while (int length = converter->nextBlock(block)) copyBuffer(fd, block, length);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        // Draining the decoder takes the rest of the chunk from the stream.
        try {
            while (converter->nextBlock(block) > 0) {
            }
        } catch (Exception* again) {
            ExceptionGuard dropped(again);
        }
        throw e.release();
    }
}

void Session::closeAudioTrack() {
    gLog.logTopic("audioToWAV", "Session::closeAudioTrack()");
    if (!converter) {
        gLog.log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    converter->inputComplete();
    FILE* file = entry ? fopen(entry->cStr(), "r+") : nullptr;
    if (file != nullptr) {
        int fd = fileno(file);
        lseek(fd, 0, SEEK_END);
        try {
            const char* block;
            while (int length = converter->nextBlock(block)) copyBuffer(fd, block, length);
        } catch (Exception* raw) {
            // The track keeps the samples it got; its header describes them.
            ExceptionGuard e(raw);
            gLog.log(3, String::tmp + "Session::closeAudioTrack(): " + e->message);
        }
        converter->writeHeader(file);
        fclose(file);
    }
    converter.reset();
    gLog.logTopic("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::linkTrack(const char* path, const char* kind) {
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
    entry = std::make_unique<File>(next);
    currentNumber++;
    return entry.get();
}
