#include "spool/SessionRecovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/String.h"
#include "spool/Session.h"

namespace {

// Deep enough for any tree a client can upload through the protocol's 1023-byte lines.
constexpr int kMaxDepth = 512;

// inEntry is false for the entry's own directory and true for what lies below it, so
// track001/a/b.txt adds one file and its size, and directory a adds nothing. Using lstat means a
// link counts as a file without its target being measured, and a link cycle cannot trap the
// recursion.
void measureTree(const String& path, int depth, bool inEntry, SessionContents& contents) {
    struct stat st;
    if (lstat(path.cStr(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        contents.bytes += static_cast<long long>(st.st_size);
        if (inEntry) contents.files++;
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (inEntry) contents.files++;
        return;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth) return;
    DIR* dir = opendir(path.cStr());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        measureTree(String(String::tmp + path + "/" + e->d_name), depth + 1, true, contents);
    }
    closedir(dir);
}

// The marker of a chunk appended in place: "NAME LENGTH\n". The track NAME (an entry of dir itself)
// is cut back to LENGTH bytes; a marker cut off while it was written names nothing and is dropped.
void cutBackAppendedTrack(const char* dir) {
    String marker(String::tmp + dir + "/" + Session::kAppendFileName);
    FILE* file = fopen(marker.cStr(), "re");
    if (file == nullptr) return;
    char line[128] = {};
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    char name[64];
    long long length = -1;
    char end = '\0';
    if (read && sscanf(line, "%63[^ /\n] %lld%c", name, &length, &end) == 3 && end == '\n' && length >= 0 &&
        strncmp(name, "track", 5) == 0) {
        String track(String::tmp + dir + "/" + name);
        struct stat st;
        if (lstat(track.cStr(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > length) {
            if (truncate(track.cStr(), length) == 0)
                gLog.log(3, String::tmp + "cut the interrupted chunk off " + track);
        }
    }
    unlink(marker.cStr());
}

}  // namespace

SessionContents recoverSessionDirectory(const char* dir) {
    SessionContents contents;
    String info(String::tmp + dir + "/" + Session::kInfoFileName);
    cutBackAppendedTrack(dir);
    const char* leftovers[] = {Session::kUploadFileName, Session::kTrackFileName};
    for (const char* name : leftovers) {
        String path(String::tmp + dir + "/" + name);
        if (unlink(path.cStr()) == 0) gLog.log(3, String::tmp + "removed the partial upload " + path);
    }
    unlink(String(String::tmp + info + Session::kInfoTemporarySuffix).cStr());

    DIR* top = opendir(dir);
    if (top == nullptr) return contents;
    while (dirent* e = readdir(top)) {
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, Session::kInfoFileName) == 0)
            continue;
        if (strcmp(name, Session::kAppendFileName) == 0 || strcmp(name, FileDigests::kFileName) == 0) continue;
        if (strncmp(name, "track", 5) == 0 && name[5] >= '0' && name[5] <= '9') {
            int number = atoi(name + 5);
            if (number > contents.lastTrack) contents.lastTrack = number;
        }
        String path(String::tmp + dir + "/" + name);
        struct stat st;
        // A track entry that is a file or a link is a track, not a file of a data entry.
        if (lstat(path.cStr(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            measureTree(path, 0, false, contents);
        else if (S_ISREG(st.st_mode))
            contents.bytes += static_cast<long long>(st.st_size);
    }
    closedir(top);
    return contents;
}

SessionInfo recoverSessionInfo(const char* dir, const SessionInfo& recorded, long long& bytes) {
    SessionContents disk = recoverSessionDirectory(dir);
    SessionInfo info = recorded;
    long long diskKBytes = (disk.bytes + 1023) / 1024;
    // The info file rounds up to kilobytes: the disk's exact count where it rounds to as much.
    bytes = diskKBytes >= recorded.sizeInKBytes ? disk.bytes : recorded.sizeInKBytes * 1024;
    if (disk.files > info.files) info.files = disk.files;
    if (disk.lastTrack > info.tracks) info.tracks = disk.lastTrack;
    if (diskKBytes > info.sizeInKBytes) info.sizeInKBytes = diskKBytes;
    if (info.files != recorded.files || info.tracks != recorded.tracks ||
        info.sizeInKBytes != recorded.sizeInKBytes)
        Session::writeInfoFile(dir, info);
    return info;
}
